// Linked into the program and the tests of a sanitizer build only (MOVRIX_SANITIZE): what the
// sanitizers need to know about Qt, which is not instrumented.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#if defined(__SANITIZE_THREAD__)
#define MOVRIX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MOVRIX_TSAN 1
#endif
#endif

namespace {

void *Own(void *AHandle, const char *AName)
{
    void *f = dlsym(AHandle, AName);
    if (!f) {
        std::fprintf(stderr, "sanitizer_qt: %s not found\n", AName);
        std::abort();
    }
    return f;
}

} // namespace

// QProcess starts its child with clone(CLONE_VM | CLONE_VFORK): the child then runs in the
// parent's memory, and the sanitizer runtime's own bookkeeping in the child (TSan's clone
// handling) overwrites the parent's: every later lock is lost and reads as a race, or the
// runtime aborts. Without those two flags the child is an ordinary copy, as after fork.
extern "C" int clone(int (*AFn)(void *), void *AStack, int AFlags, void *AArg, ...)
{
    va_list ap;
    va_start(ap, AArg);
    pid_t *ptid = va_arg(ap, pid_t *);
    void *tls = va_arg(ap, void *);
    pid_t *ctid = va_arg(ap, pid_t *);
    va_end(ap);
    using Fn = int (*)(int (*)(void *), void *, int, void *, ...);
    // libc's own, past the sanitizer's interceptor.
    static const Fn libc = reinterpret_cast<Fn>(Own(dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD), "clone"));
    if (AFlags & CLONE_VM) AFlags &= ~(CLONE_VM | CLONE_VFORK);
    return libc(AFn, AStack, AFlags, AArg, ptid, tls, ctid);
}

#ifdef MOVRIX_TSAN
// TSan does not see Qt's own locks and reference counts: a call queued with
// QMetaObject::invokeMethod on a worker thread for an object of the main thread would read
// as a race on the call's data, both where the main thread runs it and where whichever thread
// drops the last reference destroys it. So such a call goes as an event of ours instead, which
// the main thread runs and destroys in instrumented code, after an acquire that pairs with a
// release where the call was queued. Qt gives the same order; the call runs at the same place
// in the event queue.
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);

namespace {

char QueuedToMain;

const QEvent::Type QueuedCallType = QEvent::Type(QEvent::registerEventType());

class TQueuedCall : public QEvent
{
public:
    explicit TQueuedCall(QtPrivate::QSlotObjectBase *ASlot) : QEvent(QueuedCallType), Slot(ASlot) {}
    ~TQueuedCall() override
    {
        __tsan_acquire(&QueuedToMain);
        Slot->destroyIfLastRef();
    }
    QtPrivate::QSlotObjectBase *Slot;
};

class TMainThreadEvents : public QObject
{
public:
    bool eventFilter(QObject *AReceiver, QEvent *AEvent) override
    {
        __tsan_acquire(&QueuedToMain);
        if (AEvent->type() != QueuedCallType) return false;
        void *args[] = {nullptr};
        static_cast<TQueuedCall *>(AEvent)->Slot->call(AReceiver, args);
        return true;
    }
};

bool Installed = false;

void InstallFilter()
{
    // An application filter sees every event of the main thread's objects before they do.
    QCoreApplication::instance()->installEventFilter(new TMainThreadEvents);
    Installed = true;
}

using TPostEvent = void (*)(QObject *, QEvent *, int);
TPostEvent QtPostEvent()
{
    static const TPostEvent own =
        reinterpret_cast<TPostEvent>(Own(RTLD_NEXT, "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi"));
    return own;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallFilter)

bool QMetaObject::invokeMethodImpl(QObject *object, QtPrivate::QSlotObjectBase *slot, Qt::ConnectionType type,
                                   void *ret)
{
    using Fn = bool (*)(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *);
    static const Fn own = reinterpret_cast<Fn>(Own(
        RTLD_NEXT, "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv"));
    QCoreApplication *app = QCoreApplication::instance();
    const bool toMain = Installed && app && object && object->thread() == app->thread();
    const bool queued = toMain && (type == Qt::QueuedConnection ||
                                   (type == Qt::AutoConnection && QThread::currentThread() != object->thread()));
    if (toMain && queued && !ret) {
        auto *call = new TQueuedCall(slot);
        __tsan_release(&QueuedToMain);
        QtPostEvent()(object, call, Qt::NormalEventPriority);
        return true;
    }
    __tsan_release(&QueuedToMain);
    return own(object, slot, type, ret);
}

void QCoreApplication::postEvent(QObject *receiver, QEvent *event, int priority)
{
    __tsan_release(&QueuedToMain);
    QtPostEvent()(receiver, event, priority);
}
#endif
