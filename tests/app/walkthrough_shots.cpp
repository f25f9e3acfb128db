// Renders the README's first steps into the directory given, each a real window under a real
// X server (run by hand, with the directory of libopen62541.so on LD_LIBRARY_PATH so that the
// log does not warn of it: env -u LC_ALL LANG=ru_RU.UTF-8 xvfb-run -a -s "-screen 0 1400x900x24"
// walkthrough_shots docs):
//   main_statistics.png, main_tuning.png the main window on "Статистика" and on "Подбор
//                            настроек" after "Идентифицировать", a loop with stored history;
//   new_project_question.png the question of "Файл → Новый" over it;
//   tree_add_installation.png the tree's menu on the root of the empty project;
//   new_installation_dialog.png, new_object_dialog.png the name dialogs over the window.
#include "shot_window.h"
#include "analysis/uPIDIdentify.h"
#include "analysis/uTuningTab.h"
#include "model/uProjectData.h"
#include "model/uTextUtils.h"
#include "store/uDatabase.h"
#include "ui/uComboInputDialog.h"
#include "ui/uTreeController.h"
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

constexpr double kKp = 1.2, kKi = 0.03;

// An hour of a PI loop around 2.4/(85s+1), one sample a second, the setpoint stepped three
// times: enough for the statistics' transients and for the identification.
QString MakeProject(const QDir &ADir)
{
    TProjectData p;
    TTagConfig *t = p.NewInstallation(QStringLiteral("Котельная 1"))->AddTagConfig(QStringLiteral("TIC101"));
    t->Variable->comment = QStringLiteral("Температура пара");
    t->Variable->kp = kKp;
    t->Variable->ki = kKi;
    p.Config.WindowSize = 1;
    p.Config.WindowUnit = QStringLiteral("часов");
    const QString file = ADir.filePath(QStringLiteral("Котельная 1.mrx"));
    p.SaveToFile(file);
    const int n = 3600;
    QVector<double> svDev(n), y;
    for (int i = 0; i < n; ++i) svDev[i] = i < 600 ? 0 : i < 1800 ? 20 : i < 2700 ? 10 : 15;
    SimulateClosedLoop(svDev, n, y, 2.4, 85, kKp, kKi, 1.0);
    TVrelDatabase db;
    db.Open(TfMain::ProjectDBPath(file));
    const TDateTime t0 = NowDateTime() - n / 86400.0;
    double integral = 0;
    unsigned seed = 7;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        const double noise = (double((seed >> 16) & 0x7FFF) / 32767.0 - 0.5) * 0.6;
        const double e = svDev[i] - y[i];
        integral += e;
        db.InsertSnapshot(QStringLiteral("TIC101"), t0 + i / 86400.0, 300 + y[i] + noise, 300 + svDev[i],
                          40 + kKp * e + kKi * integral);
    }
    db.Close();
    return file;
}

// The log's lines from their start (a long line scrolls it sideways).
void ShowLogStart(QWidget &AWindow)
{
    if (auto *w = dynamic_cast<TfMain *>(&AWindow)) w->memLog->horizontalScrollBar()->setValue(0);
}

// The window and what is over it, from the screen.
bool GrabOver(QWidget &AWindow, const QRect &AOver, const QString &AOut)
{
    ShowLogStart(AWindow);
    const QRect area = AWindow.frameGeometry().united(AOver);
    return AWindow.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(AOut);
}

// Once a modal of type T has been up for half a second, APrepare fills it; half a second
// later the window and the modal are saved to AOut and AFinish closes the modal.
template <class T>
void ShootModal(QApplication &AApp, QWidget &AWindow, const QString &AOut, bool &ASaved,
                std::function<void(T *)> APrepare, std::function<void(T *)> AFinish)
{
    auto *poll = new QTimer(&AApp);
    auto seen = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [=, &AWindow, &ASaved] {
        auto *modal = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!modal) return;
        ++*seen;
        if (*seen == 10 && APrepare) APrepare(modal);
        if (*seen < 20) return;
        poll->stop();
        poll->deleteLater();
        ASaved = GrabOver(AWindow, modal->frameGeometry(), AOut);
        AFinish(modal);
    });
    poll->start(50);
}

QTreeWidgetItem *Child(QTreeWidgetItem *AParent, const QString &AText)
{
    for (int i = 0; AParent && i < AParent->childCount(); ++i)
        if (AParent->child(i)->text(0) == AText) return AParent->child(i);
    return nullptr;
}

