// Renders the main window during acquisition into the given file (docs/main_acquisition.png):
// the node-opcua test server running, the window connected through its dialog, the loop's
// items picked from a browse and bound, acquisition running for some seconds, "Обзор"
// showing the trend. A second file given gets the window just before "▶ Пуск" is pressed
// (docs/main_before_start.png): connected, the loop's items bound, nothing polled yet. Not a
// test; run by hand under Xvfb for the README, with the directory of libopen62541.so on
// LD_LIBRARY_PATH.
#include "desktop_acquisition_drive.h"
#include "model/uProjectData.h"
#include "opcua_test_server.h"
#include "ui/uPrompt.h"
#include "ui/uTreeController.h"
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>
#include <cstdio>

namespace {

void Spin(int AMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < AMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("main_acquisition.png");
    const QString beforeStart = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QStandardPaths::setTestModeEnabled(true);
    SetPromptHandler([](const TPromptRequest &ARequest) {
        std::fprintf(stderr, "prompt: %s\n", qPrintable(ARequest.Text));
        return TPromptAnswer();
    });
    TOPCUATestServer server;
    QString err;
    if (!server.Start(err, {"--speed", "20", "--sv-period", "40"})) {
        std::fprintf(stderr, "%s\n", qPrintable(err));
        return 1;
    }
    QTemporaryDir appDir;
    int rc = 0;
    {
        TfMain w(appDir.path());
        w.resize(1400, 900);
        w.show();
        TInstallation *inst = CurrentProject->NewInstallation("Котельная");
        inst->AddTagConfig("L1");
        w.TreeCtrl->RebuildTree();
        w.View.AppConfig.ChartRefreshMs = 250;
        TDrivenDialogs drive;
        drive.Port = [&] { return server.Port; };
        drive.PollMs = 250;
        drive.Install(&w);
        w.OPCConnectAction->trigger();
        w.DefineLinksAction->trigger();
        for (QTreeWidgetItem *i : w.TreeView2->findItems("L1", Qt::MatchExactly | Qt::MatchRecursive))
            if (i->childCount() > 0) {
                w.TreeView2->setCurrentItem(i);
                emit w.TreeView2->itemClicked(i, 0);
            }
        w.LayoutCombo->setCurrentIndex(0);   // "Совмещенный": the SV/PV trend on one chart
        if (!beforeStart.isEmpty()) {
            Spin(1000);
            const bool ok = w.grab().save(beforeStart);
            std::printf("%s %s\n", qPrintable(beforeStart), ok ? "saved" : "NOT saved");
            if (!ok) rc = 1;
        }
        w.StartButton->click();
        if (!w.Acq.Running) {
            std::fprintf(stderr, "acquisition did not start\n");
            rc = 1;
        }
        Spin(12000);
        const bool ok = w.grab().save(out);
        std::printf("%s %s\n", qPrintable(out), ok ? "saved" : "NOT saved");
        if (!ok) rc = 1;
        w.StopAcquisition();
    }
    CurrentProject->Clear();
    return rc;
}
