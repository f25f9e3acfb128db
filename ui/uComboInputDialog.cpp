/*
 * Builds a fixed-size dialog with a prompt, an editable combo box filled from an optional list,
 * and OK and Отмена buttons. ComboInputQuery runs it modally and, only on OK, reads the cleaned
 * text back through ReadBack.
 */
#include "ui/uComboInputDialog.h"
#include "model/uTextUtils.h"
#include "ui/uDialogUtils.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

TComboInputDialog::TComboInputDialog(QWidget *AOwner, const QString &ACaption, const QString &APrompt,
                                     const QStringList *AItems, const QString &AValue)
    : QDialog(AOwner)
{
    setWindowTitle(ACaption);
    // The wanted 360 by 140 shrinks only on a small screen, keeping 40 pixels of its height free.
    const QSize size = FitToScreen(AOwner, QSize(360, 140), 40);
    const int w = size.width();
    const int h = size.height();

    PromptLabel = new QLabel(APrompt, this);
    PromptLabel->setGeometry(12, 12, 330, 18);
    Combo = new QComboBox(this);
    Combo->setEditable(true);
    // The list offers names; typing one must not add it to the list.
    Combo->setInsertPolicy(QComboBox::NoInsert);
    // No inline completion: it fills "Boil" out to "Boiler1" and swallows the Enter that
    // should confirm what was typed. The list still offers the names.
    Combo->setCompleter(nullptr);
    Combo->setGeometry(12, 36, 330, 26);
    if (AItems) Combo->addItems(*AItems);
    Combo->setEditText(AValue);
    PromptLabel->setBuddy(Combo);

    // The button strip is the bottom 44 pixels of the fitted height, so the buttons stay visible
    // when the dialog shrinks; at the full 140 they sit at y 104.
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
    // Text that is empty after cleaning counts as no answer, so OK on a blank entry empties AValue
    // and yields false.
    AValue = CleanTypedText(Combo->currentText());
    return !AValue.isEmpty();
}

bool ComboInputQuery(QWidget *AOwner, const QString &ACaption, const QString &APrompt,
                     const QStringList *AItems, QString &AValue)
{
    TComboInputDialog dlg(AOwner, ACaption, APrompt, AItems, AValue);
    // On Отмена or Esc the caller's AValue is left as it was.
    if (dlg.exec() != QDialog::Accepted) return false;
    return dlg.ReadBack(AValue);
}
