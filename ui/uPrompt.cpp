#include "ui/uPrompt.h"
#include "model/uTextUtils.h"
#include <QFileDialog>
#include <QInputDialog>

namespace {
TPromptHandler g_handler;

TPromptAnswer Run(const TPromptRequest &R)
{
    if (g_handler) return g_handler(R);
    TPromptAnswer a;
    switch (R.Kind) {
    case TPromptRequest::pkMessage: {
        QMessageBox box(R.Icon, R.Title, R.Text, R.Buttons, R.Parent);
        if (R.DefaultButton != QMessageBox::NoButton) box.setDefaultButton(R.DefaultButton);
        a.Button = static_cast<QMessageBox::StandardButton>(box.exec());
        break;
    }
    case TPromptRequest::pkOpenFile:
        a.FileName = QFileDialog::getOpenFileName(R.Parent, R.Title, R.Text, R.Filter);
        break;
    case TPromptRequest::pkSaveFile:
        a.FileName = QFileDialog::getSaveFileName(R.Parent, R.Title, R.Text, R.Filter);
        break;
    case TPromptRequest::pkInputText: {
        bool ok = false;
        a.Value = QInputDialog::getText(R.Parent, R.Title, R.Text, QLineEdit::Normal, R.Value, &ok);
        a.Button = ok ? QMessageBox::Ok : QMessageBox::Cancel;
        break;
    }
    }
    return a;
}
} // namespace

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

static QString AskFile(TPromptRequest::TKind AKind, QWidget *AParent, const QString &ATitle,
                       const QString &AStart, const QString &AFilter)
{
    TPromptRequest r;
    r.Kind = AKind;
    r.Parent = AParent;
    r.Title = ATitle;
    r.Text = AStart;
    r.Filter = AFilter;
    return Run(r).FileName;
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
    const TPromptAnswer a = Run(r);
    // Names typed here go into the project file, which cannot hold control characters.
    return a.Button == QMessageBox::Ok ? DropControlChars(a.Value) : ADefault;
}
