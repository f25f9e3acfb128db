#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Movrix"));
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("Movrix"));
    w.resize(1200, 800);
    w.show();
    return app.exec();
}
