#include "app/desktop.h"
#include "app/uProcessSignals.h"
#include "opc/uOPCUALink.h"
#include "ui/uQtTranslations.h"
#include <QApplication>
#include <QLocale>
#include <QScreen>

int main(int argc, char *argv[])
{
    IgnoreFileSizeSignal();
    QApplication app(argc, argv);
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
        TfMain w;
        // Without a window manager "maximized" means nothing: start at the screen's size.
        if (QScreen *screen = QGuiApplication::primaryScreen()) w.resize(screen->availableGeometry().size());
        w.showMaximized();
        code = app.exec();
        // The window is gone from the screen: the answer to the poll on its way and what waits
        // for the store are written now, then the store is closed.
        w.FinishAfterClose();
    }
    // The window is gone; an OPC UA link thread may still wait inside the library.
    return FinishOPCUALinks(code);
}
