#pragma once
// The program's run from the application object on: the main window shown, the event loop,
// the exit's end (the store closed, the OPC UA links waited for). main runs it; a test program
// runs the same with a hook that drives the window.
#include <QString>
#include <functional>

class QApplication;
class TfMain;

// The signal dispositions come first, before the application object exists.
void PrepareProcess();
// AShown runs once the window is shown, before the event loop; AAppDir as TfMain takes it.
int RunProgram(QApplication &AApp, const QString &AAppDir = QString(),
               const std::function<void(TfMain &)> &AShown = {});
