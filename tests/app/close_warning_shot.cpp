// Renders docs/close_warning.png into the directory given: the question the main window asks
// at its close while polls still wait in memory for a store that refuses them (run by hand
// under Xvfb: env -u LC_ALL LANG=ru_RU.UTF-8 xvfb-run -a -s "-screen 0 1400x900x24"
// close_warning_shot docs). The disk is made full for the store with a failing file layer.
#include "shot_window.h"
#include "store/uDatabase.h"
#include "tests/store/fault_vfs.h"
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (!UseRussianDesktop()) return 1;
    const QString out = ShotFile(argc, argv, QStringLiteral("close_warning.png"));

    QTemporaryDir tmp;
    const QString file = SaveOneLoopProject(tmp.path(), QStringLiteral("Котельная"));

    TFaultVfsScope fault;
    TfMain w(tmp.path());
    ShowWithProject(w, file, QSize(1100, 700));
    SetPromptHandler(nullptr);   // the real message boxes from here on

    fault.Fail(SQLITE_FULL);
    for (int i = 0; i < 37; ++i) {
        THistoryPoll poll;
        poll.Rows.append({QStringLiteral("TIC101"), QString(), NowDateTime() + i / 86400.0, 50, 50, 30});
        w.Acq.HistoryWriter.Write(HistoryDB, poll);
    }

    bool saved = false;
    ShootMessageBoxThenSayNo(app, w, out, saved);
    w.close();
    fault.Heal();
    if (!saved) return 1;
    std::printf("%s\n", qPrintable(out));
    return 0;
}
