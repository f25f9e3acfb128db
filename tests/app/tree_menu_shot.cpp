// Renders docs/tree_context_menu.png: the main window with a small project and the tree's
// context menu open on an object node. Needs a real X display (xvfb-run), because the menu is
// a window of its own. Usage: tree_menu_shot <output directory>
#include "app/desktop.h"
#include "model/uDateUtils.h"
#include "model/uProjectData.h"
#include "ui/uTreeController.h"
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <cmath>

namespace {

// Looks only at the direct children of AParent and returns the first whose column 0 text matches;
// a null AParent returns null, so a chain of calls yields null if any level is missing, and the
// caller checks that once.
QTreeWidgetItem *Child(QTreeWidgetItem *AParent, const QString &AText)
{
    for (int i = 0; AParent && i < AParent->childCount(); ++i)
        if (AParent->child(i)->text(0) == AText) return AParent->child(i);
    return nullptr;
}

// Gives each of AName's PV, SV and MV series 600 samples. role[1] picks the shape: 'S' holds the
// setpoint, 'P' swings 0.4 around it, and anything else (MV) swings 3 around 42. At i = 0, PV
// equals the setpoint and MV is 45.
void AddLoop(TfMain &AWindow, const QString &AName, double ASetpoint)
{
    const TDateTime t0 = EncodeDateTime(2026, 3, 5, 8, 0, 0);
    for (const char *role : {".PV", ".SV", ".MV"}) {
        TLoadedSeries &s = AWindow.View.Series[AWindow.FindOrAddSeries(AName + QLatin1String(role))];
        for (int i = 0; i < 600; ++i) {
            // Consecutive samples are 1/86400 apart in TDateTime units.
            s.Times << t0 + i / 86400.0;
            const double v = role[1] == 'S' ? ASetpoint
                             : role[1] == 'P' ? ASetpoint - 0.4 * std::sin(i / 37.0)
                                              : 42 + 3 * std::cos(i / 51.0);
            s.Values << v;
        }
        // Count is set from Times after the loop so it matches the samples just appended.
        s.Count = int(s.Times.size());
    }
    AWindow.View.DataLoaded = true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Checked after QApplication is built, which takes Qt's own options out of argv first; a
    // missing directory exits with 2, unlike the 1 for a failed shot.
    if (argc < 2) {
        qWarning("usage: tree_menu_shot <output directory>");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    QTemporaryDir appDir;

    TInstallation *boiler = CurrentProject->NewInstallation(QStringLiteral("Котельная №1"));
    boiler->AddTagConfig(QStringLiteral("TIC101"));
    boiler->AddTagConfig(QStringLiteral("PIC102"));
    boiler->AddTagConfig(QStringLiteral("FIC103"));
    TInstallation *pumps = CurrentProject->NewInstallation(QStringLiteral("Насосная"));
    pumps->AddTagConfig(QStringLiteral("LIC201"));

    // The window is built after the project is filled, and its data directory lives only as long
    // as appDir.
    TfMain window(appDir.path());
    window.setGeometry(0, 0, 1280, 800);
    AddLoop(window, QStringLiteral("TIC101"), 85);
    AddLoop(window, QStringLiteral("PIC102"), 4.2);
    window.View.SelectedVars << QStringLiteral("TIC101.PV") << QStringLiteral("TIC101.SV");
    window.TreeCtrl->RebuildTree();
    window.TreeCtrl->RefreshValues();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) qWarning("window not exposed");

    QTreeWidget *tree = window.TreeView2;
    // A null from any level falls through Child and is caught by the check below.
    QTreeWidgetItem *node = Child(Child(tree->topLevelItem(0), QStringLiteral("Котельная №1")), QStringLiteral("PIC102"));
    if (!node) {
        qWarning("object node not found");
        return 1;
    }
    tree->setCurrentItem(node);
    QApplication::processEvents();
    const QRect r = tree->visualItemRect(node);
    // The signal is emitted directly, with no mouse click, at a point 150 px right of the node's
    // left edge on its bottom line.
    emit tree->customContextMenuRequested(QPoint(r.left() + 150, r.bottom()));
    QTest::qWait(400);
    QApplication::processEvents();

    const QRect menu = window.TreeCtrl->PopupMenu->geometry();
    // Joins a fixed 560x420 corner with the menu plus an 8 px margin, then clips the result to the
    // window. A menu at (300,200) sized 200x150 gives 292..507 by 192..357, which is already
    // inside the corner, so the shot stays 560x420.
    const QRect shot = QRect(0, 0, 560, 420).united(menu.adjusted(-8, -8, 8, 8)).intersected(window.geometry());
    // Window 0 grabs from the whole screen, so the menu's own window is included in the image.
    const bool ok = QGuiApplication::primaryScreen()->grabWindow(0, shot.x(), shot.y(), shot.width(), shot.height())
                        .save(QDir(dir).filePath(QStringLiteral("tree_context_menu.png")));
    qInfo("tree_context_menu.png %s", ok ? "saved" : "NOT saved");
    window.TreeCtrl->PopupMenu->hide();
    CurrentProject->Clear();
    return ok ? 0 : 1;
}
