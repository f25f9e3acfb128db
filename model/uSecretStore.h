#pragma once
// The OPC password lives in the desktop's secret store (Secret Service through QtKeychain),
// never in the project file. Without a reachable store it lives only in memory.
#include <QString>
#include <functional>

namespace SecretStore {
// Entry of one connection: host, port and user name, each cleaned as a typed text and as the
// project file holds it, so the key a save writes is the one the next open reads.
QString EntryKey(const QString &AHost, int APort, const QString &AUser);
// The entry as older versions made it, from the host and user as they stood; read when the
// entry above holds nothing.
QString RawEntryKey(const QString &AHost, int APort, const QString &AUser);
// Stores the password; an empty password removes the entry.
void WritePassword(const QString &AKey, const QString &APassword);
// The stored password, empty when there is none.
QString ReadPassword(const QString &AKey);
void RemovePassword(const QString &AKey);
// True while a secret service answers; false once it failed to answer (memory only).
bool ServiceAvailable();
// True the first time it is asked after a password was kept in memory only because no
// service answered; false ever after, so the user is told once per run.
bool TakeMemoryOnlyNotice();
// Tests: forget the in-memory copies and the notice, and probe the service again.
void ResetForTests();
// Tests: act as if no service answered, without asking one.
void DisableServiceForTests();
// Tests: a stand-in for the secret service (empty: the desktop's again). It is handed every
// request (for a write with the password) and answers through AAnswer, at once or later from the
// event loop, as the service does; for a read an Ok answer carries the password.
enum class TJobKind { Write, Read, Remove };
enum class TJobResult { Ok, NotFound, Failed };
using TTestService = std::function<void(TJobKind AKind, const QString &AKey, const QString &APassword,
                                        std::function<void(TJobResult AResult, const QString &APassword)> AAnswer)>;
void SetServiceForTests(TTestService AService);
}
