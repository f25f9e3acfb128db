#include "model/uSecretStore.h"

#include "model/uTextUtils.h"
#include "model/uUserInput.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <qt6keychain/keychain.h>

namespace {
const char *const ServiceName = "Movrix";
const int JobTimeoutMs = 5000;

QHash<QString, QString> g_memory;
bool g_unavailable = false;
bool g_noticePending = false;
bool g_noticeGiven = false;
SecretStore::TTestService g_testService;

using SecretStore::TJobKind;
using SecretStore::TJobResult;
using TAnswerFn = std::function<void(TJobResult, const QString &)>;

struct TAnswer {
    bool Came = false;
    TJobResult Result = TJobResult::Failed;
    QString Text;
};

// Starts the keychain's job; it answers through AAnswer when it finishes.
QKeychain::Job *StartKeychainJob(TJobKind AKind, const QString &AKey, const QString &APassword, const TAnswerFn &AAnswer)
{
    const QString service = QString::fromLatin1(ServiceName);
    QKeychain::Job *job = nullptr;
    switch (AKind) {
    case TJobKind::Write: {
        auto *w = new QKeychain::WritePasswordJob(service);
        w->setTextData(APassword);
        job = w;
        break;
    }
    case TJobKind::Read: job = new QKeychain::ReadPasswordJob(service); break;
    case TJobKind::Remove: job = new QKeychain::DeletePasswordJob(service); break;
    }
    job->setKey(AKey);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [AKind, AAnswer](QKeychain::Job *AJob) {
        TJobResult r = TJobResult::Failed;
        if (AJob->error() == QKeychain::NoError) r = TJobResult::Ok;
        else if (AJob->error() == QKeychain::EntryNotFound) r = TJobResult::NotFound;
        QString text;
        if (r == TJobResult::Ok && AKind == TJobKind::Read)
            text = static_cast<QKeychain::ReadPasswordJob *>(AJob)->textData();
        AAnswer(r, text);
    });
    job->start();
    return job;
}

// Runs one request of the secret service to its answer on a local event loop, at most
// JobTimeoutMs. The wait keeps the user's input out as every wait does: held back, a click
// would run its command after the save or the open that waited. A failed answer or none marks
// the service unreachable for the rest of the run, so a missing service costs one wait, not one
// per save.
TJobResult RunJob(TJobKind AKind, const QString &AKey, const QString &APassword, QString *AText = nullptr)
{
    if (g_unavailable || !QCoreApplication::instance()) return TJobResult::Failed;
    auto answer = std::make_shared<TAnswer>();
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    // A late answer (after the time-out) finds no loop and nobody who reads it.
    const TAnswerFn onAnswer = [answer, waiting](TJobResult AResult, const QString &AText) {
        if (answer->Came) return;
        answer->Came = true;
        answer->Result = AResult;
        answer->Text = AText;
        if (waiting) waiting->quit();
    };
    QKeychain::Job *job = nullptr;
    if (g_testService) g_testService(AKind, AKey, APassword, onAnswer);
    else job = StartKeychainJob(AKind, AKey, APassword, onAnswer);
    if (!answer->Came) {
        TUserInputGuard drop;
        QTimer::singleShot(JobTimeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        drop.DropQueued();
    }
    if (job) {
        if (answer->Came) delete job;
        else job->deleteLater();
    }
    if (!answer->Came || answer->Result == TJobResult::Failed) {
        g_unavailable = true;
        return TJobResult::Failed;
    }
    if (AText) *AText = answer->Text;
    return answer->Result;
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
    if (RunJob(TJobKind::Write, AKey, APassword) == TJobResult::Failed && !g_noticeGiven) g_noticePending = true;
}

QString ReadPassword(const QString &AKey)
{
    QString result;
    switch (RunJob(TJobKind::Read, AKey, QString(), &result)) {
    case TJobResult::Ok: return result;
    case TJobResult::NotFound: return QString();
    default: return g_memory.value(AKey);
    }
}

void RemovePassword(const QString &AKey)
{
    g_memory.remove(AKey);
    RunJob(TJobKind::Remove, AKey, QString());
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

void SetServiceForTests(TTestService AService) { g_testService = std::move(AService); }

} // namespace SecretStore
