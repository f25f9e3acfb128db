#include <QApplication>
#include <QLocale>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Movrix"));
    // Screen numbers (chart axes included) take the locale's decimal separator and no
    // group separator.
    QLocale screen = QLocale::system();
    screen.setNumberOptions(QLocale::OmitGroupSeparator);
    QLocale::setDefault(screen);
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("Movrix"));
    w.resize(1200, 800);
    w.show();
    return app.exec();
}
