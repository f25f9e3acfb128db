/*
 * Builds and drives the project tree: a root, installations at level 1, objects at level 2 and
 * variable leaves at level 3. RebuildTree fills it from CurrentProject and stores a raw pointer to
 * each installation and object in its node, which NodeInstallation and NodeTagConfig read back
 * after checking the level. A variable's on/off state lives only in AppState's selection list:
 * clicks change that list through SelectVar and UnselectVar, and the delegate recolours the leaves
 * from it at each paint. SetupTree must run first, because it creates the delegate and PopupMenu.
 * The menu is then refilled from the selected node's level each time it opens, and its commands go
 * to the callbacks given to the constructor.
 */
#include "ui/uTreeController.h"
#include "model/uProjectData.h"
#include "model/uTextUtils.h"
#include "opc/uOPCDialog.h"

#include <QAction>
#include <QColor>
#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <exception>

namespace {
// Leaf text colours: the first when the leaf's name is in the selection list, the second when it
// is not; both the delegate and NodeTextColor use them.
const QColor kVarOnColor(51, 204, 51);
const QColor kVarOffColor(170, 170, 170);
// Installation and object nodes keep a void* to their TInstallation or TTagConfig under this role.
constexpr int kNodeDataRole = Qt::UserRole;

// Root, installations and objects keep the tree's own look; the rest are variables.
bool IsVariableIndex(const QModelIndex &AIndex)
{
    // Example: for root → installation → object → "TIC101.PV", the leaf has a valid parent and
    // grandparent and no children, so it counts as a variable. An installation with no objects
    // also has no children, but its grandparent is invalid, so it does not count.
    return AIndex.parent().isValid() && AIndex.parent().parent().isValid() &&
           !AIndex.model()->hasChildren(AIndex);
}

bool IsVariableNode(const QTreeWidgetItem *ANode)
{
    return ANode && ANode->parent() && ANode->parent()->parent() && ANode->childCount() == 0;
}

// Every name lookup goes through TrimCtl, so the selection list is always matched against the same
// form of the text.
QString NodeName(const QTreeWidgetItem *ANode) { return TrimCtl(ANode->text(0)); }
} // namespace

// Variable nodes show their on/off state as the text colour, read from the selection list
// at every paint, so the tree never keeps a state of its own.
class TTreeController::TVariableDelegate : public QStyledItemDelegate {
public:
    TVariableDelegate(TTreeController *AOwner, QObject *AParent) : QStyledItemDelegate(AParent), fOwner(AOwner) {}
    // Raw back-pointer; the controller's destructor nulls it, and a null owner leaves every row
    // with the default look.
    TTreeController *fOwner;

protected:
    void initStyleOption(QStyleOptionViewItem *AOption, const QModelIndex &AIndex) const override
    {
        QStyledItemDelegate::initStyleOption(AOption, AIndex);
        // Only the palette's Text colour changes, and only for leaves; the other rows keep the
        // colours the base class set.
        if (!fOwner || !IsVariableIndex(AIndex)) return;
        const bool on = fOwner->VariableOn(TrimCtl(AIndex.data(Qt::DisplayRole).toString()));
        AOption->palette.setColor(QPalette::Text, on ? kVarOnColor : kVarOffColor);
    }
};

// Only stores the arguments; the tree is left untouched until SetupTree runs.
TTreeController::TTreeController(QWidget *AOwner, QTreeWidget *ATree, const QList<QIcon> &AImages,
                                 TAppState *AAppState, TLogProc AOnLogInfo, TLogProc AOnLogWarning,
                                 TLogProc AOnLogError, TStringFunc AGetServerName,
                                 TNotifyEvent AOnSelectionChange, TInstallationProc AOnInstallationClick,
                                 TNotifyEvent AOnRebuildBindings, TNotifyEvent AOnRebuildErrorsList,
                                 TNotifyEvent AOnAddInstallation, TNotifyEvent AOnRenameInstallation,
                                 TNotifyEvent AOnDeleteInstallation, TNotifyEvent AOnAddObject,
                                 TNotifyEvent AOnEditAttributes, TNotifyEvent AOnRenameObject,
                                 TNotifyEvent AOnDeleteObject)
    : Owner(AOwner), Tree(ATree), Images(AImages), AppState(AAppState),
      OnLogInfo(std::move(AOnLogInfo)), OnLogWarning(std::move(AOnLogWarning)),
      OnLogError(std::move(AOnLogError)), GetServerName(std::move(AGetServerName)),
      OnSelectionChange(std::move(AOnSelectionChange)), OnInstallationClick(std::move(AOnInstallationClick)),
      OnRebuildBindings(std::move(AOnRebuildBindings)), OnRebuildErrorsList(std::move(AOnRebuildErrorsList)),
      OnAddInstallation(std::move(AOnAddInstallation)), OnRenameInstallation(std::move(AOnRenameInstallation)),
      OnDeleteInstallation(std::move(AOnDeleteInstallation)), OnAddObject(std::move(AOnAddObject)),
      OnEditAttributes(std::move(AOnEditAttributes)), OnRenameObject(std::move(AOnRenameObject)),
      OnDeleteObject(std::move(AOnDeleteObject))
{
}

