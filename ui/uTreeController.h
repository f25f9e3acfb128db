#pragma once
// The project tree at the left of the main window: root, installations, objects and their
// variables. A click switches variables on or off in the selection list of TAppState; the
// context menu hands every command to the main window.
#include "model/uAppState.h"
#include "opc/uOPCTypesCommon.h"
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QColor;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TInstallation;
class TTagConfig;

using TLogProc = std::function<void(const QString &)>;
using TStringFunc = std::function<QString()>;
using TInstallationProc = std::function<void(TInstallation *AInstallation)>;

class TTreeController : public QObject {
public:
    // AImages: image 0 for the root, installations and objects, image 1 for variables.
    TTreeController(QWidget *AOwner, QTreeWidget *ATree, const QList<QIcon> &AImages, TAppState *AAppState,
                    TLogProc AOnLogInfo, TLogProc AOnLogWarning, TLogProc AOnLogError,
                    TStringFunc AGetServerName, TNotifyEvent AOnSelectionChange,
                    TInstallationProc AOnInstallationClick, TNotifyEvent AOnRebuildBindings,
                    TNotifyEvent AOnRebuildErrorsList, TNotifyEvent AOnAddInstallation,
                    TNotifyEvent AOnRenameInstallation, TNotifyEvent AOnDeleteInstallation,
                    TNotifyEvent AOnAddObject, TNotifyEvent AOnEditAttributes,
                    TNotifyEvent AOnRenameObject, TNotifyEvent AOnDeleteObject);
    ~TTreeController() override;

    void SetupTree();
    QString RootCaption() const;
    void RefreshRootCaption();
    void RebuildTree();
    void RefreshValues();
    // The tree's click handler: the main window connects the tree's itemClicked here.
    void NodeClick();
    void InstallationTagList(QStringList &AList) const;

    // Refills PopupMenu for the selected node (runs each time the menu opens).
    void TreePopup();

    // What the tree commands read from a node: its level (0 root, 1 installation,
    // 2 object, 3 variable) and the installation or object it carries.
    static int NodeLevel(const QTreeWidgetItem *ANode);
    static TInstallation *NodeInstallation(const QTreeWidgetItem *ANode);   // level 1, else none
    static TTagConfig *NodeTagConfig(const QTreeWidgetItem *ANode);         // level 2, else none
    QTreeWidgetItem *SelectedNode() const;

    // Text colour of a variable node (green on, grey off, highlight text when selected);
    // invalid for the nodes the tree draws itself.
    QColor NodeTextColor(const QTreeWidgetItem *ANode) const;
    bool VariableOn(const QString &AText) const;

    QWidget *Owner;
    QTreeWidget *Tree;
    QList<QIcon> Images;
    TAppState *AppState;
    QMenu *PopupMenu = nullptr;
    TLogProc OnLogInfo;
    TLogProc OnLogWarning;
    TLogProc OnLogError;
    TStringFunc GetServerName;
    TNotifyEvent OnSelectionChange;
    TInstallationProc OnInstallationClick;
    TNotifyEvent OnRebuildBindings;
    TNotifyEvent OnRebuildErrorsList;
    TNotifyEvent OnAddInstallation;
    TNotifyEvent OnRenameInstallation;
    TNotifyEvent OnDeleteInstallation;
    TNotifyEvent OnAddObject;
    TNotifyEvent OnEditAttributes;
    TNotifyEvent OnRenameObject;
    TNotifyEvent OnDeleteObject;

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    class TVariableDelegate;
    void ToggleNodeEnabled(QTreeWidgetItem *ANode);
    void TreeMouseDown(const QPoint &APos);
    QTreeWidgetItem *AddNode(QTreeWidgetItem *AParent, const QString &AText, int AImage);
    void AddMenuItem(const QString &ACaption, const TNotifyEvent *AHandler);
    void SelectVar(const QString &AName);
    void UnselectVar(const QString &AName);
    void Log(const QString &AMessage) const;
    void LogError(const QString &AMessage) const;
    TVariableDelegate *fDelegate = nullptr;
};
