#pragma once
// What the screenshot programs of the main window share: the locale of a Russian desktop and
// a shown window with a project opened through the window's own command.
#include "app/desktop.h"
#include "ui/uPrompt.h"
#include <QLocale>
#include <QSize>
#include <QTest>

// The default locale as main() sets it on a desktop whose locale is Russian.
inline QLocale UseRussianLocale()
{
    QLocale screen(QLocale::Russian, QLocale::Russia);
    screen.setNumberOptions(QLocale::OmitGroupSeparator);
    QLocale::setDefault(screen);
    return screen;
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
