#pragma once
// Include in exactly one file of a benchmark program: it replaces the C library's
// allocation functions for the whole program.
#include <malloc.h>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <unistd.h>

// ---------------------------------------------------------------- heap counting
// The default allocator with a count of the bytes held, so that the peak of a call can be
// read: every allocation function of the C library is passed through to glibc's own.

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {

std::atomic<long long> g_heapLive{0};
std::atomic<long long> g_heapPeak{0};

void CountIn(void *AP)
{
    if (!AP) return;
    const long long live = g_heapLive.fetch_add(static_cast<long long>(malloc_usable_size(AP)),
                                                std::memory_order_relaxed) +
                           static_cast<long long>(malloc_usable_size(AP));
    long long peak = g_heapPeak.load(std::memory_order_relaxed);
    while (live > peak && !g_heapPeak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {}
}

void CountOut(void *AP)
{
    if (AP) g_heapLive.fetch_sub(static_cast<long long>(malloc_usable_size(AP)), std::memory_order_relaxed);
}

} // namespace

extern "C" {
void *malloc(size_t ASize)
{
    void *p = __libc_malloc(ASize);
    CountIn(p);
    return p;
}
void *calloc(size_t ACount, size_t ASize)
{
    void *p = __libc_calloc(ACount, ASize);
    CountIn(p);
    return p;
}
void *realloc(void *AP, size_t ASize)
{
    CountOut(AP);
    void *p = __libc_realloc(AP, ASize);
    CountIn(p ? p : (ASize ? AP : nullptr));
    return p;
}
void free(void *AP)
{
    CountOut(AP);
    __libc_free(AP);
}
void *memalign(size_t AAlign, size_t ASize)
{
    void *p = __libc_memalign(AAlign, ASize);
    CountIn(p);
    return p;
}
void *aligned_alloc(size_t AAlign, size_t ASize) { return memalign(AAlign, ASize); }
int posix_memalign(void **AOut, size_t AAlign, size_t ASize)
{
    void *p = memalign(AAlign, ASize);
    if (!p) return ENOMEM;
    *AOut = p;
    return 0;
}
void *valloc(size_t ASize) { return memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), ASize); }
void *pvalloc(size_t ASize)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return memalign(page, (ASize + page - 1) / page * page);
}
}

namespace {

// The most heap ACall holds at any moment beyond what was held when it started, in bytes.
template <class F>
long long PeakHeapOf(F ACall)
{
    const long long start = g_heapLive.load();
    g_heapPeak.store(start);
    ACall();
    return g_heapPeak.load() - start;
}

} // namespace
