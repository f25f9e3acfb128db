// Renders the tag attribute dialog, the configuration dialog and its refusal of too many kept
// samples, the About box and the report dialog into the given directory (tag_attr_dialog.png,
// config_dialog.png, config_points_refused.png, about_box.png, report_dialog.png). Not a test;
// run by hand under xvfb-run for the README.
#include "model/uProjectData.h"
#include "ui/uAboutBox.h"
#include "ui/uConfigDialog.h"
#include "ui/uReportDialog.h"
#include "ui/uTagAttrDialog.h"
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>

namespace {

bool Shot(QWidget &AWidget, const QDir &AOut, const QString &AName)
{
    AWidget.show();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    const QString path = AOut.filePath(AName);
    const bool ok = AWidget.grab().save(path, "PNG");
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "failed", qPrintable(path));
    AWidget.hide();
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: dialog_shots <output directory>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = true;

    TTagConfig tag(QStringLiteral("TIC101"));
    TTagVariable &v = *tag.Variable;
    v.comment = QStringLiteral("Температура воды после котла");
    TVarCheck pv = v.GetCheck(rolePV);
    pv.usevalid = true;
    pv.validh = 120;
    pv.validl = 5;
    pv.timelimit = 0.5;
    pv.uselimit = true;
    pv.limitmax = 95;
    pv.limitmin = 60;
    pv.usefreze = true;
    pv.mindev = 0.05;
    pv.timermindev = 10;
    pv.varessential = true;
    v.SetCheck(rolePV, pv);
    v.kp = 1.8;
    v.ki = 0.025;
    v.timed = 1;
    v.SetErrDev(5);
    v.SetErrTime(2);
    tag.Binding.OpcPV = QStringLiteral("ns=2;s=Boiler1.TIC101.PV");
    tag.Binding.OpcSV = QStringLiteral("ns=2;s=Boiler1.TIC101.SV");
    tag.Binding.OpcMV = QStringLiteral("ns=2;s=Boiler1.TIC101.MV");
    {
        TTagAttrDialog dlg(nullptr, tag);
        ok = Shot(dlg, out, QStringLiteral("tag_attr_dialog.png")) && ok;
    }
    {
        TAppConfig cfg;
        cfg.ChartRefreshMs = 2000;
        TConfigDialog dlg(nullptr, cfg);
        ok = Shot(dlg, out, QStringLiteral("config_dialog.png")) && ok;
    }
    {
        // "OK" with more samples than memory can keep: the refusal over the dialog, taken from
        // the screen (the box is a window of its own).
        TAppConfig cfg;
        TConfigDialog dlg(nullptr, cfg);
        dlg.PointsEdit->setText(QStringLiteral("2147483647"));
        dlg.show();
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        const QString path = out.filePath(QStringLiteral("config_points_refused.png"));
        bool saved = false;
        int seen = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box) return;
            // Below the dialog, so that both can be read (Xvfb has no window manager to place it).
            if (++seen == 5) box->move(dlg.frameGeometry().left(), dlg.frameGeometry().bottom() + 8);
            if (seen < 10) return;
            poll.stop();
            const QRect area = dlg.frameGeometry().united(box->frameGeometry());
            saved = box->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(path, "PNG");
            box->button(QMessageBox::Ok)->click();
        });
        poll.start(50);
        dlg.accept();
        std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "failed", qPrintable(path));
        ok = saved && ok;
    }
    {
        TAboutBox box(nullptr, QCoreApplication::applicationDirPath());
        ok = Shot(box, out, QStringLiteral("about_box.png")) && ok;
    }
    {
        // The active interval of a plant-week and two saved ones, with the loops of one unit.
        TProjectData project;
        TInstallation *inst = project.NewInstallation(QStringLiteral("Котельная 1"));
        for (const char *name : {"TIC101", "FIC102", "PIC103", "LIC104"}) inst->AddTagConfig(QString::fromLatin1(name));
        project.AddInterval(QStringLiteral("Пуск котла"), EncodeDateTime(2026, 12, 9, 10),
                            EncodeDateTime(2026, 12, 9, 12, 30));
        project.AddInterval(QStringLiteral("Ночь после настройки"), EncodeDateTime(2026, 12, 14, 22),
                            EncodeDateTime(2026, 12, 15, 6));
        TActiveInterval active;
        active.Active = true;
        active.StartTime = EncodeDateTime(2026, 12, 9, 10);
        active.EndTime = EncodeDateTime(2026, 12, 16, 11);
        active.Name = QStringLiteral("Неделя");
        const QStringList ticked{QStringLiteral("TIC101"), QStringLiteral("FIC102")};
        TReportDialogForm dlg(nullptr);
        dlg.LoadLists(&project, active, &ticked);
        ok = Shot(dlg, out, QStringLiteral("report_dialog.png")) && ok;
    }
    return ok ? 0 : 1;
}
