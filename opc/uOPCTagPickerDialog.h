#pragma once
// The tag picker: ticks, among the item ids a browse of the server found, those to poll.
#include <QDialog>
#include <QStringList>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

class TTagPickerForm : public QDialog {
public:
    explicit TTagPickerForm(QWidget *AOwner);

    void Load(const QStringList &AAvailable, const QStringList &ASelected);
    void ApplyFilter(const QString &AFilter);
    void TickVisible();
    void UntickVisible();
    // The ticked item ids, also those hidden by the filter, in sorted order.
    QStringList Ticked() const { return TickedItems; }

    QListWidget *CheckList = nullptr;
    QLabel *CountLabel = nullptr;
    QLineEdit *FilterEdit = nullptr;
    QStringList AllItems;
    QStringList TickedItems;   // kept sorted, no duplicates (case ignored)

private:
    void CheckListItemChanged(QListWidgetItem *AItem);
    void SyncTicksFromRows();
    void UpdateCount();
    bool IsTicked(const QString &AItemID) const;
    void AddTicked(const QString &AItemID);
    void RemoveTicked(const QString &AItemID);
    bool Filling = false;   // rows are being (re)built: tick changes are the code's, not the user's
};

// Replaces ASelected with the ticked item ids and returns true on "Применить".
bool ShowTagPicker(QWidget *AOwner, const QStringList &AAvailable, QStringList &ASelected);
