// The program as main runs it, with the window driven into acquisition: connects over OPC UA
// to 127.0.0.1 on the port of its first argument, binds the loop L1 and presses "▶ Пуск". It
// keeps its working database in the folder of its second argument. It prints "RUNNING" once
// acquisition runs ("NOT RUNNING" and the event log when it does not) and "ENDED <code>" as
// the program's end returns; the rest (a signal, the end) is the program's own.
#include "app/desktop.h"
#include "app/uProgramRun.h"
#include "desktop_acquisition_drive.h"
#include "model/uProjectData.h"
#include "ui/uPrompt.h"
#include "ui/uTreeController.h"
#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <iostream>

int main(int argc, char *argv[])
{
    PrepareProcess();
    QApplication app(argc, argv);
    if (argc < 3) return 2;
    const int port = QString::fromUtf8(argv[1]).toInt();
    const QString appDir = QString::fromUtf8(argv[2]);
    SetPromptHandler([](const TPromptRequest &ARequest) {
        std::cout << "PROMPT " << ARequest.Text.toStdString() << std::endl;
        return TPromptAnswer();
    });
    TDrivenDialogs drive;
    drive.Port = [port] { return port; };
    const int code = RunProgram(app, appDir, [&drive](TfMain &AWindow) {
        drive.Install(&AWindow);
        TInstallation *inst = CurrentProject->NewInstallation("U1");
        inst->AddTagConfig("L1");
        AWindow.TreeCtrl->RebuildTree();
        QTimer::singleShot(0, &AWindow, [&AWindow] {
            AWindow.OPCConnectAction->trigger();
            AWindow.DefineLinksAction->trigger();
            for (QTreeWidgetItem *i : AWindow.TreeView2->findItems("L1", Qt::MatchExactly | Qt::MatchRecursive))
                if (i->childCount() > 0) {
                    AWindow.TreeView2->setCurrentItem(i);
                    emit AWindow.TreeView2->itemClicked(i, 0);
                }
            AWindow.StartButton->click();
            if (AWindow.Acq.Running) {
                std::cout << "RUNNING" << std::endl;
            } else {
                std::cout << "NOT RUNNING\n" << AWindow.memLog->toPlainText().toStdString() << std::endl;
            }
        });
    });
    std::cout << "ENDED " << code << std::endl;
    return code;
}