int Report(bool ASaved, const QString &AOut)
{
    std::printf("%s %s\n", qPrintable(AOut), ASaved ? "saved" : "NOT saved");
    return ASaved ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (!UseRussianDesktop()) return 1;
    SetScreenDecimalSeparator(QLatin1Char(','));
    QTemporaryDir tmp;
    const QString file = MakeProject(QDir(tmp.path()));
    int rc = 0;

    TfMain w(tmp.path());
    w.move(0, 0);
    ShowWithProject(w, file, QSize(1400, 900));
    w.TreeView2->expandAll();
    w.View.CurrentTag = QStringLiteral("TIC101");
    w.View.SelectedVars = QStringList{"TIC101.PV", "TIC101.SV", "TIC101.MV"};
    w.Pages->setCurrentWidget(w.StatisticsSheet);
    w.MarkAllTabsDirty();
    QTest::qWait(800);
    {
        const QString out = ShotFile(argc, argv, QStringLiteral("main_statistics.png"));
        ShowLogStart(w);
        rc |= Report(w.grab().save(out), out);
    }
    w.Pages->setCurrentWidget(w.TuningSheet);
    w.TuningTab->IdentifyClick();
    QTest::qWait(500);
    {
        const QString out = ShotFile(argc, argv, QStringLiteral("main_tuning.png"));
        ShowLogStart(w);
        rc |= Report(w.grab().save(out), out);
    }
    w.Pages->setCurrentWidget(w.OverviewSheet);
    w.MarkAllTabsDirty();
    QTest::qWait(500);
    SetPromptHandler(nullptr);   // the real dialogs from here on

    // "Файл → Новый": the question, answered "Да".
    {
        const QString out = ShotFile(argc, argv, QStringLiteral("new_project_question.png"));
        bool saved = false;
        ShootModal<QMessageBox>(app, w, out, saved, nullptr,
                                [](QMessageBox *ABox) { ABox->button(QMessageBox::Yes)->click(); });
        w.NewAction->trigger();
        rc |= Report(saved && CurrentProject->Installations.empty(), out);
    }
    QTest::qWait(300);

    // The root's context menu in the empty project.
    QTreeWidget *tree = w.TreeView2;
    QTreeWidgetItem *root = tree->topLevelItem(0);
    {
        const QString out = ShotFile(argc, argv, QStringLiteral("tree_add_installation.png"));
        tree->setCurrentItem(root);
        QApplication::processEvents();
        const QRect r = tree->visualItemRect(root);
        emit tree->customContextMenuRequested(QPoint(r.left() + 40, r.bottom()));
        QTest::qWait(400);
        QMenu *menu = w.TreeCtrl->PopupMenu;
        ShowLogStart(w);
        const QRect shot = QRect(0, 0, 520, 360).united(menu->geometry().adjusted(-8, -8, 8, 8)).intersected(w.geometry());
        rc |= Report(w.screen()->grabWindow(0, shot.x(), shot.y(), shot.width(), shot.height()).save(out), out);
        menu->hide();
    }
    QTest::qWait(200);

    // "Добавить установку": its name typed into "Новая установка".
    const auto typeName = [](const QString &AName) {
        return [AName](TComboInputDialog *ADlg) { ADlg->Combo->setEditText(AName); };
    };
    const auto clickOk = [](TComboInputDialog *ADlg) { ADlg->OkButton->click(); };
    {
        const QString out = ShotFile(argc, argv, QStringLiteral("new_installation_dialog.png"));
        bool saved = false;
        ShootModal<TComboInputDialog>(app, w, out, saved, typeName(QStringLiteral("Котельная 1")), clickOk);
        w.AddInstallation();
        rc |= Report(saved && CurrentProject->Installations.size() == 1, out);
    }
    QTest::qWait(300);

    // "Добавить объект" on the installation: the loop's name into "Новый объект" (its
    // attribute dialog has a shot of its own and is not opened here).
    w.Dialogs.EditTagAttributes = [](QWidget *, TTagConfig *) { return false; };
    tree->expandAll();
    QTreeWidgetItem *inst = Child(tree->topLevelItem(0), QStringLiteral("Котельная 1"));
    if (!inst) {
        std::fprintf(stderr, "installation node not found\n");
        return 1;
    }
    tree->setCurrentItem(inst);
    QApplication::processEvents();
    {
        const QString out = ShotFile(argc, argv, QStringLiteral("new_object_dialog.png"));
        bool saved = false;
        ShootModal<TComboInputDialog>(app, w, out, saved, typeName(QStringLiteral("TIC101")), clickOk);
        w.AddObject();
        rc |= Report(saved && CurrentProject->Installations[0]->TagConfigs.size() == 1, out);
    }
    CurrentProject->Clear();
    return rc;
}
