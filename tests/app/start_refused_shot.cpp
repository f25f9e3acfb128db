// Renders docs/start_other_server.png into the directory given: the window connected to the
// node-opcua test server, then a project opened whose settings name another server
// ([::1]:4854), and "▶ Пуск" refused with the box that says why, over the window (run by hand
// under Xvfb: env -u LC_ALL LANG=ru_RU.UTF-8 xvfb-run -a -s "-screen 0 1400x900x24"
// start_refused_shot docs, with the directory of libopen62541.so on LD_LIBRARY_PATH).
#include "desktop_acquisition_drive.h"
#include "shot_window.h"
#include "model/uProjectData.h"
#include "opcua_test_server.h"
#include "ui/uTreeController.h"
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (!UseRussianDesktop()) return 1;
    QStandardPaths::setTestModeEnabled(true);
    const QString out = ShotFile(argc, argv, QStringLiteral("start_other_server.png"));
    TOPCUATestServer server;
    QString err;
    if (!server.Start(err)) {
        std::fprintf(stderr, "%s\n", qPrintable(err));
        return 1;
    }
    QTemporaryDir tmp;
    // The other project: its loop bound to the same item ids, its settings naming another server.
    TProjectData other;
    TTagConfig *tag = other.NewInstallation(QStringLiteral("Котельная 2"))->AddTagConfig(QStringLiteral("TIC201"));
    tag->Binding.OpcPV = QStringLiteral("ns=1;s=Loop1.PV");
    tag->Binding.OpcSV = QStringLiteral("ns=1;s=Loop1.SV");
    tag->Binding.OpcMV = QStringLiteral("ns=1;s=Loop1.MV");
    other.OPCParams.Protocol = protoUA;
    other.OPCParams.Host = QStringLiteral("::1");
    other.OPCParams.Port = 4854;
    other.OPCParams.PollInterval = 500;
    const QString file = QDir(tmp.path()).filePath(QStringLiteral("Котельная 2.mrx"));
    other.SaveToFile(file);

    int rc = 0;
    QString boxText;
    bool saved = false;
    {
        TfMain w(tmp.path());
        w.resize(1100, 700);
        w.show();
        CurrentProject->NewInstallation(QStringLiteral("Котельная 1"))->AddTagConfig(QStringLiteral("L1"));
        w.TreeCtrl->RebuildTree();
        TDrivenDialogs drive;
        drive.Port = [&] { return server.Port; };
        drive.Install(&w);
        w.OPCConnectAction->trigger();
        if (!OPCClient || OPCClient->State != osConnected) {
            std::fprintf(stderr, "not connected\n");
            return 1;
        }
        SetPromptHandler([file](const TPromptRequest &) {
            TPromptAnswer a;
            a.Button = QMessageBox::Yes;
            a.FileName = file;
            return a;
        });
        w.OpenProject();
        w.TreeView2->expandAll();
        QTest::qWait(300);
        SetPromptHandler(nullptr);   // the real message box from here on
        auto *poll = new QTimer(&app);
        int seen = 0;
        QObject::connect(poll, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || ++seen < 10) return;
            poll->stop();
            boxText = box->windowTitle() + QStringLiteral(": ") + box->text();
            const QRect area = w.frameGeometry().united(box->frameGeometry());
            saved = box->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(out);
            box->button(QMessageBox::Ok)->click();
        });
        poll->start(50);
        w.StartButton->click();
        if (w.Acq.Running) rc = 1;
        CloseAnsweringNo(w);
    }
    if (!saved || rc != 0 || !boxText.startsWith(QStringLiteral("Нельзя начать приём: Клиент OPC подключён к "))) {
        std::fprintf(stderr, "saved %d, rc %d, box \"%s\"\n", saved, rc, qPrintable(boxText));
        return 1;
    }
    std::printf("%s\n%s\n", qPrintable(out), qPrintable(boxText));
    return 0;
}
