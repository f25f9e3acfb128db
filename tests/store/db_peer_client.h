#pragma once
// What the tests ask of another process on a history file (tests/store/db_peer), and the
// file identity that shows whether a journal was removed and made anew.
#include <QFile>
#include <QProcess>
#include <QString>
#include <sys/stat.h>

// Rows of pid_data as the other process sees them; -1 when it could not tell.
inline long long PeerCount(const QString &APath)
{
    QProcess p;
    p.start(MOVRIX_DB_PEER, {"count", APath});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return -1;
    return p.readAllStandardOutput().trimmed().toLongLong();
}

// 0 when there is no such file.
inline ino_t Inode(const QString &APath)
{
    struct stat st {};
    return ::stat(QFile::encodeName(APath).constData(), &st) == 0 ? st.st_ino : 0;
}
