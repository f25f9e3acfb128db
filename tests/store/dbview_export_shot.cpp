// Renders docs/dbview_csv_export.png into the directory given: the database viewer on one tag
// with its "Экспорт в CSV" save dialog over it, as a Russian desktop shows it. Needs a real X
// server, because the dialog is a window of its own (run by hand:
// env -u LC_ALL LANG=ru_RU.UTF-8 xvfb-run -a -s "-screen 0 1400x900x24" dbview_export_shot docs).
#include "model/uProjectData.h"
#include "store/uDatabase.h"
#include "store/uDatabaseViewDialog.h"
#include "ui/uQtTranslations.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <cmath>
#include <cstdio>

namespace {

// Half an hour of a loop with a setpoint step, one sample a second.
void StoreLoop(const QString &ATag, double ABase)
{
    const TDateTime start = EncodeDateTime(2026, 3, 5, 8, 0, 0);
    for (int i = 0; i < 1800; ++i) {
        const double sv = ABase + (i > 900 ? 5 : 0);
        const double pv = sv - 2.0 * std::exp(-std::fmod(i, 900.0) / 60.0) + 0.3 * std::sin(i / 7.0);
        HistoryDB->InsertSnapshot(ATag, start + i / 86400.0, std::round(pv * 1000) / 1000, sv,
                                  std::round((40 + (sv - pv) * 3) * 100) / 100);
    }
}

QTreeWidgetItem *Find(QTreeWidget *ATree, const QString &APrefix)
{
    for (QTreeWidgetItemIterator it(ATree); *it; ++it)
        if ((*it)->text(0).startsWith(APrefix)) return *it;
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLocale screen(QLocale::Russian, QLocale::Russia);
    screen.setNumberOptions(QLocale::OmitGroupSeparator);
    QLocale::setDefault(screen);
    if (!InstallQtTranslations(screen)) {
        std::fprintf(stderr, "qtbase_ru.qm not found (install qt6-translations-l10n)\n");
        return 1;
    }
    const QString out = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."))
                            .absoluteFilePath(QStringLiteral("dbview_csv_export.png"));

    QTemporaryDir tmp;
    if (!HistoryDB->Open(tmp.filePath(QStringLiteral("Котельная 1.vreldata.db")))) return 1;
    TInstallation *boiler = CurrentProject->NewInstallation(QStringLiteral("Котельная 1"));
    boiler->AddTagConfig(QStringLiteral("TIC101"));
    boiler->AddTagConfig(QStringLiteral("PIC102"));
    StoreLoop(QStringLiteral("TIC101"), 60);
    StoreLoop(QStringLiteral("PIC102"), 4.5);

    // The dialog opens in the current directory: a folder of earlier exports.
    QDir exports(tmp.path());
    exports.mkdir(QStringLiteral("Выгрузки"));
    exports.cd(QStringLiteral("Выгрузки"));
    for (const char *name : {"PIC102.csv", "TIC101_март.csv"}) {
        QFile f(exports.filePath(QString::fromUtf8(name)));
        if (f.open(QIODevice::WriteOnly)) f.write("Время;PV;SV;MV\n");
    }
    QDir::setCurrent(exports.path());

    bool saved = false;
    {
        TDatabaseViewForm view(nullptr);
        view.setGeometry(20, 20, 1280, 820);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view)) std::fprintf(stderr, "viewer not exposed\n");
        view.Tree->setCurrentItem(Find(view.Tree, QStringLiteral("TIC101")));
        QTest::qWait(300);

        auto *poll = new QTimer(&app);
        int seen = 0;
        QObject::connect(poll, &QTimer::timeout, [&] {
            auto *dlg = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dlg || ++seen < 20) return;   // let it list the folder first
            poll->stop();
            const QRect area = view.frameGeometry().united(dlg->frameGeometry());
            saved = dlg->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(out);
            dlg->reject();
        });
        poll->start(50);
        view.ExportButton->click();
    }
    HistoryDB->Close();
    CurrentProject->Clear();
    if (!saved) return 1;
    std::printf("%s\n", qPrintable(out));
    return 0;
}
