#include "ui/uComboInputDialog.h"
#include "model/uTextUtils.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

TComboInputDialog::TComboInputDialog(QWidget *AOwner, const QString &ACaption, const QString &APrompt,
                                     const QStringList *AItems, const QString &AValue)
    : QDialog(AOwner)
{
    setWindowTitle(ACaption);
    QScreen *scr = AOwner ? AOwner->screen() : QGuiApplication::primaryScreen();
    const QRect area = scr ? scr->availableGeometry() : QRect(0, 0, 1024, 768);
    const int w = std::min(360, area.width() - 40);
    const int h = std::min(140, area.height() - 40);

    PromptLabel = new QLabel(APrompt, this);
    PromptLabel->setGeometry(12, 12, 330, 18);
    Combo = new QComboBox(this);
    Combo->setEditable(true);
    // The list offers names; typing one must not add it to the list.
    Combo->setInsertPolicy(QComboBox::NoInsert);
    Combo->setGeometry(12, 36, 330, 26);
    if (AItems) Combo->addItems(*AItems);
    Combo->setEditText(AValue);
    PromptLabel->setBuddy(Combo);

    const int stripTop = h - 44;
    OkButton = new QPushButton(QStringLiteral("OK"), this);
    OkButton->setGeometry(178, stripTop + 8, 80, 28);
    OkButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Отмена"), this);
    CancelButton->setGeometry(264, stripTop + 8, 80, 28);
    CancelButton->setAutoDefault(false);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    setFixedSize(w, h);
    Combo->setFocus();
}

bool TComboInputDialog::ReadBack(QString &AValue) const
{
    AValue = TrimCtl(Combo->currentText());
    return !AValue.isEmpty();
}

bool ComboInputQuery(QWidget *AOwner, const QString &ACaption, const QString &APrompt,
                     const QStringList *AItems, QString &AValue)
{
    TComboInputDialog dlg(AOwner, ACaption, APrompt, AItems, AValue);
    if (dlg.exec() != QDialog::Accepted) return false;
    return dlg.ReadBack(AValue);
}
