#pragma once
// The binding dialog "Определить связи OPC" (an OPC item id for each role of each object)
// and the readiness check the acquisition start runs on the project's bindings.
// The dialog never touches the project: it works on the lists it is given.
#include <QDialog>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

struct TRowInfo {
    QString Installation;
    QString Tag;
    QString Role;
    QString ItemID;   // as found in the binding lines when the dialog opened
    bool Required = false;
};
using TRowInfoArray = QVector<TRowInfo>;

// One changed row handed back to the caller; an empty ItemID removes the binding.
class TRoleMapping {
public:
    TRoleMapping(const QString &AInstallation, const QString &ATag, const QString &ARole, const QString &AItemID)
        : Installation(AInstallation), Tag(ATag), Role(ARole), ItemID(AItemID) {}
    QString Installation;
    QString Tag;
    QString Role;
    QString ItemID;
};
using TRoleMappingList = std::vector<std::unique_ptr<TRoleMapping>>;

// Picks item ids for one row; the tag picker unless a test puts its own answer here.
using TTagPickFunc = std::function<bool(QWidget *AOwner, const QStringList &AAvailable, QStringList &ASelected)>;

class TMappingForm : public QDialog {
public:
    enum TColumn { colInstallation = 0, colTag, colRole, colItemID, colStatus };

    explicit TMappingForm(QWidget *AOwner);

    void Setup(const QStringList &AInstallationTags, const QStringList &ABindingLines, const QStringList &AServerTags);
    void BuildRows(const QStringList &AInstallationTags, const QStringList &ABindingLines);
    void FillGrid();
    void ComputeRowStatuses();
    void UpdateStatuses();
    void UpdateSummary();
    void CollectChanges(TRoleMappingList *AList) const;
    // ARow counts the data rows from 0 (the header is not a row of the table).
    void ReadRowFromGrid(int ARow);
    void SetItemID(int ARow, const QString &AItemID);   // as an edit of the cell would
    void PickButtonClick();
    void ClearButtonClick();
    void FilterChange();

    QTableWidget *Grid = nullptr;
    TRowInfoArray Rows;
    QStringList CurrentIDs;
    QStringList Statuses;
    bool Updating = false;
    QStringList ServerTags;
    QLabel *SummaryLabel = nullptr;
    QLabel *HintLabel = nullptr;
    QLineEdit *FilterEdit = nullptr;
    QCheckBox *AddMissingCheck = nullptr;
    QPushButton *PickButton = nullptr;
    QPushButton *ClearButton = nullptr;
    TTagPickFunc PickTags;

private:
    void GridCellChanged(int ARow, int AColumn);
    bool FillingGrid = false;
};

QString StatusText(const QString &AStatus);
bool SplitInstallationTag(const QString &ALine, QString &AInstallation, QString &ATag);
QString FindBoundItemID(const QStringList &ABindingLines, const QString &AInstallation, const QString &ATag,
                        const QString &ARole);

// True on "Применить": the changed rows are added to AChanges and AAddMissing holds the
// state of "Добавить отсутствующие переменные в дереве".
bool ShowMappingDialog(QWidget *AOwner, const QStringList &AInstallationTags, const QStringList &ABindingLines,
                       const QStringList &AServerTags, TRoleMappingList &AChanges, bool &AAddMissing);

// False when nothing can be received; true with a non-empty AMessage when some objects
// lack every required role.
bool CheckMappingReady(const QStringList &AInstallationTags, const QStringList &ABindingLines, QString &AMessage);
