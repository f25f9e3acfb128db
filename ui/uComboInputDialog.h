#pragma once
// Asks for one name in an editable drop-down list: pick an offered name or type a new one.
#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QPushButton;

class TComboInputDialog : public QDialog {
    Q_OBJECT
public:
    // AItems may be nullptr (nothing offered).
    TComboInputDialog(QWidget *AOwner, const QString &ACaption, const QString &APrompt,
                      const QStringList *AItems, const QString &AValue);

    // What "OK" hands back: the trimmed text, and whether it is not empty.
    bool ReadBack(QString &AValue) const;

    QLabel *PromptLabel = nullptr;
    QComboBox *Combo = nullptr;
    QPushButton *OkButton = nullptr;
    QPushButton *CancelButton = nullptr;
};

// True on "OK" with a non-empty trimmed answer in AValue; on "OK" with a blank answer AValue
// becomes empty and the result is false; on "Отмена" AValue is untouched.
bool ComboInputQuery(QWidget *AOwner, const QString &ACaption, const QString &APrompt,
                     const QStringList *AItems, QString &AValue);
