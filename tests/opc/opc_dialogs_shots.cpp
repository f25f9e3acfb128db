// Renders the connection dialog, the binding dialog and the tag picker into the given
// directory (opc_connection_dialog.png, opc_connection_elsewhere.png, opc_mapping_dialog.png,
// opc_tag_picker.png).
// Not a test; run by hand under Xvfb for the README. The connection dialog connects to the
// node-opcua test server with a user name, so it shows the warning about the plain channel.
#include "opc/uOPCDialogForm.h"
#include "opc/uOPCMappingDialog.h"
#include "opc/uOPCTagPickerDialog.h"
#include "opc/uOPCUAClient.h"
#include "opcua_test_server.h"
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableWidget>
#include <QThread>
#include <cstdio>

namespace {

bool Save(QWidget &AWidget, const QString &ADir, const QString &AName)
{
    AWidget.show();
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
    const QString path = QDir(ADir).filePath(AName);
    const bool ok = AWidget.grab().save(path);
    std::printf("%s %s\n", qPrintable(path), ok ? "saved" : "NOT saved");
    AWidget.hide();
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    bool ok = true;

    TOPCUATestServer server;
    QString error;
    const bool served = server.Start(error);
    if (!served) std::printf("test server: %s\n", qPrintable(error));

    TOPCConnectionParams params;
    params.Protocol = protoUA;
    params.Host = QStringLiteral("127.0.0.1");
    params.Port = served ? server.Port : 4840;
    params.Server = QStringLiteral("urn:movrix:test");
    params.User = QStringLiteral("operator");
    params.Password = QStringLiteral("s3cret-Pa55");
    TOPCClientBase *client = new TOPCUAClient;
    QStringList browsed;
    {
        TOPCDialogForm form(nullptr);
        form.Execute(client, params);
        form.ConnectButtonClick();
        if (client->State == osConnected) client->Browse(browsed);
        client->OnLog = {};
        ok &= Save(form, dir, QStringLiteral("opc_connection_dialog.png"));
    }
    client->Disconnect();
    // A link kept from another project: the fields show this project's server, the status
    // line the one connected.
    {
        TOPCConnectionParams here = params;
        here.User.clear();
        here.Password.clear();
        client->Connect(here);
        TOPCConnectionParams project = here;
        project.Host = QStringLiteral("10.20.0.15");
        project.Port = 4840;
        project.Server = QStringLiteral("urn:plant:line2");
        TOPCDialogForm form(nullptr);
        form.Execute(client, project);
        ok &= Save(form, dir, QStringLiteral("opc_connection_elsewhere.png"));
    }
    client->Disconnect();
    delete client;
    // the server's own namespace 0 would fill the pictures
    browsed = browsed.filter(QRegularExpression(QStringLiteral("^ns=1;")));
    if (browsed.isEmpty())
        browsed = {"ns=1;s=Loop1.PV", "ns=1;s=Loop1.SV", "ns=1;s=Loop1.MV", "ns=1;s=Loop1.KP", "ns=1;s=Loop1.KI"};

    {
        TMappingForm form(nullptr);
        form.Setup({QStringLiteral("Печь 1|TIC-101"), QStringLiteral("Печь 1|FIC-205")},
                   {QStringLiteral("Печь 1|TIC-101|ProcPV=ns=1;s=Loop1.PV"),
                    QStringLiteral("Печь 1|TIC-101|ProcSV=ns=1;s=Loop1.SV"),
                    QStringLiteral("Печь 1|TIC-101|ProcMV=ns=1;s=Loop1.MV"),
                    QStringLiteral("Печь 1|TIC-101|KP=ns=1;s=Loop1.KP"),
                    QStringLiteral("Печь 1|FIC-205|ProcPV=ns=1;s=LOOP1.PV"),
                    QStringLiteral("Печь 1|FIC-205|KI=ns=1;s=Loop1.KI")},
                   browsed);
        form.Grid->setCurrentCell(3, TMappingForm::colItemID);
        ok &= Save(form, dir, QStringLiteral("opc_mapping_dialog.png"));
    }
    {
        TTagPickerForm form(nullptr);
        form.Load(browsed, {"ns=1;s=Loop1.PV", "ns=1;s=Loop1.SV", "ns=1;s=Loop1.MV", "ns=1;s=Loop1.KP"});
        ok &= Save(form, dir, QStringLiteral("opc_tag_picker.png"));
    }
    return ok ? 0 : 1;
}
