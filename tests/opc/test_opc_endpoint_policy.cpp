// Which servers take a user name only encrypted, from the endpoints they describe.
#include "opc/uOPCEndpointPolicy.h"
#include <gtest/gtest.h>

namespace {

// A policy other than None, used both as an endpoint's channel policy and as a token's own policy,
// so either place can mark encryption.
const QString Basic256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

TOPCEndpointOffer Endpoint(int AMode, const QString &APolicy, QVector<TOPCTokenOffer> ATokens)
{
    TOPCEndpointOffer e;
    e.SecurityMode = AMode;
    e.SecurityPolicyUri = APolicy;
    e.Tokens = std::move(ATokens);
    return e;
}

// Name is printed when a case fails; OnlyEncrypted is what UserNameOnlyEncrypted must return for
// Endpoints.
struct TCase {
    const char *Name;
    QVector<TOPCEndpointOffer> Endpoints;
    bool OnlyEncrypted;
};

} // namespace

TEST(EndpointPolicy, UserNameOnlyEncrypted)
{
    // A token with an empty policy and one with the None policy are kept apart, so each is checked
    // on its own as a user name sent in clear.
    const TOPCTokenOffer anonymous{0, QString()};
    const TOPCTokenOffer userPlain{1, QString()};
    const TOPCTokenOffer userNone{1, OPCSecurityPolicyNone};
    const TOPCTokenOffer userEncrypted{1, Basic256};
    // Expected: true only when some endpoint offers a user name and every offer of it has a mode
    // above 1, a non-None channel policy or a non-None token policy; any clear offer, or no
    // user-name token, gives false.
    const TCase cases[] = {
        {"no endpoints", {}, false},
        {"anonymous only", {Endpoint(1, OPCSecurityPolicyNone, {anonymous})}, false},
        {"user name in clear", {Endpoint(1, OPCSecurityPolicyNone, {anonymous, userPlain})}, false},
        {"user name with the None policy", {Endpoint(1, OPCSecurityPolicyNone, {userNone})}, false},
        // node-opcua's default: the None endpoint offers the user name encrypted only
        {"None endpoint, user name encrypted", {Endpoint(1, OPCSecurityPolicyNone, {anonymous, userEncrypted})}, true},
        {"user name only on an encrypted channel",
         {Endpoint(1, OPCSecurityPolicyNone, {anonymous}), Endpoint(3, Basic256, {userPlain})},
         true},
        {"user name on a signed channel", {Endpoint(2, Basic256, {userNone})}, true},
        {"encrypted somewhere, clear elsewhere",
         {Endpoint(3, Basic256, {userEncrypted}), Endpoint(1, OPCSecurityPolicyNone, {userPlain})},
         false},
        {"a None mode with another policy", {Endpoint(1, Basic256, {userPlain})}, true},
        {"certificate and issued tokens only", {Endpoint(1, OPCSecurityPolicyNone, {{2, Basic256}, {3, Basic256}})}, false},
    };
    for (const TCase &c : cases) EXPECT_EQ(UserNameOnlyEncrypted(c.Endpoints), c.OnlyEncrypted) << c.Name;
}
