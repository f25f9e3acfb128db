// The secret store's wait for a service that answers late: the user's input that arrives
// meanwhile is dropped as every wait drops it, never delivered after the wait; the late answer
// is the one used.
#include "model/uSecretStore.h"
#include "model/uUserInput.h"
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using SecretStore::TJobKind;
using SecretStore::TJobResult;

class TInputCount : public QObject {
public:
    int Count = 0;

protected:
    bool event(QEvent *AEvent) override
    {
        if (IsUserInputEvent(AEvent->type())) ++Count;
        return QObject::event(AEvent);
    }
};

void PostInput(QObject *ATarget)
{
    QCoreApplication::postEvent(ATarget, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x"));
    const QPointF at(5, 5);
    QCoreApplication::postEvent(ATarget, new QMouseEvent(QEvent::MouseButtonPress, at, at, Qt::LeftButton,
                                                         Qt::LeftButton, Qt::NoModifier));
}

// A service that keeps what it is given and answers every request DelayMs later; just before
// it answers, Before runs (input still in the queue when the wait ends).
class SecretStoreWait : public ::testing::Test {
protected:
    void SetUp() override
    {
        SecretStore::ResetForTests();
        SecretStore::SetServiceForTests([this](TJobKind AKind, const QString &AKey, const QString &APassword,
                                               std::function<void(TJobResult, const QString &)> AAnswer) {
            ++Requests;
            QTimer::singleShot(DelayMs, [this, AKind, AKey, APassword, AAnswer] {
                if (Before) Before();
                switch (AKind) {
                case TJobKind::Write: Stored.insert(AKey, APassword); AAnswer(TJobResult::Ok, QString()); break;
                case TJobKind::Remove: Stored.remove(AKey); AAnswer(TJobResult::Ok, QString()); break;
                case TJobKind::Read:
                    if (Stored.contains(AKey)) AAnswer(TJobResult::Ok, Stored.value(AKey));
                    else AAnswer(TJobResult::NotFound, QString());
                    break;
                }
            });
        });
    }
    void TearDown() override
    {
        SecretStore::SetServiceForTests({});
        SecretStore::ResetForTests();
    }

    int DelayMs = 200;
    int Requests = 0;
    QHash<QString, QString> Stored;
    std::function<void()> Before;
};

} // namespace

TEST_F(SecretStoreWait, InputDuringALateAnswerIsDropped)
{
    TInputCount target;
    const QString key = SecretStore::EntryKey("plc", 4840, "op");
    for (const bool write : {true, false}) {
        SCOPED_TRACE(write ? "a write" : "a read");
        bool heldOff = false;
        QTimer::singleShot(50, [&] {
            heldOff = TUserInputGuard::Active();
            PostInput(&target);
        });
        Before = [&] { PostInput(&target); };
        if (write) {
            SecretStore::WritePassword(key, "late-pw");
        } else {
            SecretStore::ResetForTests();   // no copy in memory: the value must come from the service
            EXPECT_EQ(SecretStore::ReadPassword(key), "late-pw");
        }
        Before = {};
        EXPECT_TRUE(heldOff);
        EXPECT_FALSE(TUserInputGuard::Active());
        QCoreApplication::processEvents();
        EXPECT_EQ(target.Count, 0);
        EXPECT_TRUE(SecretStore::ServiceAvailable());
        EXPECT_FALSE(SecretStore::TakeMemoryOnlyNotice());
    }
    EXPECT_EQ(Requests, 2);
    EXPECT_EQ(Stored.value(key), "late-pw");
    // Over: input reaches its receiver again.
    PostInput(&target);
    QCoreApplication::processEvents();
    EXPECT_EQ(target.Count, 2);
}

// An answer that comes at once needs no wait.
TEST_F(SecretStoreWait, AnAnswerAtOnceNeedsNoWait)
{
    SecretStore::SetServiceForTests([](TJobKind, const QString &, const QString &,
                                       std::function<void(TJobResult, const QString &)> AAnswer) {
        EXPECT_FALSE(TUserInputGuard::Active());
        AAnswer(TJobResult::Ok, "at-once");
    });
    EXPECT_EQ(SecretStore::ReadPassword(SecretStore::EntryKey("plc", 4840, "op")), "at-once");
    EXPECT_TRUE(SecretStore::ServiceAvailable());
}
