// Tree editing commands: installations and objects added, renamed, edited and deleted.
#include "app/desktop.h"
#include "model/uProjectData.h"
#include "ui/uTreeController.h"

void TfMain::AddInstallation() {}
void TfMain::RenameInstallation() {}
void TfMain::DeleteInstallation() {}
void TfMain::AddObject() {}
void TfMain::EditObjectAttributes() {}
void TfMain::RenameObject() {}
void TfMain::DeleteObject() {}
