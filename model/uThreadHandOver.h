#pragma once
// Qt hands a posted event to the GUI thread under a lock of its own, which ThreadSanitizer
// does not see (Qt is not instrumented). Code that posts an event from another thread calls
// EventHandedOver before posting; code on the GUI thread that looks at events (receivers,
// application-wide filters, which see every event first) calls EventTakenOver before. Both
// do nothing in other builds.
#if defined(__SANITIZE_THREAD__)
#define MOVRIX_TSAN_HANDOVER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MOVRIX_TSAN_HANDOVER 1
#endif
#endif

#ifdef MOVRIX_TSAN_HANDOVER
extern "C" void __tsan_acquire(void *AAddr);
extern "C" void __tsan_release(void *AAddr);
inline char &EventHandOverMark()
{
    static char mark;
    return mark;
}
inline void EventHandedOver() { __tsan_release(&EventHandOverMark()); }
inline void EventTakenOver() { __tsan_acquire(&EventHandOverMark()); }
#else
inline void EventHandedOver() {}
inline void EventTakenOver() {}
#endif
