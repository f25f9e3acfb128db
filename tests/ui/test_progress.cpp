// The input guard of long work: from a progress's first moment the user's clicks and keys
// sent to the windows behind it are dropped (not held back for later); only its own dialog's
// "Отмена" works.
#include "ui/uProgress.h"
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A window standing behind the work: a button, an edit with the focus and a shortcut.
class TBehind : public QWidget {
public:
    TBehind()
    {
        auto *l = new QVBoxLayout(this);
        Button = new QPushButton(QStringLiteral("Подключить"), this);
        Button->setFocusPolicy(Qt::NoFocus);   // the keys go to the edit
        Edit = new QLineEdit(this);
        l->addWidget(Button);
        l->addWidget(Edit);
        QObject::connect(Button, &QPushButton::clicked, [this] { ++Clicks; });
        auto *a = new QAction(this);
        a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
        QObject::connect(a, &QAction::triggered, [this] { ++Shortcuts; });
        resize(300, 120);
        show();
        activateWindow();
        Edit->setFocus();
    }
    QPoint ButtonCentre() const { return Button->mapTo(this, Button->rect().center()); }
    // As the window system hands a click and keys over.
    void ClickAndType()
    {
        QTest::mouseClick(windowHandle(), Qt::LeftButton, {}, ButtonCentre());
        QTest::keyClick(windowHandle(), Qt::Key_A);
        QTest::keyClick(windowHandle(), Qt::Key_O, Qt::ControlModifier);
    }
    // As they wait in the queue when the work ends.
    void QueueClickAndKey()
    {
        const QPointF at = ButtonCentre();
        const QPointF global = mapToGlobal(at);
        QCoreApplication::postEvent(windowHandle(), new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                                    Qt::LeftButton, Qt::LeftButton, {}));
        QCoreApplication::postEvent(windowHandle(), new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                                    Qt::LeftButton, Qt::NoButton, {}));
        QCoreApplication::postEvent(windowHandle(), new QKeyEvent(QEvent::KeyPress, Qt::Key_B, {}, "b"));
    }
    QPushButton *Button;
    QLineEdit *Edit;
    int Clicks = 0;
    int Shortcuts = 0;
};

class ProgressInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        old = TProgress::Timing;
        behind = std::make_unique<TBehind>();
        ASSERT_TRUE(QTest::qWaitForWindowActive(behind.get()));
        // The window takes input when no work runs.
        behind->ClickAndType();
        ASSERT_EQ(behind->Clicks, 1);
        ASSERT_EQ(behind->Edit->text(), "a");
        ASSERT_EQ(behind->Shortcuts, 1);
        behind->Edit->clear();
        behind->Clicks = behind->Shortcuts = 0;
    }
    void TearDown() override
    {
        TProgress::SetUpdateHook({});
        TProgress::Timing = old;
    }
    TProgress::TTiming old;
    std::unique_ptr<TBehind> behind;
};

TEST_F(ProgressInput, JustStartedWorkKeepsClicksAndKeysAway)
{
    TProgress::Timing = {60000, 0};   // the dialog never shows
    {
        TProgress p(behind.get(), "Работа", true);
        behind->ClickAndType();
        EXPECT_TRUE(p.Tick());
        behind->ClickAndType();
        EXPECT_TRUE(p.Flush());
        EXPECT_FALSE(p.Shown());
        behind->QueueClickAndKey();   // still queued when the work ends
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(behind->Clicks, 0);
    EXPECT_EQ(behind->Edit->text(), "");
    EXPECT_EQ(behind->Shortcuts, 0);
    // Over: input reaches the window again.
    behind->ClickAndType();
    EXPECT_EQ(behind->Clicks, 1);
    EXPECT_EQ(behind->Edit->text(), "a");
}

TEST_F(ProgressInput, ClicksDuringTurnsOfNestedWorkStayAway)
{
    TProgress::Timing = {60000, 0};
    int turns = 0;
    TProgress::SetUpdateHook([&](TProgress &) {
        ++turns;
        behind->QueueClickAndKey();   // arrive within the turn that follows
    });
    {
        TProgress outer(behind.get(), "Работа", true);
        {
            TProgress inner(behind.get(), "Ещё работа", false);
            inner.Flush();
        }
        outer.Flush();
        TProgress::SetUpdateHook({});
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(turns, 2);
    EXPECT_EQ(behind->Clicks, 0);
    EXPECT_EQ(behind->Edit->text(), "");
}

TEST_F(ProgressInput, OnlyTheShownDialogsCancelWorks)
{
    TProgress::Timing = {0, 0};
    TProgress p(behind.get(), "Работа", true);
    ASSERT_TRUE(p.Flush());
    ASSERT_TRUE(p.Shown());
    QProgressDialog *dlg = p.Dialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
    behind->ClickAndType();
    p.Flush();
    EXPECT_EQ(behind->Clicks, 0);
    EXPECT_EQ(behind->Edit->text(), "");
    EXPECT_FALSE(p.Cancelled());
    auto *cancel = dlg->findChild<QPushButton *>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Отмена");
    QTest::mouseClick(dlg->windowHandle(), Qt::LeftButton, {}, cancel->mapTo(dlg, cancel->rect().center()));
    EXPECT_TRUE(p.Cancelled());
    EXPECT_FALSE(p.Tick());
}

TEST_F(ProgressInput, AQuestionOpenedDuringTheWorkTakesInput)
{
    TProgress::Timing = {60000, 0};
    TProgress p(behind.get(), "Работа", true);
    QWidget question;   // what a prompt of the work's own would be
    question.setWindowModality(Qt::ApplicationModal);
    auto *yes = new QPushButton(QStringLiteral("Да"), &question);
    int answered = 0;
    QObject::connect(yes, &QPushButton::clicked, [&] { ++answered; });
    question.resize(120, 60);
    question.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&question));
    QTest::mouseClick(question.windowHandle(), Qt::LeftButton, {}, yes->mapTo(&question, yes->rect().center()));
    EXPECT_EQ(answered, 1);
    EXPECT_TRUE(TProgress::InputReaches(yes));
    EXPECT_FALSE(TProgress::InputReaches(behind->Button));
}

} // namespace
