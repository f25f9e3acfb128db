/*
 * Replaces fdatasync, fsync and sync_file_range for the whole process, so that syncs on files
 * below one folder can be counted, failed with a chosen errno or slowed to a given byte rate. All
 * other syncs go straight to the kernel. The DiskFaults functions set or clear one shared state
 * under a mutex, and an atomic flag lets syncs skip that state entirely while nothing is armed.
 * TSmallDisk mounts a tmpfs of a given size (root only) and can fill it until writes fail.
 */
#include "tests/disk_faults.h"
#include <QDir>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Lock guards every field. Which is a bit mask of DiskFaults sync kinds, Rate is in bytes per
// second (0 means no delay), and Seen counts syncs by KindIndex since the last Set.
struct TFaultState {
    std::mutex Lock;
    std::string Folder;
    int Errno = 0;
    unsigned Which = 0;
    double Rate = 0;
    int Seen[3] = {0, 0, 0};
    // Per file (device, inode): the bytes a range sync covered since its last whole sync.
    std::map<std::pair<dev_t, ino_t>, off_t> RangeSynced;
};

// Set writes the state and then stores true with release, so a sync that reads true with acquire
// also sees that state.
std::atomic<bool> gArmed{false};

TFaultState &State()
{
    static TFaultState s;
    return s;
}

// FileData maps to 0, Range to 1 and any other kind to 2 (Folder).
int KindIndex(unsigned AKind) { return AKind == DiskFaults::FileData ? 0 : AKind == DiskFaults::Range ? 1 : 2; }

// Resolves the descriptor through /proc/self/fd. The path must equal AFolder or continue with '/',
// so "/a/bc" is not counted as being below "/a/b". readlink does not end the string with a 0,
// hence the size - 1 and the terminator written at n.
bool Below(const std::string &AFolder, int AFd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", AFd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = 0;
    const std::string p(path);
    return p == AFolder || (p.size() > AFolder.size() && p.compare(0, AFolder.size(), AFolder) == 0
                            && p[AFolder.size()] == '/');
}

void SleepFor(double ASeconds)
{
    if (ASeconds > 0) std::this_thread::sleep_for(std::chrono::microseconds(qint64(ASeconds * 1e6)));
}

// What a sync of AFd meets: 0 to go on to the real call, else the errno it fails with (after
// any wait). ABytes: the range of a range sync, -1 for a whole sync.
int Meet(int AFd, bool ARange, off_t ABytes)
{
    if (!gArmed.load(std::memory_order_acquire)) return 0;
    struct stat st {};
    // A descriptor that cannot be stat'ed is passed through untouched.
    if (::fstat(AFd, &st) != 0) return 0;
    const unsigned kind = ARange ? DiskFaults::Range : S_ISDIR(st.st_mode) ? DiskFaults::Folder : DiskFaults::FileData;
    TFaultState &s = State();
    double wait = 0;
    int err = 0;
    {
        std::lock_guard<std::mutex> l(s.Lock);
        if (s.Folder.empty() || !Below(s.Folder, AFd)) return 0;
        ++s.Seen[KindIndex(kind)];
        // The errno applies only to kinds whose bit is set in Which, but every matching sync is
        // still counted.
        if (s.Errno && (s.Which & kind)) err = s.Errno;
        if (s.Rate > 0) {
            const auto key = std::make_pair(st.st_dev, st.st_ino);
            if (kind == DiskFaults::Folder) wait = 0.02;
            else if (ARange) {
                // Charges the range's bytes at Rate and adds them to the file's tally. For
                // example, 1 MB at 10 MB/s waits 0.1 s.
                wait = double(ABytes) / s.Rate;
                s.RangeSynced[key] += ABytes;
            } else {
                // A whole sync charges only the part of the file size that range syncs have not
                // already covered. A 5 MB file with 3 MB range-synced at 1 MB/s waits 2 s, and the
                // tally is then reset to 5 MB, so a repeat sync with no growth waits 0.
                wait = std::max<double>(0.0, double(st.st_size - s.RangeSynced[key])) / s.Rate;
                s.RangeSynced[key] = st.st_size;
            }
        }
    }
    // Sleeps after the lock is released, so a slow sync on one thread does not block other
    // threads' syncs or Seen.
    SleepFor(wait);
    return err;
}

}  // namespace

