#pragma once
// Every message box and file dialog of the program goes through here, so that tests can
// answer them without a modal loop (SetPromptHandler).
#include <QMessageBox>
#include <QString>
#include <functional>

struct TPromptRequest {
    enum TKind { pkMessage, pkOpenFile, pkSaveFile, pkInputText };
    TKind Kind = pkMessage;
    QWidget *Parent = nullptr;
    QString Title;
    QString Text;                 // message text, or the dialog's start directory/file name
    QString Filter;               // file dialogs
    QString Value;                // text input: the pre-filled text
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons Buttons = QMessageBox::Ok;
    QMessageBox::StandardButton DefaultButton = QMessageBox::NoButton;
};

struct TPromptAnswer {
    QMessageBox::StandardButton Button = QMessageBox::Cancel;
    QString FileName;             // empty: the dialog was cancelled
    QString Value;                // text input: what was typed (Button Ok), else ignored
};

using TPromptHandler = std::function<TPromptAnswer(const TPromptRequest &)>;

class QFileDialog;

// Makes a file dialog safe beside an open history file: nothing it lists is opened (in this
// process, closing any descriptor of that file would drop its connection's locks, and another
// process could then remove its journal). The program's own file dialogs use it.
void PrepareFileDialog(QFileDialog &ADialog);

// Replaces the real dialogs (tests); an empty handler returns to them.
void SetPromptHandler(TPromptHandler AHandler);

QMessageBox::StandardButton AskQuestion(QWidget *AParent, const QString &ATitle, const QString &AText,
                                        QMessageBox::StandardButtons AButtons = QMessageBox::Yes | QMessageBox::No,
                                        QMessageBox::StandardButton ADefault = QMessageBox::NoButton);
// A question before something is destroyed: a warning box with Yes and No.
QMessageBox::StandardButton AskWarningQuestion(QWidget *AParent, const QString &ATitle, const QString &AText);
void ShowMessage(QWidget *AParent, const QString &ATitle, const QString &AText,
                 QMessageBox::Icon AIcon = QMessageBox::Information);
// The file dialogs start in the last folder the user chose in the dialog of that title (this
// run), else in the folder of the open project's file, else in the user's documents folder: a
// bare or empty AStart is put into that folder, a full path is kept as it is.
QString AskOpenFileName(QWidget *AParent, const QString &ATitle, const QString &AStart, const QString &AFilter);
// A one-line text input pre-filled with ADefault; cancelling gives ADefault back. Control
// characters of the answer are dropped (see DropControlChars).
QString AskInputText(QWidget *AParent, const QString &ATitle, const QString &APrompt, const QString &ADefault);
QString AskSaveFileName(QWidget *AParent, const QString &ATitle, const QString &AStart, const QString &AFilter);

// The open project's file (empty for a new project), asked when a file dialog opens; an empty
// function means no project.
void SetProjectFileSource(std::function<QString()> ASource);
// The folder the file dialog of ATitle starts in now, as above.
QString FileDialogFolder(const QString &ATitle);
// Forgets the folders chosen so far (tests).
void ForgetFileDialogFolders();
