#include "app/uProgramRun.h"
#include "app/desktop.h"
#include "app/uProcessSignals.h"
#include "opc/uOPCUALink.h"
#include "ui/uQtTranslations.h"
#include <QApplication>
#include <QLocale>
#include <QScreen>

void PrepareProcess()
{
    IgnoreFileSizeSignal();
    CatchTerminationSignals();
}

int RunProgram(QApplication &AApp, const QString &AAppDir, const std::function<void(TfMain &)> &AShown)
{
    QApplication::setApplicationName(QStringLiteral("Movrix"));
    // Screen numbers (chart axes included) take the locale's decimal separator and no
    // group separator.
    QLocale screen = QLocale::system();
    screen.setNumberOptions(QLocale::OmitGroupSeparator);
    QLocale::setDefault(screen);
    // Qt's own buttons and dialogs speak the program's language; without the catalogue they
    // stay English.
    InstallQtTranslations(QLocale::system());
    int code = 0;
    {
        TfMain w(AAppDir);
        // A shutdown or kill ends the program as a close whose questions are answered "Нет":
        // acquisition stops, the session is closed on the server, the store is closed.
        OnTerminationSignal(&w, [&w] { w.EndWithoutQuestions(); });
        // Without a window manager "maximized" means nothing: start at the screen's size.
        if (QScreen *s = QGuiApplication::primaryScreen()) w.resize(s->availableGeometry().size());
        w.showMaximized();
        if (AShown) AShown(w);
        code = AApp.exec();
        // The window is gone from the screen: the answer to the poll on its way and what waits
        // for the store are written now, then the store is closed.
        w.FinishAfterClose();
    }
    // The window is gone; an OPC UA link thread may still wait inside the library.
    return FinishOPCUALinks(code);
}
