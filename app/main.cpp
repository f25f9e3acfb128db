/*
 * Sets signal dispositions before QApplication exists, then runs the program with it.
 */
#include "app/uProgramRun.h"
#include <QApplication>

int main(int argc, char *argv[])
{
    PrepareProcess();
    QApplication app(argc, argv);
    return RunProgram(app);
}
