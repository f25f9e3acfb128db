#include <QApplication>
#include <QCoreApplication>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <linux/magic.h>
#include <unistd.h>

namespace {
// The tests' files go onto a memory file system where the machine has a roomy one, so that
// no test depends on how fast the disk runs (a busy disk blocks the thread that writes);
// a slow disk is played by the tests' own fault file system. TMPDIR set by the caller wins.
void UseMemoryTempDir()
{
    if (std::getenv("TMPDIR")) return;
    const char *const root = "/dev/shm";
    struct statfs fs {};
    struct statvfs room {};
    if (statfs(root, &fs) != 0 || fs.f_type != TMPFS_MAGIC || statvfs(root, &room) != 0) return;
    const unsigned long long freeBytes = (unsigned long long)room.f_bavail * room.f_frsize;
    if (freeBytes < 8ULL << 30) return;
    const char *const dir = "/dev/shm/movrix-tests";
    if (mkdir(dir, 0777) != 0 && errno != EEXIST) return;
    chmod(dir, 01777);   // shared by every user's tests, like /tmp
    if (access(dir, W_OK | X_OK) != 0) return;
    setenv("TMPDIR", dir, 1);
}
}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    UseMemoryTempDir();
    // Widget tests need a QApplication; the rest get by with the core object.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
