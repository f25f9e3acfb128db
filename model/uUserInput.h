#pragma once
// The events a user's hand makes (mouse, keys, wheel, shortcuts, touch, tablet, drops): what a
// wait that runs the event loop keeps away from the windows behind it, and the filter every
// such wait installs for that.
#include "model/uThreadHandOver.h"
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <functional>
#include <utility>

inline bool IsUserInputEvent(QEvent::Type AType)
{
    switch (AType) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// Installed on the application for as long as it lives: the user's input is delivered to it
// and dropped, not held back in the queue, where it would run its command once the wait is
// over (a second "Подключить" after the first connect, a click that started a save). AReaches
// lets through what goes to the wait's own dialog ("Отмена"). Close requests pass: the window
// decides what a close during a wait means.
class TUserInputGuard : public QObject {
public:
    using TReaches = std::function<bool(QObject *AReceiver)>;

    explicit TUserInputGuard(TReaches AReaches = {}) : fReaches(std::move(AReaches))
    {
        if (QCoreApplication *app = QCoreApplication::instance()) {
            app->installEventFilter(this);
            fInstalled = true;
            ++Depth();
        }
    }
    ~TUserInputGuard() override
    {
        if (!fInstalled) return;
        if (QCoreApplication *app = QCoreApplication::instance()) app->removeEventFilter(this);
        --Depth();
    }
    TUserInputGuard(const TUserInputGuard &) = delete;
    TUserInputGuard &operator=(const TUserInputGuard &) = delete;

    // Takes what came since the wait's last turn from the queue and drops it now; called as
    // the wait ends, while the guard is still in place.
    void DropQueued()
    {
        if (fInstalled) QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    // True while any wait keeps the user's input out (a progress, an OPC client's wait, the
    // secret store's).
    static bool Active() { return Depth() > 0; }

protected:
    bool eventFilter(QObject *AReceiver, QEvent *AEvent) override
    {
        EventTakenOver();   // the filter sees the answers of other threads before their receiver
        if (!IsUserInputEvent(AEvent->type())) return false;
        if (fReaches && fReaches(AReceiver)) return false;
        // An accepted override keeps the key from triggering a shortcut (a menu command); the
        // key itself is dropped as it comes.
        if (AEvent->type() == QEvent::ShortcutOverride) AEvent->accept();
        return true;
    }

private:
    static int &Depth()
    {
        static int depth = 0;
        return depth;
    }
    TReaches fReaches;
    bool fInstalled = false;
};
