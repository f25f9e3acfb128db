#pragma once
// The "Теги OPC вручную" dialog: item ids typed by hand when neither a browse nor the
// project gives any.
#include <QDialog>
#include <QStringList>

class QPlainTextEdit;

class TManualItemIDsDialog : public QDialog {
public:
    explicit TManualItemIDsDialog(QWidget *AOwner);
    QStringList ItemIDs() const;
    QPlainTextEdit *Memo = nullptr;
};
// True on OK, whatever was typed.
bool RunManualItemIDsDialog(QWidget *AOwner, QStringList &AList);
