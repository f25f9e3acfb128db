// Renders the database viewer (single tag and merged) and the cleanup dialog with sample
// history into the given directory: dbview_tag.png, dbview_merged.png, db_cleanup.png.
// Not a test; run by hand under xvfb-run for the README.
#include "model/uProjectData.h"
#include "store/uDatabase.h"
#include "store/uDatabaseCleanupDialog.h"
#include "store/uDatabaseViewDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QPushButton>
#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <cmath>
#include <cstdio>

namespace {

// Stores 1800 samples one second apart from 08:00. SV steps up by 5 after sample 900, and PV
// climbs toward SV with a 60-sample exponential lag that restarts at sample 900 through fmod, plus
// a sine ripple. ASeed shifts the ripple's phase, adds to MV, and moves every timestamp by 0.1 s
// per seed, so the tags never share a timestamp. For i = 0 and seed 0: sv = ABase, pv = ABase − 2,
// mv = 40 + 2·3 = 46.
void StoreLoop(const QString &ATag, double ABase, int ASeed)
{
    const TDateTime start = EncodeDateTime(2024, 3, 5, 8, 0, 0);
    for (int i = 0; i < 1800; ++i) {
        const double t = i;
        const double sv = ABase + (i > 900 ? 5 : 0);
        const double pv = sv - 2.0 * std::exp(-std::fmod(t, 900.0) / 60.0) + 0.3 * std::sin(t / 7.0 + ASeed);
        const double mv = 40 + (sv - pv) * 3 + ASeed;
        // PV is rounded to three decimals and MV to two, so the viewer shows short numbers.
        HistoryDB->InsertSnapshot(ATag, start + (t + 0.1 * ASeed) / 86400.0, std::round(pv * 1000) / 1000, sv,
                                  std::round(mv * 100) / 100);
    }
}

// Walks the whole tree depth first and returns the first item whose first column starts with
// APrefix. It returns nullptr when none matches, and setCurrentItem then just selects nothing.
QTreeWidgetItem *Find(QTreeWidget *ATree, const QString &APrefix)
{
    for (QTreeWidgetItemIterator it(ATree); *it; ++it)
        if ((*it)->text(0).startsWith(APrefix)) return *it;
    return nullptr;
}

// The widget renders itself through grab, so no window-system capture is needed. The twenty
// processEvents turns let layout and delayed paints finish first. A failed save is only reported
// on stderr; the exit code stays 0.
void Shot(QWidget *AWidget, const QDir &AOut, const QString &AName)
{
    AWidget->show();
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    const QString path = AOut.filePath(AName);
    if (!AWidget->grab().save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: dbview_shots <output directory>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir tmp;
    // The store file lives in a temporary directory, which is removed when tmp goes out of scope
    // after HistoryDB->Close at the end.
    if (!HistoryDB->Open(tmp.filePath(QStringLiteral("plant.vreldata.db")))) return 1;
    TInstallation *boiler = CurrentProject->NewInstallation(QStringLiteral("Котельная №1"));
    boiler->AddTagConfig(QStringLiteral("TIC101"));
    boiler->AddTagConfig(QStringLiteral("PIC102"));
    TInstallation *pumps = CurrentProject->NewInstallation(QStringLiteral("Насосная ст. 2"));
    pumps->AddTagConfig(QStringLiteral("FIC201"));
    StoreLoop(QStringLiteral("TIC101"), 60, 0);
    StoreLoop(QStringLiteral("PIC102"), 4.5, 1);
    StoreLoop(QStringLiteral("FIC201"), 25, 2);
    // LIC305 gets rows but belongs to no installation: 40 rows one minute apart on the day before
    // the other tags.
    for (int i = 0; i < 40; ++i)
        HistoryDB->InsertSnapshot(QStringLiteral("LIC305"), EncodeDateTime(2024, 3, 4, 12, i, 0), 48 + i * 0.05, 50, 33);

    {
        TDatabaseViewForm view(nullptr);
        view.Tree->setCurrentItem(Find(view.Tree, QStringLiteral("TIC101")));
        Shot(&view, out, QStringLiteral("dbview_tag.png"));
    }
    {
        TDatabaseViewForm view(nullptr);
        view.VarCombo->setCurrentIndex(1);
        // The prefix matches the installation's item, so the viewer shows that installation rather
        // than a single tag.
        view.Tree->setCurrentItem(Find(view.Tree, QStringLiteral("Котельная")));
        Shot(&view, out, QStringLiteral("dbview_merged.png"));
    }
    {
        TDatabaseCleanupForm cleanup(nullptr);
        // findText gives −1 if TIC101 were missing, which would leave the combo with no current
        // entry.
        cleanup.TagCombo->setCurrentIndex(cleanup.TagCombo->findText(QStringLiteral("TIC101")));
        cleanup.ModeGroup->button(cmKeepLastN)->click();
        // Pressing Estimate fills the preview, so the picture shows a count instead of the first
        // hint.
        cleanup.EstimateButton->click();
        Shot(&cleanup, out, QStringLiteral("db_cleanup.png"));
    }
    HistoryDB->Close();
    return 0;
}
