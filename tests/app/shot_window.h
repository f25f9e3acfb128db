#pragma once
// What the screenshot programs of the main window share: the locale of a Russian desktop and
// a shown window with a project opened through the window's own command.
#include "app/desktop.h"
#include "model/uProjectData.h"
#include "ui/uPrompt.h"
#include "ui/uQtTranslations.h"
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QLocale>
#include <QSize>
#include <QTest>
#include <cstdio>
#include <memory>

// The default locale as main() sets it on a desktop whose locale is Russian.
inline QLocale UseRussianLocale()
{
    QLocale screen(QLocale::Russian, QLocale::Russia);
    screen.setNumberOptions(QLocale::OmitGroupSeparator);
    QLocale::setDefault(screen);
    return screen;
}

// The locale and Qt's own texts of a Russian desktop; false, said on stderr, when Qt's
// translations are not installed.
inline bool UseRussianDesktop()
{
    if (InstallQtTranslations(UseRussianLocale())) return true;
    std::fprintf(stderr, "qtbase_ru.qm not found (install qt6-translations-l10n)\n");
    return false;
}

// AName in the directory the program's first argument names, else in the current one.
inline QString ShotFile(int argc, char **argv, const QString &AName)
{
    return QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".")).filePath(AName);
}

// Saves "Котельная 1.mrx" into ADir: one installation named AInstallation with the loop
// TIC101. Returns the file's path.
inline QString SaveOneLoopProject(const QString &ADir, const QString &AInstallation)
{
    TProjectData p;
    p.NewInstallation(AInstallation)->AddTagConfig(QStringLiteral("TIC101"));
    const QString file = QDir(ADir).filePath(QStringLiteral("Котельная 1.mrx"));
    p.SaveToFile(file);
    return file;
}

// Shows AWindow at ASize and opens AFile with OpenProject. Every prompt is answered Yes with
// AFile as the chosen file until the caller sets another handler.
inline void ShowWithProject(TfMain &AWindow, const QString &AFile, QSize ASize)
{
    SetPromptHandler([AFile](const TPromptRequest &) {
        TPromptAnswer a;
        a.Button = QMessageBox::Yes;
        a.FileName = AFile;
        return a;
    });
    AWindow.resize(ASize);
    AWindow.show();
    QTest::qWait(200);
    AWindow.OpenProject();
}

// Closes AWindow as the user does who answers every question "Нет", and ends what the close
// leaves running.
inline void CloseAnsweringNo(TfMain &AWindow)
{
    SetPromptHandler([](const TPromptRequest &) {
        TPromptAnswer a;
        a.Button = QMessageBox::No;
        return a;
    });
    AWindow.close();
    AWindow.FinishAfterClose();
}

// Once a message box has been up for half a second over AWindow, saves the two of them to
// AOut (ASaved says whether that worked) and answers the box "Нет".
inline void ShootMessageBoxThenSayNo(QApplication &AApp, QWidget &AWindow, const QString &AOut, bool &ASaved)
{
    auto *poll = new QTimer(&AApp);
    auto seen = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, seen, &AWindow, AOut, &ASaved] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || ++*seen < 10) return;
        poll->stop();
        const QRect area = AWindow.frameGeometry().united(box->frameGeometry());
        ASaved = box->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(AOut);
        box->button(QMessageBox::No)->click();
    });
    poll->start(50);
}
