// Renders docs/history_copy_progress.png into the directory given: the main window while Save
// As copies a large history onto another file system, "Копирование истории проекта…" with
// "Отмена" over it (run by hand under Xvfb: env -u LC_ALL LANG=ru_RU.UTF-8 xvfb-run -a -s
// "-screen 0 1400x900x24" copy_progress_shot docs). The copy itself is what Save As runs when
// the rename fails; it is cancelled once the shot is taken, so nothing is left behind.
#include "shot_window.h"
#include "store/uDatabase.h"
#include "ui/uProgress.h"
#include "ui/uTreeController.h"
#include <QFile>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTreeWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (!UseRussianDesktop()) return 1;
    const QString out = ShotFile(argc, argv, QStringLiteral("history_copy_progress.png"));

    QTemporaryDir tmp;
    const QString file = SaveOneLoopProject(tmp.path(), QStringLiteral("Котельная 1"));

    TfMain w(tmp.path());
    ShowWithProject(w, file, QSize(1100, 700));
    w.TreeView2->expandAll();
    QTest::qWait(300);
    // A history of 8 GiB (a sparse file: read at memory speed, so the copy lasts a few seconds).
    const QString src = QDir(tmp.path()).filePath(QStringLiteral("history.db"));
    QFile big(src);
    if (!big.open(QIODevice::WriteOnly) || !big.resize(qint64(8) << 30)) return 1;
    big.close();
    QDir().mkpath(QDir(tmp.path()).filePath(QStringLiteral("stick")));
    const QString dst = QDir(tmp.path()).filePath(QStringLiteral("stick/Котельная 1.vreldata.db"));

    TProgress::Timing.ShowAfterMs = 0;
    bool saved = false;
    int shownUpdates = 0;
    QString text;
    TProgress::SetUpdateHook([&](TProgress &AProgress) {
        if (saved || !AProgress.Shown() || AProgress.Value() < (qint64(3) << 30) || ++shownUpdates < 3) return;
        for (int i = 0; i < 5; ++i) app.processEvents();
        text = AProgress.Dialog()->windowTitle() + QStringLiteral(" / ") + AProgress.Dialog()->labelText();
        saved = QGuiApplication::primaryScreen()->grabWindow(0).copy(w.frameGeometry()).save(out);
        AProgress.Cancel();
    });
    const bool copied = w.CopyHistory(src, dst);
    TProgress::SetUpdateHook({});
    CloseAnsweringNo(w);
    if (!saved || copied || QFile::exists(dst)) {
        std::fprintf(stderr, "saved %d, copied %d\n", saved, copied);
        return 1;
    }
    std::printf("%s\n%s\n", qPrintable(out), qPrintable(text));
    return 0;
}