extern "C" int fdatasync(int AFd)
{
    if (const int err = Meet(AFd, false, -1)) {
        errno = err;
        return -1;
    }
    // Calls the syscall directly because fdatasync here names this function, and calling it again
    // would recurse.
    return int(::syscall(SYS_fdatasync, AFd));
}

extern "C" int fsync(int AFd)
{
    if (const int err = Meet(AFd, false, -1)) {
        errno = err;
        return -1;
    }
    return int(::syscall(SYS_fsync, AFd));
}

extern "C" int sync_file_range(int AFd, off64_t AOffset, off64_t ANBytes, unsigned int AFlags)
{
    // Only a range waited for is a wait for the disk; a range merely started is not.
    if (AFlags & SYNC_FILE_RANGE_WAIT_AFTER) {
        if (const int err = Meet(AFd, true, ANBytes)) {
            errno = err;
            return -1;
        }
    }
    // Started-only ranges reach the kernel with no count, failure or delay.
    return int(::syscall(SYS_sync_file_range, AFd, AOffset, ANBytes, AFlags));
}

namespace DiskFaults {

namespace {
// Uses the canonical path so it matches the /proc link targets. A folder that does not exist gives
// an empty path, and no sync then matches. Counts and range tallies start from zero.
void Set(const QString &AFolder, int AErrno, unsigned AWhich, double ARate)
{
    TFaultState &s = State();
    {
        std::lock_guard<std::mutex> l(s.Lock);
        s.Folder = QFile::encodeName(QDir(AFolder).canonicalPath()).toStdString();
        s.Errno = AErrno;
        s.Which = AWhich;
        s.Rate = ARate;
        std::memset(s.Seen, 0, sizeof s.Seen);
        s.RangeSynced.clear();
    }
    gArmed.store(true, std::memory_order_release);
}
}  // namespace

void Fail(const QString &AFolder, int AErrno, unsigned AWhich, double ABytesPerSecond)
{
    Set(AFolder, AErrno, AWhich, ABytesPerSecond);
}

// With errno 0 and no kinds selected, syncs are only delayed and counted.
void Slow(const QString &AFolder, double ABytesPerSecond) { Set(AFolder, 0, 0, ABytesPerSecond); }

void Mend()
{
    // Clears the flag first so new syncs take the fast path. Seen is left as it was, so counts can
    // still be read after Mend.
    gArmed.store(false, std::memory_order_release);
    TFaultState &s = State();
    std::lock_guard<std::mutex> l(s.Lock);
    s.Folder.clear();
    s.Errno = 0;
    s.Rate = 0;
}

int Seen(TSync AKind)
{
    TFaultState &s = State();
    std::lock_guard<std::mutex> l(s.Lock);
    return s.Seen[KindIndex(AKind)];
}

}  // namespace DiskFaults

// When not root, or when the mount fails, Mounted stays false, Why says why, and Path is just an
// ordinary directory.
TSmallDisk::TSmallDisk(const QString &APath, const char *ASize) : Path(APath)
{
    QDir().mkpath(Path);
    if (::geteuid() != 0) {
        Why = QStringLiteral("not root: no tmpfs can be mounted");
        return;
    }
    const QByteArray opts = QByteArray("size=") + ASize;
    Mounted = ::mount("tmpfs", QFile::encodeName(Path).constData(), "tmpfs", 0, opts.constData()) == 0;
    if (!Mounted) Why = QStringLiteral("mount -t tmpfs failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
}

TSmallDisk::~TSmallDisk()
{
    // MNT_DETACH lets the unmount go ahead even while files on it are still open.
    if (Mounted) ::umount2(QFile::encodeName(Path).constData(), MNT_DETACH);
}

// Writes unbuffered 4 KiB blocks until one comes up short, then single bytes until none fit, so
// the last partial block is used too. The filler file is left in place, and failing to open it
// does nothing.
void TSmallDisk::Fill() const
{
    QFile f(Path + QStringLiteral("/filler"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return;
    const QByteArray block(4096, 'x');
    while (f.write(block) == block.size()) {
    }
    while (f.write(block.constData(), 1) == 1) {
    }
}