TTreeController::~TTreeController()
{
    // The delegate belongs to the tree, which may outlive the controller.
    if (fDelegate) fDelegate->fOwner = nullptr;
}

void TTreeController::SetupTree()
{
    if (!Tree) return;
    {
        // Signals are blocked so clearing the old items does not run the window's selection
        // handlers.
        const QSignalBlocker block(Tree);
        Tree->clear();
    }
    Tree->setColumnCount(1);
    Tree->setHeaderHidden(true);
    Tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Tree->setSelectionMode(QAbstractItemView::SingleSelection);
    Tree->setIconSize(QSize(32, 32));
    // The delegate is created only once and gets Tree as its parent, so the tree deletes it.
    if (!fDelegate) {
        fDelegate = new TVariableDelegate(this, Tree);
        Tree->setItemDelegate(fDelegate);
    }
    Tree->viewport()->installEventFilter(this);
    // This is the bare root; RebuildTree clears the tree and adds the root again with the
    // project's nodes.
    AddNode(nullptr, RootCaption(), 0);

    // The menu and its connection are made only once, so calling SetupTree again does not open two
    // popups per right-click.
    if (!PopupMenu) {
        PopupMenu = new QMenu(Owner ? Owner : static_cast<QWidget *>(Tree));
        Tree->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(Tree, &QWidget::customContextMenuRequested, this, [this](const QPoint &APos) {
            TreePopup();
            // A variable node has no commands: no empty menu then.
            if (!PopupMenu->actions().isEmpty()) PopupMenu->popup(Tree->viewport()->mapToGlobal(APos));
        });
    }
    Tree->expandAll();
}

QString TTreeController::RootCaption() const
{
    const QString server = GetServerName ? GetServerName() : QString();
    // The server name is shown only while the client is connected and the name is not blank;
    // otherwise the fixed title is used.
    if (OPCClient && OPCClient->State == osConnected && !TrimCtl(server).isEmpty()) return server;
    return QStringLiteral("Movrix");
}

void TTreeController::RefreshRootCaption()
{
    if (Tree && Tree->topLevelItemCount() > 0) Tree->topLevelItem(0)->setText(0, RootCaption());
}

QTreeWidgetItem *TTreeController::AddNode(QTreeWidgetItem *AParent, const QString &AText, int AImage)
{
    auto *node = AParent ? new QTreeWidgetItem(AParent) : new QTreeWidgetItem(Tree);
    node->setText(0, AText);
    // An image index outside Images, for example any index when the list is empty, leaves the node
    // without an icon.
    if (AImage >= 0 && AImage < Images.size()) node->setIcon(0, Images.at(AImage));
    return node;
}

