// Tree editing commands: installations and objects added, renamed, edited and deleted. The
// history store is never touched: rows stay under the names they were written with.
#include "app/desktop.h"
#include "model/uProjectData.h"
#include "model/uTextUtils.h"
#include "ui/uPrompt.h"
#include "ui/uTreeController.h"
#include <QDir>
#include <QFile>
#include <QTextStream>
#include <QTreeWidgetItem>

namespace {

// Wraps a name in double quotes so messages show exactly where it starts and ends, including any
// spaces.
QString Quoted(const QString &A)
{
    return QLatin1Char('"') + A + QLatin1Char('"');
}

// Returns the text before the first full stop, or the whole string if there is none. For example,
// "Pump.Temp" gives "Pump" and ".x" gives an empty string, which the callers then skip.
QString ObjectPart(const QString &AName)
{
    const int dot = AName.indexOf(QLatin1Char('.'));
    return dot >= 0 ? AName.left(dot) : AName;
}

// An object's name as its variable keeps it.
QString StoredObjectName(const QString &AName)
{
    return CutUtf8(AName, 255);
}

// Separators of lists and binding lines never go into names; a full stop would make the
// "installation.tag" names of the errors tab ambiguous.
const QString kBadNameChars = QStringLiteral("Имя не может содержать символы «|» и «=».");
const QString kInstallationDot = QStringLiteral("Имя установки не может содержать точку.");

}  // namespace

// Checks the name in a fixed order: a full stop, then the characters refused by
// InstallationNameAllowed, then a clash with an existing installation. The first reason that
// applies is shown as a warning. It returns true when the name is refused, so callers simply
// return.
bool TfMain::InstallationNameRefused(const QString &AName)
{
    QString why;
    if (AName.contains(QLatin1Char('.'))) why = kInstallationDot;
    else if (!InstallationNameAllowed(AName)) why = kBadNameChars;
    else if (CurrentProject->FindInstallation(AName))
        why = QStringLiteral("Установка ") + Quoted(AName) + QStringLiteral(" уже существует.");
    if (why.isEmpty()) return false;
    ShowMessage(this, QStringLiteral("Movrix"), why, QMessageBox::Warning);
    return true;
}

// Unlike the installation check, this one does not look for duplicates. Callers check
// FindTagConfig against the installation themselves after the name has been shortened.
bool TfMain::ObjectNameRefused(const QString &AName)
{
    QString why;
    if (AName.contains(QLatin1Char('.'))) why = QStringLiteral("Имя объекта не может содержать точку.");
    else if (!ObjectNameAllowed(AName)) why = kBadNameChars;
    if (why.isEmpty()) return false;
    ShowMessage(this, QStringLiteral("Movrix"), why, QMessageBox::Critical);
    return true;
}

// Returns null when there is no tree controller, nothing is selected, or the selected node is not
// an installation.
TInstallation *TfMain::SelectedInstallation() const
{
    QTreeWidgetItem *node = TreeCtrl ? TreeCtrl->SelectedNode() : nullptr;
    return node ? TTreeController::NodeInstallation(node) : nullptr;
}

// A node counts as an object only when its parent node maps to an installation. AInstallation is
// written only when an object is returned, so callers set it to null first.
TTagConfig *TfMain::SelectedObject(TInstallation **AInstallation) const
{
    QTreeWidgetItem *node = TreeCtrl ? TreeCtrl->SelectedNode() : nullptr;
    TTagConfig *tag = node ? TTreeController::NodeTagConfig(node) : nullptr;
    if (!tag) return nullptr;
    TInstallation *inst = node->parent() ? TTreeController::NodeInstallation(node->parent()) : nullptr;
    if (!inst) return nullptr;
    if (AInstallation) *AInstallation = inst;
    return tag;
}

// A missing tags.txt gives an empty list, but a file that exists and cannot be opened throws
// EProjectFileError. Only lines with '=' are used, and each gives the object part of the trimmed
// text after the first '='. For example, "T1 = Boiler.Temp" yields "Boiler". Duplicates are kept
// here and removed by the collector.
QStringList TfMain::TagsFileObjects() const
{
    QStringList result;
    QFile f(QDir(AppDir).filePath(QStringLiteral("tags.txt")));
    if (!f.exists()) return result;
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        throw EProjectFileError(QStringLiteral("Не удалось прочитать tags.txt: ") + f.errorString());
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        const QString name = ObjectPart(line.mid(eq + 1).trimmed());
        if (!name.isEmpty()) result << name;
    }
    return result;
}

// Appends candidates from tags.txt, then the series index, then the loaded view series, in that
// order. A name is skipped if it is empty, already in AList in any letter case, or already an
// object of AInst. Errors from TagsFileObjects pass straight to the caller.
void TfMain::CollectObjectCandidates(const TInstallation *AInst, QStringList &AList) const
{
    auto add = [&](const QString &AName) {
        if (AName.isEmpty()) return;
        for (const QString &have : AList)
            if (QString::compare(have, AName, Qt::CaseInsensitive) == 0) return;
        if (AInst && AInst->FindTagConfig(AName)) return;
        AList << AName;
    };
    for (const QString &n : TagsFileObjects()) add(n);
    for (const QString &n : Acq.SeriesIndex.Names()) add(ObjectPart(n));
    for (const TLoadedSeries &s : View.Series) add(ObjectPart(s.Name));
}

