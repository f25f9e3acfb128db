#pragma once
// A file system that can be told to refuse writes: SQLite's own one wrapped, made the default
// while a TFaultVfsScope lives, so that the store's connection opened meanwhile uses it.
#include <sqlite3.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace fault_vfs {

// The answer every write gets while it is not SQLITE_OK (SQLITE_FULL, SQLITE_IOERR_WRITE, ...).
// Atomic: the store's checkpoint thread writes too.
inline std::atomic<int> &WriteFault()
{
    static std::atomic<int> code{SQLITE_OK};
    return code;
}

// How long every sync takes beyond its own, in ms (0: no delay): a slow disk.
inline std::atomic<int> &SyncDelayMs()
{
    static std::atomic<int> ms{0};
    return ms;
}

struct TFile {
    sqlite3_file Base;     // must come first: SQLite sees this
    sqlite3_file *Real;    // the wrapped file, right behind this record
};

inline sqlite3_vfs *&RealVfs()
{
    static sqlite3_vfs *v = nullptr;
    return v;
}

inline sqlite3_file *Real(sqlite3_file *F) { return reinterpret_cast<TFile *>(F)->Real; }

inline int Close(sqlite3_file *F)
{
    const int rc = Real(F)->pMethods ? Real(F)->pMethods->xClose(Real(F)) : SQLITE_OK;
    return rc;
}
inline int Read(sqlite3_file *F, void *B, int N, sqlite3_int64 O) { return Real(F)->pMethods->xRead(Real(F), B, N, O); }
inline int Write(sqlite3_file *F, const void *B, int N, sqlite3_int64 O)
{
    if (const int fault = WriteFault(); fault != SQLITE_OK) return fault;
    return Real(F)->pMethods->xWrite(Real(F), B, N, O);
}
inline int Truncate(sqlite3_file *F, sqlite3_int64 S)
{
    if (const int fault = WriteFault(); fault != SQLITE_OK) return fault;
    return Real(F)->pMethods->xTruncate(Real(F), S);
}
// What the syncs of the calling thread took, in µs (a loaded disk makes them long).
inline long long &ThreadSyncUs()
{
    static thread_local long long us = 0;
    return us;
}
inline int Sync(sqlite3_file *F, int Fl)
{
    const auto start = std::chrono::steady_clock::now();
    if (const int ms = SyncDelayMs(); ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    const int rc = Real(F)->pMethods->xSync(Real(F), Fl);
    ThreadSyncUs() += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    return rc;
}
inline int FileSize(sqlite3_file *F, sqlite3_int64 *S) { return Real(F)->pMethods->xFileSize(Real(F), S); }
inline int Lock(sqlite3_file *F, int L) { return Real(F)->pMethods->xLock(Real(F), L); }
inline int Unlock(sqlite3_file *F, int L) { return Real(F)->pMethods->xUnlock(Real(F), L); }
inline int CheckReserved(sqlite3_file *F, int *R) { return Real(F)->pMethods->xCheckReservedLock(Real(F), R); }
inline int FileControl(sqlite3_file *F, int Op, void *A) { return Real(F)->pMethods->xFileControl(Real(F), Op, A); }
inline int SectorSize(sqlite3_file *F) { return Real(F)->pMethods->xSectorSize(Real(F)); }
inline int DeviceChar(sqlite3_file *F) { return Real(F)->pMethods->xDeviceCharacteristics(Real(F)); }
inline int ShmMap(sqlite3_file *F, int P, int S, int E, void volatile **Pp)
{
    return Real(F)->pMethods->xShmMap(Real(F), P, S, E, Pp);
}
inline int ShmLock(sqlite3_file *F, int O, int N, int Fl) { return Real(F)->pMethods->xShmLock(Real(F), O, N, Fl); }
inline void ShmBarrier(sqlite3_file *F) { Real(F)->pMethods->xShmBarrier(Real(F)); }
inline int ShmUnmap(sqlite3_file *F, int D) { return Real(F)->pMethods->xShmUnmap(Real(F), D); }

inline const sqlite3_io_methods *Methods()
{
    static const sqlite3_io_methods m = {2,        Close,        Read,          Write,       Truncate,    Sync,
                                         FileSize, Lock,         Unlock,        CheckReserved, FileControl, SectorSize,
                                         DeviceChar, ShmMap,     ShmLock,       ShmBarrier,  ShmUnmap,    nullptr,
                                         nullptr};
    return &m;
}

inline int Open(sqlite3_vfs *, const char *N, sqlite3_file *F, int Fl, int *Out)
{
    auto *f = reinterpret_cast<TFile *>(F);
    f->Real = reinterpret_cast<sqlite3_file *>(f + 1);
    std::memset(f->Real, 0, RealVfs()->szOsFile);
    const int rc = RealVfs()->xOpen(RealVfs(), N, f->Real, Fl, Out);
    f->Base.pMethods = f->Real->pMethods ? Methods() : nullptr;
    return rc;
}

// What the lock waits of the fault file system slept, in µs, all threads together.
inline std::atomic<long long> &SleptUs()
{
    static std::atomic<long long> us{0};
    return us;
}

// Run at every sleep of a lock wait before it sleeps (empty: nothing); set while no
// connection of the fault file system is in use.
inline std::function<void()> &OnSleep()
{
    static std::function<void()> f;
    return f;
}

inline int Sleep(sqlite3_vfs *, int AUs)
{
    if (OnSleep()) OnSleep()();
    SleptUs() += AUs;
    return RealVfs()->xSleep(RealVfs(), AUs);
}

inline sqlite3_vfs *Vfs()
{
    static sqlite3_vfs v;
    static bool made = false;
    if (!made) {
        RealVfs() = sqlite3_vfs_find(nullptr);
        v = *RealVfs();
        v.zName = "movrix-fault";
        v.szOsFile = int(sizeof(TFile)) + RealVfs()->szOsFile;
        v.xOpen = Open;
        v.xSleep = Sleep;
        v.pNext = nullptr;
        made = true;
    }
    return &v;
}

} // namespace fault_vfs

struct TFaultVfsScope {
    TFaultVfsScope() { sqlite3_vfs_register(fault_vfs::Vfs(), 1); }
    ~TFaultVfsScope()
    {
        fault_vfs::WriteFault() = SQLITE_OK;
        fault_vfs::SyncDelayMs() = 0;
        fault_vfs::OnSleep() = nullptr;
        sqlite3_vfs_unregister(fault_vfs::Vfs());
        sqlite3_vfs_register(fault_vfs::RealVfs(), 1);
    }
    void Fail(int ACode) { fault_vfs::WriteFault() = ACode; }
    void Heal() { fault_vfs::WriteFault() = SQLITE_OK; }
    void SlowSyncs(int AMs) { fault_vfs::SyncDelayMs() = AMs; }
};