void TTreeController::RebuildTree()
{
    if (!Tree) return;
    {
        // The window's own tree handlers hear nothing of a rebuild done from code.
        const QSignalBlocker block(Tree);
        // The old updates flag is saved, and EndUpdate's destructor restores it, not just true,
        // even when an exception leaves the loop.
        const bool updates = Tree->updatesEnabled();
        Tree->setUpdatesEnabled(false);
        struct EndUpdate {
            QTreeWidget *t;
            bool on;
            ~EndUpdate() { t->setUpdatesEnabled(on); }
        } endUpdate{Tree, updates};

        // Clearing deletes every item, so item pointers held elsewhere and the current selection
        // do not survive a rebuild.
        Tree->clear();
        QTreeWidgetItem *root = AddNode(nullptr, RootCaption(), 0);
        if (CurrentProject)
            for (const auto &inst : CurrentProject->Installations) {
                QTreeWidgetItem *instNode = AddNode(root, inst->Name, 0);
                // The node stores a pointer, not a copy; it stays valid only while the project
                // keeps that installation.
                instNode->setData(0, kNodeDataRole, QVariant::fromValue<void *>(inst.get()));
                for (const auto &tag : inst->TagConfigs) {
                    const QString name = tag->Variable->name();
                    QTreeWidgetItem *tagNode = AddNode(instNode, name, 0);
                    tagNode->setData(0, kNodeDataRole, QVariant::fromValue<void *>(tag.get()));
                    // Each object always gets three leaves: "TIC101" gives "TIC101.PV",
                    // "TIC101.SV" and "TIC101.MV".
                    for (const char *role : {".PV", ".SV", ".MV"}) AddNode(tagNode, name + QLatin1String(role), 1);
                    for (const auto &extra : tag->Extras) {
                        // The loop's gains are settings, not variables of the tree.
                        if (TrimCtl(extra->OpcItem).isEmpty()) continue;
                        // The name comparison is case-sensitive, so an extra named "kp" still
                        // becomes a leaf such as "TIC101.kp".
                        if (extra->Name == QLatin1String("KP") || extra->Name == QLatin1String("KI") ||
                            extra->Name == QLatin1String("KD"))
                            continue;
                        AddNode(tagNode, name + QLatin1Char('.') + extra->Name, 1);
                    }
                }
            }
        Tree->expandAll();
    }
    // These run after the signal blocker and the update guard have ended, so the listeners see the
    // finished tree.
    if (OnRebuildBindings) OnRebuildBindings(this);
    if (OnRebuildErrorsList) OnRebuildErrorsList(this);
}

void TTreeController::RefreshValues()
{
    // Only a repaint: the delegate re-reads each leaf's state from the selection list while it
    // paints.
    if (Tree) Tree->viewport()->update();
}

int TTreeController::NodeLevel(const QTreeWidgetItem *ANode)
{
    int level = 0;
    // Counts the ancestors: root 0, installation 1, object 2, variable 3; a null node gives 0.
    for (const QTreeWidgetItem *p = ANode ? ANode->parent() : nullptr; p; p = p->parent()) ++level;
    return level;
}

TInstallation *TTreeController::NodeInstallation(const QTreeWidgetItem *ANode)
{
    // The level check makes sure the stored void* is cast only to the type that level stores.
    if (!ANode || NodeLevel(ANode) != 1) return nullptr;
    return static_cast<TInstallation *>(ANode->data(0, kNodeDataRole).value<void *>());
}

TTagConfig *TTreeController::NodeTagConfig(const QTreeWidgetItem *ANode)
{
    if (!ANode || NodeLevel(ANode) != 2) return nullptr;
    return static_cast<TTagConfig *>(ANode->data(0, kNodeDataRole).value<void *>());
}

QTreeWidgetItem *TTreeController::SelectedNode() const
{
    if (!Tree) return nullptr;
    const QList<QTreeWidgetItem *> sel = Tree->selectedItems();
    return sel.isEmpty() ? nullptr : sel.first();
}

bool TTreeController::VariableOn(const QString &AText) const
{
    return AppState && AppState->IsSelected(AText);
}

QColor TTreeController::NodeTextColor(const QTreeWidgetItem *ANode) const
{
    if (!IsVariableNode(ANode)) return QColor();
    if (ANode->isSelected() && Tree) return Tree->palette().color(QPalette::HighlightedText);
    return VariableOn(NodeName(ANode)) ? kVarOnColor : kVarOffColor;
}

void TTreeController::SelectVar(const QString &AName)
{
    // The VariableOn check keeps this path from adding a name that IsSelected already reports as
    // on.
    if (AppState && AppState->SelectedVars && !VariableOn(AName)) AppState->SelectedVars->append(AName);
}

void TTreeController::UnselectVar(const QString &AName)
{
    if (!AppState || !AppState->SelectedVars) return;
    // Every entry goes, so a variable listed twice is really off afterwards.
    QStringList &list = *AppState->SelectedVars;
    // The loop walks backwards, so removeAt never shifts an entry the loop has not checked yet;
    // the match ignores case.
    for (qsizetype i = list.size(); i-- > 0;)
        if (list.at(i).compare(AName, Qt::CaseInsensitive) == 0) list.removeAt(i);
}

void TTreeController::NodeClick()
{
    QTreeWidgetItem *node = SelectedNode();
    // A click on the root, or on empty space, does nothing.
    if (!node || !node->parent()) return;
    if (NodeLevel(node) == 1) {
        // An installation click only goes to the callback; no variables are toggled.
        if (OnInstallationClick) OnInstallationClick(NodeInstallation(node));
        return;
    }
    // An object click also makes the object the current tag before its leaves are toggled.
    if (node->childCount() > 0 && AppState) AppState->SetCurrentTag(NodeName(node));
    ToggleNodeEnabled(node);
    if (OnSelectionChange) OnSelectionChange(this);
}

