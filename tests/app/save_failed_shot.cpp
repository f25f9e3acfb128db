// Renders docs/close_save_failed.png into the directory given: the main window's close answered
// "Да" to "Сохранить изменения в проекте перед выходом?" while the project's folder is gone, the
// error over the window that stays (run by hand under Xvfb: env -u LC_ALL LANG=ru_RU.UTF-8
// xvfb-run -a -s "-screen 0 1400x900x24" save_failed_shot docs). The folder is renamed away
// under the open project and put back before the exit.
#include "shot_window.h"
#include "model/uProjectData.h"
#include "store/uDatabase.h"
#include "ui/uTreeController.h"
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (!UseRussianDesktop()) return 1;
    const QString out = ShotFile(argc, argv, QStringLiteral("close_save_failed.png"));

    QTemporaryDir tmp;
    const QString folder = QDir(tmp.path()).filePath(QStringLiteral("Котельная"));
    const QString moved = QDir(tmp.path()).filePath(QStringLiteral("Котельная (перенесена)"));
    QDir().mkpath(folder);
    TProjectData p;
    p.NewInstallation(QStringLiteral("Котельная 1"))->AddTagConfig(QStringLiteral("TIC101"));
    const QString file = QDir(folder).filePath(QStringLiteral("Котельная 1.mrx"));
    p.SaveToFile(file);

    TfMain w(tmp.path());
    ShowWithProject(w, file, QSize(1100, 700));
    w.TreeView2->expandAll();
    QTest::qWait(300);
    SetPromptHandler(nullptr);   // the real message boxes from here on
    if (!QDir().rename(folder, moved)) return 1;

    // The close question is answered "Да" once it is up; the error that follows is saved over
    // the window once it has been up for half a second, then "OK" is clicked.
    bool answered = false, saved = false;
    QString errorText;
    auto *poll = new QTimer(&app);
    int seen = 0;
    QObject::connect(poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) return;
        if (!answered) {
            if (box->text() != QStringLiteral("Сохранить изменения в проекте перед выходом?")) return;
            answered = true;
            box->button(QMessageBox::Yes)->click();
            return;
        }
        if (box->icon() != QMessageBox::Critical || ++seen < 10) return;
        poll->stop();
        errorText = box->text();
        const QRect area = w.frameGeometry().united(box->frameGeometry());
        saved = box->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(out);
        box->button(QMessageBox::Ok)->click();
    });
    poll->start(50);

    const bool closed = w.close();
    const bool stayed = !closed && w.isVisible();
    QDir().rename(moved, folder);
    CloseAnsweringNo(w);
    if (!saved || !stayed || !errorText.startsWith(QStringLiteral("Не удалось сохранить проект: "))) {
        std::fprintf(stderr, "saved %d, stayed %d, text \"%s\"\n", saved, stayed, qPrintable(errorText));
        return 1;
    }
    std::printf("%s\n%s\n", qPrintable(out), qPrintable(errorText));
    return 0;
}
