// Renders docs/file_dialog_ru.png into the directory given: the main window's "Сохранить как"
// dialog as a Russian desktop shows it, Qt's own texts in Russian (run by hand under a real
// X server with a Russian system locale, which the dialog's date column follows:
// env -u LC_ALL LANG=ru_RU.UTF-8 xvfb-run -a -s "-screen 0 1400x900x24" file_dialog_shot docs).
#include "shot_window.h"
#include "app/desktop.h"
#include "model/uProjectData.h"
#include "model/uTextUtils.h"
#include "ui/uPrompt.h"
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (!UseRussianDesktop()) return 1;
    const QString out = ShotFile(argc, argv, QStringLiteral("file_dialog_ru.png"));

    // A folder of projects, one of them open.
    QTemporaryDir tmp;
    QDir projects(tmp.path());
    projects.mkdir(QStringLiteral("Проекты"));
    projects.cd(QStringLiteral("Проекты"));
    projects.mkdir(QStringLiteral("Архив"));
    QString file;
    for (const char *name : {"Котельная 1.mrx", "Котельная 2.mrx", "ТЭЦ-3 блок 2.mrx"}) {
        TProjectData p;
        p.NewInstallation(QStringLiteral("Котельная"))->AddTagConfig(QStringLiteral("TIC101"));
        file = projects.filePath(QString::fromUtf8(name));
        p.SaveToFile(file);
    }
    file = projects.filePath(QStringLiteral("Котельная 1.mrx"));

    TfMain w(tmp.path());
    ShowWithProject(w, file, QSize(1400, 900));
    SetPromptHandler(nullptr);   // the real dialog from here on

    bool saved = false;
    auto *poll = new QTimer(&app);
    int seen = 0;
    QObject::connect(poll, &QTimer::timeout, [&] {
        auto *dlg = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dlg || ++seen < 20) return;   // let it list the folder first
        poll->stop();
        saved = dlg->grab().save(out);
        dlg->reject();
    });
    poll->start(50);
    w.SaveProjectAs();
    if (!saved) return 1;
    std::printf("%s\n", qPrintable(out));
    return 0;
}
