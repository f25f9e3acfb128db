/*
 * Routes every message box, file dialog and text input through Run, which hands the request to the
 * test handler when one is set and otherwise shows the real Qt dialog. The public functions only
 * fill a TPromptRequest and read back the answer field that their kind sets: Button for messages
 * and text input, FileName for file dialogs. File dialogs start in a folder chosen per dialog
 * title: the last folder picked there, then the project file's folder, then documents, then home.
 * A successful pick updates that memory. PrepareFileDialog forces Qt's own dialog, with an icon
 * provider that judges files by name alone.
 */
#include "ui/uPrompt.h"
#include "model/uTextUtils.h"
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QFileIconProvider>
#include <QIcon>
#include <QInputDialog>
#include <QMimeDatabase>
#include <QStandardPaths>

namespace {
// While set, Run returns this handler's answer unchanged and shows no dialog, for every kind of
// request.
TPromptHandler g_handler;
// Asked anew each time FileDialogFolder runs, so it follows whichever project is open at that
// moment.
std::function<QString()> g_projectFile;
// Written only by AskFile, and only when a file was returned, so a cancelled dialog keeps the
// earlier folder. Dialogs that share a title share a folder.
QHash<QString, QString> g_chosenFolders;   // by dialog title

// Icons and type texts from the file name alone: guessing a type from the content opens the
// file and closes it again. The folder and file icons are the style's own: a desktop without
// an icon theme has no other, and the dialog's side bar scales whatever it is given.
class TNameOnlyIconProvider : public QFileIconProvider {
public:
    using QFileIconProvider::icon;
    // Directories get the style's folder icon. For a file, the MIME type matched by extension
    // alone gives a specific and then a generic theme icon name, tried in that order. When the
    // theme has neither, the style's file icon is used.
    QIcon icon(const QFileInfo &AInfo) const override
    {
        if (AInfo.isDir()) return icon(Folder);
        const QMimeType m = FMimes.mimeTypeForFile(AInfo.fileName(), QMimeDatabase::MatchExtension);
        for (const QString &name : {m.iconName(), m.genericIconName()}) {
            const QIcon i = QIcon::fromTheme(name);
            if (!i.isNull()) return i;
        }
        return icon(File);
    }
    QString type(const QFileInfo &AInfo) const override
    {
        // Anything that is not a plain file keeps the base provider's type text. A file's text is
        // the comment of the type matched by its extension, so no file is opened to find it.
        if (!AInfo.isFile()) return QAbstractFileIconProvider::type(AInfo);
        return FMimes.mimeTypeForFile(AInfo.fileName(), QMimeDatabase::MatchExtension).comment();
    }

private:
    QMimeDatabase FMimes;
};

QString RunFileDialog(const TPromptRequest &R, bool ASave)
{
    QFileDialog dlg(R.Parent, R.Title, R.Text, R.Filter);
    PrepareFileDialog(dlg);
    dlg.setAcceptMode(ASave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Open mode accepts only a file that exists; save mode accepts any name, including a new one.
    dlg.setFileMode(ASave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // An empty string is how TPromptAnswer marks a cancelled dialog, so a rejected dialog and an
    // empty selection give the same answer.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return QString();
    return dlg.selectedFiles().constFirst();
}

TPromptAnswer Run(const TPromptRequest &R)
{
    if (g_handler) return g_handler(R);
    // The defaults are Button Cancel and an empty FileName, so the file kinds always answer Cancel
    // in Button.
    TPromptAnswer a;
    switch (R.Kind) {
    case TPromptRequest::pkMessage: {
        QMessageBox box(R.Icon, R.Title, R.Text, R.Buttons, R.Parent);
        if (R.DefaultButton != QMessageBox::NoButton) box.setDefaultButton(R.DefaultButton);
        // exec returns the value of the standard button that closed the box.
        a.Button = static_cast<QMessageBox::StandardButton>(box.exec());
        break;
    }
    case TPromptRequest::pkOpenFile:
        a.FileName = RunFileDialog(R, false);
        break;
    case TPromptRequest::pkSaveFile:
        a.FileName = RunFileDialog(R, true);
        break;
    case TPromptRequest::pkInputText: {
        bool ok = false;
        a.Value = QInputDialog::getText(R.Parent, R.Title, R.Text, QLineEdit::Normal, R.Value, &ok);
        // A cancelled input reports Cancel, and AskInputText then returns its default in place of
        // the typed text.
        a.Button = ok ? QMessageBox::Ok : QMessageBox::Cancel;
        break;
    }
    }
    return a;
}
} // namespace

void PrepareFileDialog(QFileDialog &ADialog)
{
    // A single static instance serves every dialog; setIconProvider takes only a pointer, so the
    // provider has to outlive each dialog.
    static TNameOnlyIconProvider provider;
    // A desktop's own dialog may look into the files it lists; this one does not.
    ADialog.setOption(QFileDialog::DontUseNativeDialog, true);
    ADialog.setIconProvider(&provider);
}

void SetPromptHandler(TPromptHandler AHandler) { g_handler = std::move(AHandler); }

QMessageBox::StandardButton AskQuestion(QWidget *AParent, const QString &ATitle, const QString &AText,
                                        QMessageBox::StandardButtons AButtons, QMessageBox::StandardButton ADefault)
{
    TPromptRequest r;
    r.Parent = AParent;
    r.Title = ATitle;
    r.Text = AText;
    r.Icon = QMessageBox::Question;
    r.Buttons = AButtons;
    r.DefaultButton = ADefault;
    return Run(r).Button;
}

QMessageBox::StandardButton AskWarningQuestion(QWidget *AParent, const QString &ATitle, const QString &AText)
{
    TPromptRequest r;
    r.Parent = AParent;
    r.Title = ATitle;
    r.Text = AText;
    r.Icon = QMessageBox::Warning;
    r.Buttons = QMessageBox::Yes | QMessageBox::No;
    return Run(r).Button;
}

void ShowMessage(QWidget *AParent, const QString &ATitle, const QString &AText, QMessageBox::Icon AIcon)
{
    TPromptRequest r;
    r.Parent = AParent;
    r.Title = ATitle;
    r.Text = AText;
    r.Icon = AIcon;
    Run(r);
}

void SetProjectFileSource(std::function<QString()> ASource) { g_projectFile = std::move(ASource); }

void ForgetFileDialogFolders() { g_chosenFolders.clear(); }

QString FileDialogFolder(const QString &ATitle)
{
    // Otherwise a dialog opens in the folder the program was started from.
    const QString chosen = g_chosenFolders.value(ATitle);
    // Each candidate is checked for existence, so a folder deleted since it was chosen falls
    // through to the next one.
    if (!chosen.isEmpty() && QDir(chosen).exists()) return chosen;
    const QString project = g_projectFile ? g_projectFile() : QString();
    if (!project.isEmpty()) {
        const QString folder = QFileInfo(project).absolutePath();
        if (QDir(folder).exists()) return folder;
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir(documents).exists()) return documents;
    return QDir::homePath();
}

static QString AskFile(TPromptRequest::TKind AKind, QWidget *AParent, const QString &ATitle,
                       const QString &AStart, const QString &AFilter)
{
    TPromptRequest r;
    r.Kind = AKind;
    r.Parent = AParent;
    r.Title = ATitle;
    const QString folder = FileDialogFolder(ATitle);
    // A full path is kept as it is; an empty AStart becomes the folder; a bare name is joined to
    // it. For example, AStart "a.csv" with folder "/home/u/Documents" gives
    // "/home/u/Documents/a.csv".
    r.Text = QFileInfo(AStart).isAbsolute() ? AStart : AStart.isEmpty() ? folder : QDir(folder).filePath(AStart);
    r.Filter = AFilter;
    const QString file = Run(r).FileName;
    // The folder of the returned file is remembered under this title, so the next dialog with this
    // title starts there.
    if (!file.isEmpty()) g_chosenFolders.insert(ATitle, QFileInfo(file).absolutePath());
    return file;
}

QString AskOpenFileName(QWidget *AParent, const QString &ATitle, const QString &AStart, const QString &AFilter)
{
    return AskFile(TPromptRequest::pkOpenFile, AParent, ATitle, AStart, AFilter);
}

QString AskSaveFileName(QWidget *AParent, const QString &ATitle, const QString &AStart, const QString &AFilter)
{
    return AskFile(TPromptRequest::pkSaveFile, AParent, ATitle, AStart, AFilter);
}

QString AskInputText(QWidget *AParent, const QString &ATitle, const QString &APrompt, const QString &ADefault)
{
    TPromptRequest r;
    r.Kind = TPromptRequest::pkInputText;
    r.Parent = AParent;
    r.Title = ATitle;
    r.Text = APrompt;
    r.Value = ADefault;
    // Whether the handler or the real dialog answers, only Ok gives the typed text back.
    const TPromptAnswer a = Run(r);
    // Names typed here go into the project file, which cannot hold control characters.
    return a.Button == QMessageBox::Ok ? DropControlChars(a.Value) : ADefault;
}
