/*
 * Decides from a server's endpoint offers whether a user name sent in clear can be accepted, and
 * gives the message shown when it cannot.
 */
#include "opc/uOPCEndpointPolicy.h"

namespace {

// An empty policy counts as None.
bool IsNone(const QString &APolicy) { return APolicy.isEmpty() || APolicy == OPCSecurityPolicyNone; }

} // namespace

bool UserNameOnlyEncrypted(const QVector<TOPCEndpointOffer> &AEndpoints)
{
    bool offered = false;
    for (const TOPCEndpointOffer &e : AEndpoints) {
        // Mode 1 with no policy means the channel itself carries data unencrypted.
        const bool plainChannel = e.SecurityMode == 1 && IsNone(e.SecurityPolicyUri);
        for (const TOPCTokenOffer &t : e.Tokens) {
            // Only user-name tokens (type 1) matter here.
            if (t.TokenType != 1) continue;
            offered = true;
            // A token without a policy of its own travels as the channel does.
            if (plainChannel && IsNone(t.SecurityPolicyUri)) return false;
        }
    }
    // A server offering no user-name token at all also gives false.
    return offered;
}

QString UserNameOnlyEncryptedText()
{
    return QStringLiteral(
        "Подключение не удалось: сервер OPC UA принимает имя пользователя и пароль только зашифрованными, а "
        "программа передаёт их открытым текстом. Подключитесь анонимно (оставьте имя пользователя пустым) или "
        "разрешите на сервере вход по имени пользователя с политикой безопасности None.");
}
