#pragma once
// What a server's endpoints (its GetEndpoints answer) offer a client that sends a user name
// and password only in clear: this program has no encryption of its own.
#include <QString>
#include <QVector>

struct TOPCTokenOffer {
    int TokenType = 0;           // UA_UserTokenType: 0 anonymous, 1 user name, 2 certificate, 3 issued
    QString SecurityPolicyUri;   // the policy the token is encrypted with; empty: the endpoint's
};

struct TOPCEndpointOffer {
    int SecurityMode = 1;        // UA_MessageSecurityMode: 1 None, 2 Sign, 3 SignAndEncrypt
    QString SecurityPolicyUri;
    QVector<TOPCTokenOffer> Tokens;
};

inline const QString OPCSecurityPolicyNone = QStringLiteral("http://opcfoundation.org/UA/SecurityPolicy#None");

// True when the server takes a user name, but on no endpoint in clear: every user-name token
// it offers is to be encrypted (by its own policy or by the endpoint's channel).
bool UserNameOnlyEncrypted(const QVector<TOPCEndpointOffer> &AEndpoints);

// Said in the connection dialog and the log, with the library's status after it.
QString UserNameOnlyEncryptedText();
