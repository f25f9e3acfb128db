// The program's file dialog listing the folder of the open history file: it must not open
// the file or its journals (closing such a descriptor drops the store's locks, and another
// process closing the file afterwards then removes the journal under the store).
#include "store/uDatabase.h"
#include "ui/uPrompt.h"
#include "tests/store/db_peer_client.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(FileDialogBesideTheStore, ListingTheFolderKeepsTheStoresLocks)
{
    QTemporaryDir dir;
    const QString db = dir.filePath("movrix.db");
    TVrelDatabase store;
    ASSERT_TRUE(store.Open(db));
    store.InsertSnapshot("A", 46000.5, 1, 2, 3);
    const ino_t wal = Inode(db + "-wal");
    ASSERT_NE(wal, 0u);
    for (QFileDialog::ViewMode mode : {QFileDialog::Detail, QFileDialog::List}) {
        QFileDialog dlg(nullptr, "Открыть проект", dir.path(), "Все файлы (*)");
        PrepareFileDialog(dlg);
        dlg.setViewMode(mode);
        dlg.show();
        // Icons and types are gathered in the background: give them time.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1500) {
            QApplication::processEvents();
            QThread::msleep(20);
        }
        dlg.hide();
    }
    QProcess peer;
    peer.start(MOVRIX_DB_PEER, {"touch", db, "2", "0"});
    ASSERT_TRUE(peer.waitForFinished(60000));
    EXPECT_EQ(Inode(db + "-wal"), wal) << "the journal was removed under the store";
    store.InsertSnapshot("A", 46000.6, 1, 2, 3);
    QProcess count;
    count.start(MOVRIX_DB_PEER, {"count", db});
    ASSERT_TRUE(count.waitForFinished(60000));
    EXPECT_EQ(count.readAllStandardOutput().trimmed(), "2");
}
