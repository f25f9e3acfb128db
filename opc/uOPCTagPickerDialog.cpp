/*
 * Shows the server's item ids as a checkable list and lets the user choose which to keep. Load
 * takes the available ids and the preselected ones. The ticks live in TickedItems, a sorted set
 * under CompareItemIDs kept apart from the list rows, so a filter that hides rows does not lose
 * their ticks. ApplyFilter rebuilds the rows from AllItems on every filter change. The Filling
 * flag keeps check changes made by code from being read back as user edits. ShowTagPicker runs the
 * dialog modally and writes the ticks back only on Apply.
 */
#include "opc/uOPCTagPickerDialog.h"
#include "model/uTextUtils.h"
#include "ui/uDialogUtils.h"
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Item ids compare without regard to case under the system's locale.
int CompareItemIDs(const QString &A, const QString &B)
{
    // Ids that differ only in case count as one id, so the tick set holds one spelling of each.
    if (QString::compare(A, B, Qt::CaseInsensitive) == 0) return 0;
    const int c = QString::localeAwareCompare(A.toLower(), B.toLower());
    if (c != 0) return c;
    // The locale order may call two different lowercased strings equal; this tie-break keeps the
    // order strict, which the lower_bound searches below rely on.
    return QString::compare(A, B, Qt::CaseInsensitive);
}

} // namespace

TTagPickerForm::TTagPickerForm(QWidget *AOwner) : QDialog(AOwner)
{
    setWindowTitle(QStringLiteral("Теги на OPC-сервере"));
    setSizeGripEnabled(true);
    resize(FitToScreen(AOwner, QSize(460, 560)));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QWidget *top = FixedHeightPanel(this, 78);
    auto *intro = new QLabel(QStringLiteral("Выберите теги, которые нужно опрашивать и писать в БД:"), top);
    intro->setGeometry(8, 8, 444, 18);
    auto *filterLabel = new QLabel(QStringLiteral("Фильтр:"), top);
    filterLabel->setGeometry(8, 36, 50, 20);
    FilterEdit = new QLineEdit(top);
    FilterEdit->setGeometry(64, 33, 380, 24);
    FilterEdit->setPlaceholderText(QStringLiteral("начните вводить часть имени..."));
    // The text is trimmed first, so leading or trailing spaces do not hide rows.
    connect(FilterEdit, &QLineEdit::textChanged, this, [this](const QString &AText) { ApplyFilter(AText.trimmed()); });
    layout->addWidget(top);

    QWidget *tools = FixedHeightPanel(this, 36);
    auto *tickButton = new QPushButton(QStringLiteral("Отметить видимые"), tools);
    tickButton->setGeometry(8, 4, 130, 26);
    tickButton->setAutoDefault(false);
    connect(tickButton, &QPushButton::clicked, this, [this] { TickVisible(); });
    auto *untickButton = new QPushButton(QStringLiteral("Снять видимые"), tools);
    untickButton->setGeometry(144, 4, 130, 26);
    untickButton->setAutoDefault(false);
    connect(untickButton, &QPushButton::clicked, this, [this] { UntickVisible(); });
    CountLabel = new QLabel(tools);
    CountLabel->setGeometry(280, 10, 172, 18);
    CountLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(tools);

    CheckList = new QListWidget(this);
    connect(CheckList, &QListWidget::itemChanged, this, [this](QListWidgetItem *AItem) { CheckListItemChanged(AItem); });
    layout->addWidget(CheckList, 1);

    QWidget *bottom = FixedHeightPanel(this, 48);
    auto *applyButton = new QPushButton(QStringLiteral("Применить"), bottom);
    applyButton->setGeometry(238, 10, 106, 30);
    applyButton->setDefault(true);
    connect(applyButton, &QPushButton::clicked, this, &QDialog::accept);
    auto *cancelButton = new QPushButton(QStringLiteral("Отмена"), bottom);
    cancelButton->setGeometry(352, 10, 96, 30);
    cancelButton->setAutoDefault(false);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(bottom);
    // Nothing is loaded yet, so the label reads 0 of 0 until Load runs.
    UpdateCount();
}

bool TTagPickerForm::IsTicked(const QString &AItemID) const
{
    // The binary search needs TickedItems sorted by CompareItemIDs, and AddTicked keeps it that
    // way.
    const auto it = std::lower_bound(TickedItems.begin(), TickedItems.end(), AItemID,
                                     [](const QString &A, const QString &B) { return CompareItemIDs(A, B) < 0; });
    return it != TickedItems.end() && CompareItemIDs(*it, AItemID) == 0;
}

