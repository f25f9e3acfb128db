/*
 * Asks the user to type OPC item IDs by hand. RunManualItemIDsDialog empties the caller's list,
 * shows the dialog modally, and only on OK fills the list with the memo's text as split by
 * SplitManualItemIDs.
 */
#include "opc/uManualItemIDsDialog.h"
#include "opc/uOPCBindings.h"
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

// The layout is fixed-size with absolute geometry. Every widget is parented to the dialog, so they
// are deleted along with it.
TManualItemIDsDialog::TManualItemIDsDialog(QWidget *AOwner) : QDialog(AOwner)
{
    setWindowTitle(QStringLiteral("Теги OPC вручную"));
    setFixedSize(460, 340);
    auto *label = new QLabel(
        QStringLiteral("Автоматический список тегов недоступен (ни BROWSE, ни проект не дали ни одного тега).\n"
                       "Введи Item ID — по одному в строке, либо через запятую/точку с запятой, можно вставить сразу список:"),
        this);
    label->setWordWrap(true);
    label->setGeometry(8, 8, 444, 48);
    Memo = new QPlainTextEdit(this);
    Memo->setGeometry(8, 60, 444, 232);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(284, 300, 80, 28);
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setGeometry(372, 300, 80, 28);
    QObject::connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QStringList TManualItemIDsDialog::ItemIDs() const { return SplitManualItemIDs(Memo->toPlainText()); }

bool RunManualItemIDsDialog(QWidget *AOwner, QStringList &AList)
{
    // Emptied first, so a cancelled dialog returns false with an empty list.
    AList.clear();
    TManualItemIDsDialog dlg(AOwner);
    if (dlg.exec() != QDialog::Accepted) return false;
    // An accepted dialog returns true even when the split yields no IDs.
    AList = dlg.ItemIDs();
    return true;
}
