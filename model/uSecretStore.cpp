#include "model/uSecretStore.h"

#include "model/uTextUtils.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QTimer>
#include <functional>
#include <qt6keychain/keychain.h>

namespace {
const char *const ServiceName = "Movrix";
const int JobTimeoutMs = 5000;

QHash<QString, QString> g_memory;
bool g_unavailable = false;
bool g_noticePending = false;
bool g_noticeGiven = false;

enum class Outcome { Ok, NotFound, Unavailable };

// Runs a keychain job to its end on a local event loop; AOnDone reads the job before it is
// freed. Any answer other than success or "no such entry" marks the service unreachable for
// the rest of the run, so a missing service costs one wait, not one per save.
Outcome RunJob(QKeychain::Job *AJob, const std::function<void(QKeychain::Job *)> &AOnDone = {})
{
    if (g_unavailable || !QCoreApplication::instance()) {
        delete AJob;
        return Outcome::Unavailable;
    }
    AJob->setAutoDelete(false);
    AJob->setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(AJob, &QKeychain::Job::finished, &loop, [&] { finished = true; loop.quit(); });
    QTimer::singleShot(JobTimeoutMs, &loop, &QEventLoop::quit);
    AJob->start();
    if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        g_unavailable = true;
        QObject::disconnect(AJob, nullptr, &loop, nullptr);
        AJob->deleteLater();
        return Outcome::Unavailable;
    }
    Outcome r = Outcome::Unavailable;
    if (AJob->error() == QKeychain::NoError) r = Outcome::Ok;
    else if (AJob->error() == QKeychain::EntryNotFound) r = Outcome::NotFound;
    else g_unavailable = true;
    if (r == Outcome::Ok && AOnDone) AOnDone(AJob);
    delete AJob;
    return r;
}
} // namespace

namespace SecretStore {

QString EntryKey(const QString &AHost, int APort, const QString &AUser)
{
    return RawEntryKey(CleanTypedText(AHost), APort, CleanTypedText(AUser));
}

QString RawEntryKey(const QString &AHost, int APort, const QString &AUser)
{
    return QStringLiteral("opcua:%1:%2:%3").arg(AHost).arg(APort).arg(AUser);
}

void WritePassword(const QString &AKey, const QString &APassword)
{
    if (APassword.isEmpty()) {
        RemovePassword(AKey);
        return;
    }
    g_memory.insert(AKey, APassword);
    auto *job = new QKeychain::WritePasswordJob(QString::fromLatin1(ServiceName));
    job->setKey(AKey);
    job->setTextData(APassword);
    if (RunJob(job) == Outcome::Unavailable && !g_noticeGiven) g_noticePending = true;
}

QString ReadPassword(const QString &AKey)
{
    auto *job = new QKeychain::ReadPasswordJob(QString::fromLatin1(ServiceName));
    job->setKey(AKey);
    QString result;
    switch (RunJob(job, [&](QKeychain::Job *j) { result = static_cast<QKeychain::ReadPasswordJob *>(j)->textData(); })) {
    case Outcome::Ok: return result;
    case Outcome::NotFound: return QString();
    default: return g_memory.value(AKey);
    }
}

void RemovePassword(const QString &AKey)
{
    g_memory.remove(AKey);
    auto *job = new QKeychain::DeletePasswordJob(QString::fromLatin1(ServiceName));
    job->setKey(AKey);
    RunJob(job);
}

bool ServiceAvailable() { return !g_unavailable && QCoreApplication::instance(); }

bool TakeMemoryOnlyNotice()
{
    if (!g_noticePending) return false;
    g_noticePending = false;
    g_noticeGiven = true;
    return true;
}

void ResetForTests()
{
    g_memory.clear();
    g_unavailable = false;
    g_noticePending = false;
    g_noticeGiven = false;
}

void DisableServiceForTests() { g_unavailable = true; }

} // namespace SecretStore