void TTagPickerForm::AddTicked(const QString &AItemID)
{
    const auto it = std::lower_bound(TickedItems.begin(), TickedItems.end(), AItemID,
                                     [](const QString &A, const QString &B) { return CompareItemIDs(A, B) < 0; });
    // An id already ticked is not inserted again, so TickVisible can call this for rows that are
    // already ticked.
    if (it != TickedItems.end() && CompareItemIDs(*it, AItemID) == 0) return;
    TickedItems.insert(it, AItemID);
}

void TTagPickerForm::RemoveTicked(const QString &AItemID)
{
    const auto it = std::lower_bound(TickedItems.begin(), TickedItems.end(), AItemID,
                                     [](const QString &A, const QString &B) { return CompareItemIDs(A, B) < 0; });
    if (it != TickedItems.end() && CompareItemIDs(*it, AItemID) == 0) TickedItems.erase(it);
}

void TTagPickerForm::Load(const QStringList &AAvailable, const QStringList &ASelected)
{
    AllItems = AAvailable;
    TickedItems.clear();
    // Each selected id is matched to the available id that equals it regardless of case, and the
    // available spelling is kept. A selected id the server does not list is dropped. For example,
    // selected "tank1.level" with available "Tank1.Level" ticks "Tank1.Level".
    if (!ASelected.isEmpty()) {
        for (const QString &id : ASelected)
            for (const QString &a : AllItems)
                if (CompareItemIDs(a, id) == 0) {
                    AddTicked(a);
                    break;
                }
    } else {
        // An empty selection ticks every available id.
        for (const QString &a : AllItems) AddTicked(a);
    }
    // The blocker stops clearing the field from running ApplyFilter a second time through
    // textChanged.
    const QSignalBlocker block(FilterEdit);
    FilterEdit->clear();
    ApplyFilter(QString());
}

void TTagPickerForm::ApplyFilter(const QString &AFilter)
{
    // Both the filter and each id go through LatinLower and are matched as a substring; an empty
    // filter shows every id.
    const QString f = LatinLower(AFilter);
    // This stops the itemChanged signals raised by setCheckState below from being taken as user
    // edits.
    Filling = true;
    CheckList->setUpdatesEnabled(false);
    CheckList->clear();
    for (const QString &id : AllItems) {
        if (!f.isEmpty() && !LatinLower(id).contains(f)) continue;
        auto *row = new QListWidgetItem(id, CheckList);
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // Each row's check comes from TickedItems, so ticks on ids hidden by an earlier filter
        // come back when they show again.
        row->setCheckState(IsTicked(id) ? Qt::Checked : Qt::Unchecked);
    }
    CheckList->setUpdatesEnabled(true);
    Filling = false;
    UpdateCount();
}

void TTagPickerForm::TickVisible()
{
    Filling = true;
    // Only visible rows change; ticks of hidden ids stay as they were.
    for (int i = 0; i < CheckList->count(); ++i) {
        CheckList->item(i)->setCheckState(Qt::Checked);
        AddTicked(CheckList->item(i)->text());
    }
    Filling = false;
    UpdateCount();
}

void TTagPickerForm::UntickVisible()
{
    Filling = true;
    for (int i = 0; i < CheckList->count(); ++i) {
        CheckList->item(i)->setCheckState(Qt::Unchecked);
        RemoveTicked(CheckList->item(i)->text());
    }
    Filling = false;
    UpdateCount();
}

void TTagPickerForm::CheckListItemChanged(QListWidgetItem *)
{
    if (Filling) return;
    // A user change resyncs every visible row with TickedItems, not only the changed one; hidden
    // ids are left alone.
    SyncTicksFromRows();
    UpdateCount();
}

void TTagPickerForm::SyncTicksFromRows()
{
    for (int i = 0; i < CheckList->count(); ++i) {
        const QListWidgetItem *row = CheckList->item(i);
        if (row->checkState() == Qt::Checked) AddTicked(row->text());
        else RemoveTicked(row->text());
    }
}

void TTagPickerForm::UpdateCount()
{
    // The count includes ticked ids that the filter hides, e.g. "Отмечено: 3 из 10" while only one
    // row is shown.
    CountLabel->setText(FormatC("Отмечено: %d из %d", int(TickedItems.size()), int(AllItems.size())));
}

bool ShowTagPicker(QWidget *AOwner, const QStringList &AAvailable, QStringList &ASelected)
{
    TTagPickerForm form(AOwner);
    form.Load(AAvailable, ASelected);
    // On cancel ASelected is left untouched.
    if (form.exec() != QDialog::Accepted) return false;
    ASelected = form.Ticked();
    return true;
}