void TfMain::AddInstallation()
{
    QStringList names;
    // The existing installation names are offered as choices. Picking one unchanged is refused
    // later as a duplicate.
    for (const auto &inst : CurrentProject->Installations) names << inst->Name;
    QString name;
    // A false result means the dialog was cancelled, so nothing changes.
    if (!Dialogs.ComboInput(this, QStringLiteral("Новая установка"), QStringLiteral("Имя установки:"), &names, name))
        return;
    if (InstallationNameRefused(name)) return;
    CurrentProject->NewInstallation(name);
    TreeCtrl->RebuildTree();
    LogInfo(QStringLiteral("Добавлена установка: ") + name);
}

void TfMain::RenameInstallation()
{
    TInstallation *inst = SelectedInstallation();
    if (!inst) return;
    const QString name =
        CleanTypedText(AskInputText(this, QStringLiteral("Переименовать"), QStringLiteral("Новое имя:"), inst->Name));
    // An empty or unchanged name is treated as a cancel, without any message.
    if (name.isEmpty() || name == inst->Name) return;
    if (InstallationNameRefused(name)) return;
    inst->Name = name;
    TreeCtrl->RebuildTree();
}

void TfMain::DeleteInstallation()
{
    TInstallation *inst = SelectedInstallation();
    if (!inst) return;
    if (AskQuestion(this, QStringLiteral("Movrix"),
                    QStringLiteral("Удалить установку ") + Quoted(inst->Name) + QStringLiteral(" со всеми тегами?"))
        != QMessageBox::Yes)
        return;
    // By the object, not by name: two installations may differ only in letter case.
    auto &list = CurrentProject->Installations;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->get() == inst) {
            // The loop breaks immediately because erase invalidates the iterator.
            list.erase(it);
            break;
        }
    TreeCtrl->RebuildTree();
}

void TfMain::AddObject()
{
    TInstallation *inst = SelectedInstallation();
    if (!inst) return;
    ProbePoll();
    QStringList candidates;
    CollectObjectCandidates(inst, candidates);
    QString name;
    if (!Dialogs.ComboInput(this, QStringLiteral("Новый объект"), QStringLiteral("Имя объекта:"), &candidates, name))
        return;
    // Checked as it will be stored, so a long name cannot slip past an existing one.
    name = StoredObjectName(name);
    // The refusal check runs on the shortened name, so the characters that are tested are the ones
    // that will be kept.
    if (ObjectNameRefused(name)) return;
    if (inst->FindTagConfig(name)) {
        ShowMessage(this, QStringLiteral("Movrix"),
                    QStringLiteral("Объект ") + Quoted(name) + QStringLiteral(" уже существует в этой установке."));
        return;
    }
    TTagConfig *tag = inst->AddTagConfig(name);
    // If no object could be added, the tree is not rebuilt and nothing is logged.
    if (!tag) return;
    // The object stays also when its attributes are not confirmed.
    Dialogs.EditTagAttributes(this, tag);
    TreeCtrl->RebuildTree();
    LogInfo(QStringLiteral("Добавлен объект: ") + name);
}

void TfMain::EditObjectAttributes()
{
    if (TTagConfig *tag = SelectedObject()) Dialogs.EditTagAttributes(this, tag);
}

void TfMain::RenameObject()
{
    TInstallation *inst = nullptr;
    TTagConfig *tag = SelectedObject(&inst);
    if (!tag) return;
    // The current name comes from the object's variable, which is where the rename is also
    // applied.
    const QString old = tag->Variable->name();
    const QString name = StoredObjectName(
        CleanTypedText(AskInputText(this, QStringLiteral("Переименовать объект"), QStringLiteral("Новое имя:"), old)));
    if (name.isEmpty() || name == old) return;
    if (ObjectNameRefused(name)) return;
    // This duplicate check uses the shortened name that would actually be set.
    if (inst->FindTagConfig(name)) {
        ShowMessage(this, QStringLiteral("Movrix"),
                    QStringLiteral("Объект с именем ") + Quoted(name) + QStringLiteral(" в этой установке уже есть."),
                    QMessageBox::Critical);
        return;
    }
    if (AskQuestion(this, QStringLiteral("Movrix"),
                    QStringLiteral("Переименовать ") + Quoted(old) + QStringLiteral(" в ") + Quoted(name) +
                        QStringLiteral("?\nУже записанные в базу данные останутся под прежним именем."))
        != QMessageBox::Yes)
        return;
    // Only the variable's name changes. The confirmation text has already warned that data written
    // earlier stays under the old name.
    tag->Variable->SetName(name);
    TreeCtrl->RebuildTree();
    LogInfo(QStringLiteral("Объект переименован: ") + old + QStringLiteral(" → ") + name);
}

void TfMain::DeleteObject()
{
    TInstallation *inst = nullptr;
    TTagConfig *tag = SelectedObject(&inst);
    if (!tag) return;
    if (AskQuestion(this, QStringLiteral("Movrix"),
                    QStringLiteral("Удалить объект ") + Quoted(tag->Variable->name()) + QStringLiteral("?"))
        != QMessageBox::Yes)
        return;
    // Matches by the object's address, like the installation delete. The loop breaks right after
    // erase because the iterator is no longer valid.
    auto &list = inst->TagConfigs;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->get() == tag) {
            list.erase(it);
            break;
        }
    TreeCtrl->RebuildTree();
}
