// Which statuses of a service call end the link, and what a call cut by the library's timeout is called.
#include "opc/uOPCLinkStatus.h"
#include "opc/uOPCUALink.h"

UA_StatusCode LinkFailureStatus(UA_StatusCode AStatus, qint64 AElapsedMs, qint64 ATimeoutMs)
{
    if (AStatus == UA_STATUSCODE_BADCONNECTIONCLOSED && ATimeoutMs > 0 && AElapsedMs * 10 >= ATimeoutMs * 9)
        return BadTimeout;
    return AStatus;
}

bool IsChannelStatus(UA_StatusCode AStatus)
{
    switch (AStatus) {
    case 0x800D0000u:   // BadServerNotConnected
    case 0x80220000u:   // BadSecureChannelIdInvalid
    case 0x80250000u:   // BadSessionIdInvalid
    case 0x80260000u:   // BadSessionClosed
    case 0x80860000u:   // BadSecureChannelClosed
    case 0x80AC0000u:   // BadConnectionRejected
    case 0x80AD0000u:   // BadDisconnect
    case 0x80AE0000u:   // BadConnectionClosed
        return true;
    default:
        return false;
    }
}

bool EndsTheLink(UA_StatusCode AStatus)
{
    return IsChannelStatus(AStatus) || AStatus == BadTimeout || AStatus == BadCommunicationError;
}
