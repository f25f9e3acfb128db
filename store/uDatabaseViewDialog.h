#pragma once
// "База данных": browses the history held by HistoryDB per installation, tag and variable,
// finds rows by date, merges several tags by poll second, deletes rows, exports one tag to
// CSV and hands a stretch over to the main window's charts.
#include "model/uDateUtils.h"
#include "store/uDatabase.h"
#include <QDialog>
#include <QStringList>
#include <QTreeWidgetItem>
#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableWidget;
class QTreeWidget;

enum TDBNodeKind { nkRoot, nkInstallation, nkTag, nkVariable };

struct TDBNodeInfo {
    explicit TDBNodeInfo(TDBNodeKind AKind) : Kind(AKind) {}
    TDBNodeKind Kind;
    QString TagName;   // as stored (nkTag, nkVariable)
    QString VarName;   // "PV", "SV" or "MV" (nkVariable)
    QStringList Tags;  // stored names of the tags under the node (nkRoot, nkInstallation)
};

// A tree node owning its data, so clearing the tree frees it.
class TDBTreeNode : public QTreeWidgetItem {
public:
    explicit TDBTreeNode(TDBNodeKind AKind) : Info(AKind) {}
    TDBNodeInfo Info;
};

// Asks the owner to show the stretch AFrom..ATo of tag ATagName.
using TDBShowPointEvent = std::function<void(const QString &ATagName, TDateTime AFrom, TDateTime ATo)>;

class TDatabaseViewForm : public QDialog {
    Q_OBJECT
public:
    explicit TDatabaseViewForm(QWidget *AOwner);

    static TDBNodeInfo *NodeInfo(QTreeWidgetItem *ANode);

    QLabel *InfoLabel = nullptr;
    QLabel *PeriodLabel = nullptr;
    QPushButton *CleanupButton = nullptr;
    QPushButton *RefreshButton = nullptr;
    QComboBox *VarCombo = nullptr;
    QLineEdit *DateEdit = nullptr;
    QPushButton *FindButton = nullptr;
    QPushButton *LastButton = nullptr;
    QPushButton *ExportButton = nullptr;
    QPushButton *CloseButton = nullptr;
    QLineEdit *SearchEdit = nullptr;
    QPushButton *NextButton = nullptr;
    QTreeWidget *Tree = nullptr;
    QLabel *StatusLabel = nullptr;
    QTableWidget *Grid = nullptr;
    QMenu *PopupMenu = nullptr;
    QAction *ShowPointAction = nullptr;
    QAction *DeleteAction = nullptr;

    TDBTagInfoArray TagInfos;
    QVector<QTreeWidgetItem *> Matches;
    int MatchIndex = -1;
    bool FromDateMode = false;
    TDateTime FromDate = 0;
    QString CurrentTag;
    QVector<TDateTime> RowTimes;
    TDBShowPointEvent OnShowPoint;
    std::function<void(const QString &)> OnLogInfo;   // the main window's log; may be empty

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    void RefreshInfo();
    void BuildTree();
    void AddTagNode(QTreeWidgetItem *AParent, const QString &ATagName);
    void ResetGrid();
    void ShowNoTags(const QString &ACaption);
    int FindTagInfo(const QString &ATagName) const;
    qint32 TagRecordCount(const QString &ATagName) const;
    QString FilterVar() const;
    void SetFilterVar(const QString &AVarName);
    void ShowSelectedNode();
    void ShowTag(const QString &ATagName, bool AFromDate, TDateTime ADate);
    void ShowMerged(const QString &ACaption, const QStringList &ATags);
    QString PeriodText(const QString &ATagName) const;
    QVector<int> SelectedDataRows() const;
    void UpdatePopupActions();
    // Runs a handler; a store error goes to a message box and the viewer stays as it was.
    void Guarded(const std::function<void()> &AHandler);

    void RefreshClick();
    void CleanupClick();
    void FindClick();
    void DateEditDblClick();
    void SearchChange();
    void NextClick();
    void GridContextMenu(const QPoint &APos);
    void ShowPointClick();
    void DeleteClick();
    void ExportClick();
};

// Runs the viewer modally; AOnShowPoint and AOnLogInfo may be empty.
void ShowDatabaseView(QWidget *AOwner, TDBShowPointEvent AOnShowPoint,
                      std::function<void(const QString &)> AOnLogInfo = {});

// Proposed CSV file name of a tag: path separators and control characters become "_".
QString CsvFileNameForTag(const QString &ATagName);

// Writes every stored row of the tag, oldest first, streamed in chunks through a save file
// that replaces AFileName only when complete. AVarName "PV", "SV" or "MV" writes that one
// column, anything else all three. False with AError set on any failure. AOnChunk, when set,
// gets the rows written after every chunk; its false cancels: false with AError empty, and
// no file is left behind.
bool ExportTagToCsv(TVrelDatabase &ADb, const QString &ATagName, const QString &AVarName,
                    const QString &AFileName, qint64 &ARows, QString &AError,
                    const std::function<bool(qint64 AWritten)> &AOnChunk = {});