void TTreeController::ToggleNodeEnabled(QTreeWidgetItem *ANode)
{
    if (!ANode || !ANode->parent()) return;
    const QString text = NodeName(ANode);
    if (ANode->childCount() > 0) {
        // If every child is on, all are switched off; otherwise all are switched on. Example: PV
        // on, SV off, MV on gives allOn false, so all three are selected; the next click switches
        // all three off.
        bool allOn = true;
        for (int i = 0; i < ANode->childCount() && allOn; ++i)
            allOn = VariableOn(NodeName(ANode->child(i)));
        for (int i = 0; i < ANode->childCount(); ++i) {
            const QString child = NodeName(ANode->child(i));
            allOn ? UnselectVar(child) : SelectVar(child);
        }
        Log(text + (allOn ? QStringLiteral(" — все переменные отключены") : QStringLiteral(" — все переменные включены")));
    } else if (!VariableOn(text)) {
        SelectVar(text);
        Log(text + QStringLiteral(" включена"));
    } else {
        UnselectVar(text);
        Log(text + QStringLiteral(" отключена"));
    }
    RefreshValues();
    if (OnSelectionChange) OnSelectionChange(this);
}

void TTreeController::AddMenuItem(const QString &ACaption, const TNotifyEvent *AHandler)
{
    QAction *a = PopupMenu->addAction(ACaption);
    // AHandler points to a member of this controller, so the callback is read when the action
    // fires; the handler receives the QAction as its sender.
    connect(a, &QAction::triggered, this, [this, a, AHandler] {
        if (!*AHandler) return;
        try {
            (*AHandler)(a);
        } catch (const std::exception &e) {
            // Exceptions are logged so they never leave Qt's slot dispatch.
            LogError(QString::fromUtf8(e.what()));
        }
    });
}

void TTreeController::TreePopup()
{
    if (!PopupMenu) return;
    // clear deletes the previous actions, so every opening starts with an empty menu.
    PopupMenu->clear();
    QTreeWidgetItem *node = SelectedNode();
    const int level = node ? NodeLevel(node) : 0;
    // With no selection or on the root, only "add installation" is offered; level 3 adds nothing,
    // and the caller then shows no menu.
    if (!node || level == 0) {
        AddMenuItem(QStringLiteral("Добавить установку"), &OnAddInstallation);
    } else if (level == 1) {
        AddMenuItem(QStringLiteral("Добавить объект"), &OnAddObject);
        PopupMenu->addSeparator();
        AddMenuItem(QStringLiteral("Переименовать"), &OnRenameInstallation);
        AddMenuItem(QStringLiteral("Удалить установку"), &OnDeleteInstallation);
    } else if (level == 2) {
        AddMenuItem(QStringLiteral("Редактировать атрибуты..."), &OnEditAttributes);
        AddMenuItem(QStringLiteral("Переименовать"), &OnRenameObject);
        PopupMenu->addSeparator();
        AddMenuItem(QStringLiteral("Удалить объект"), &OnDeleteObject);
    }
}

void TTreeController::TreeMouseDown(const QPoint &APos)
{
    // A press on empty space clears the selection, so the next context menu is the root's.
    if (Tree->itemAt(APos)) return;
    Tree->clearSelection();
    Tree->setCurrentItem(nullptr);
}

bool TTreeController::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (Tree && AWatched == Tree->viewport() && AEvent->type() == QEvent::MouseButtonPress) {
        auto *me = static_cast<QMouseEvent *>(AEvent);
        if (me->button() == Qt::LeftButton) TreeMouseDown(me->position().toPoint());
    }
    // The base result is returned, so the press still reaches the tree.
    return QObject::eventFilter(AWatched, AEvent);
}

void TTreeController::InstallationTagList(QStringList &AList) const
{
    AList.clear();
    if (!CurrentProject) return;
    for (const auto &inst : CurrentProject->Installations)
        for (const auto &tag : inst->TagConfigs) AList.append(inst->Name + QLatin1Char('|') + tag->Variable->name());
}

void TTreeController::Log(const QString &AMessage) const
{
    // With no callback set, the message is dropped.
    if (OnLogInfo) OnLogInfo(AMessage);
}

void TTreeController::LogError(const QString &AMessage) const
{
    if (OnLogError) OnLogError(AMessage);
}
