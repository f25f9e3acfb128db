/*
 * Shows the contents of HistoryDB in a modal dialog. A tree on the left groups stored tags under
 * the project's installations, and a grid on the right shows records. Selecting a tag or variable
 * loads up to 1000 of its records. Selecting an installation or the root merges the last records
 * of its tags into rows keyed by whole seconds. The single-tag view records CurrentTag and the
 * time of each row in RowTimes. The find-by-date, context menu (show on chart, delete rows) and
 * CSV export all depend on that view and are off in the merged one. Export streams chunks of the
 * tag to a QSaveFile through a TFileSyncer writer thread and commits the file at the end. Most
 * handlers run inside Guarded, which turns store exceptions into a message box.
 */
#include "store/uDatabaseViewDialog.h"
#include "model/uDiskSync.h"
#include "ui/uDialogUtils.h"
#include "ui/uProgress.h"
#include "model/uProjectData.h"
#include "model/uTextUtils.h"
#include "store/uCsvText.h"
#include "store/uDataLoader.h"
#include "store/uDatabaseCleanupDialog.h"
#include "store/uFileSyncer.h"
#include "ui/uDateTimeDialog.h"
#include "ui/uPrompt.h"

#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QSet>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <fcntl.h>
#include <algorithm>
#include <exception>
#include <optional>

namespace {

// Upper bound on grid rows, both for one tag's loaded records and for the merged view's distinct
// seconds.
const int kGridRows = 1000;
// Number of records requested per LoadAllChunked callback during export, and therefore per buffer
// handed to the writer.
const int kExportChunk = 4096;
// The export's file is written and taken to the disk on a thread of its own (TFileSyncer), a
// few megabytes at a time, so that the save at the end does not wait for the whole file. Only
// when the disk falls this far behind does the export wait, a few milliseconds at a time with
// the progress's turns between.
const qint64 kExportBehindBytes = 4 * TFileSyncer::PieceBytes;
// Length of each wait slice, in milliseconds, between the progress callback's turns while the
// export waits on the writer.
const int kExportWaitMs = 5;
const QString kExportCaption = QStringLiteral("Экспорт в CSV");
// Pattern used for the labels and the merged grid's time cells; the single-tag grid adds
// milliseconds.
const QString kShortTime = QStringLiteral("dd.mm.yy hh:nn:ss");
// Indices 0, 1 and 2 match VarValue's PV, SV and MV, and VarCombo items 1 to 3.
const char *const kVarNames[] = {"PV", "SV", "MV"};

// Any index other than 0 or 1 reads MV.
double VarValue(const TDBSnapshot &S, int AVar) { return AVar == 0 ? S.PV : AVar == 1 ? S.SV : S.MV; }

// The variables shown for a filter: the one named, else all three (indices into kVarNames).
QVector<int> ShownVars(const QString &AVarName)
{
    // Example: "SV" gives {1}, while an empty or unknown name gives {0, 1, 2}.
    for (int i = 0; i < 3; ++i)
        if (AVarName == QLatin1String(kVarNames[i])) return {i};
    return {0, 1, 2};
}

// Shortest form with up to 15 significant digits and the screen's decimal separator.
QString ScreenNumber(double AValue)
{
    QString s = FloatToStrDot(AValue);
    const QChar sep = ScreenDecimalSeparator();
    // Example: with a comma as the screen separator, 1.5 is shown as "1,5". A dot separator leaves
    // the text as it is.
    if (sep != QLatin1Char('.')) s.replace(QLatin1Char('.'), sep);
    return s;
}

// The returned item is handed to the table by setItem, which takes ownership of it.
QTableWidgetItem *Cell(const QString &AText) { return new QTableWidgetItem(AText); }

}  // namespace

// ---- construction ----

TDatabaseViewForm::TDatabaseViewForm(QWidget *AOwner) : QDialog(AOwner)
{
    setWindowTitle(QStringLiteral("База данных"));
    setSizeGripEnabled(true);
    QSize size(940, 580);
    const QSize minimum(640, 380);
    setMinimumSize(minimum);
    const QRect area = DialogScreenArea(AOwner);
    // expandedTo keeps the 640x380 minimum even on a screen area too small to fit it.
    setMaximumSize((area.size() - QSize(40, 40)).expandedTo(minimum));
    resize(FitToArea(size, area, 40).expandedTo(minimum));

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *top = new QWidget(this);
    top->setFixedHeight(60);
    auto *topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(10, 6, 10, 6);
    auto *labels = new QVBoxLayout;
    InfoLabel = new QLabel(top);
    PeriodLabel = new QLabel(top);
    QPalette grey = PeriodLabel->palette();
    // Gives the period label the palette's disabled text colour, so it reads as secondary
    // information.
    grey.setColor(QPalette::WindowText, grey.color(QPalette::Disabled, QPalette::WindowText));
    PeriodLabel->setPalette(grey);
    labels->addWidget(InfoLabel);
    labels->addWidget(PeriodLabel);
    topRow->addLayout(labels, 1);
    CleanupButton = new QPushButton(QStringLiteral("Очистка БД..."), top);
    CleanupButton->setFixedWidth(110);
    RefreshButton = new QPushButton(QStringLiteral("Обновить"), top);
    RefreshButton->setFixedWidth(90);
    topRow->addWidget(CleanupButton);
    topRow->addWidget(RefreshButton);
    root->addWidget(top);

    // Each call appends a fixed-height row to the root layout, so the strips appear in the order
    // they are created.
    auto strip = [this, root](int AHeight) {
        auto *w = new QWidget(this);
        w->setFixedHeight(AHeight);
        auto *row = new QHBoxLayout(w);
        row->setContentsMargins(10, 4, 10, 4);
        root->addWidget(w);
        return row;
    };
    QHBoxLayout *varRow = strip(36);
    varRow->addWidget(new QLabel(QStringLiteral("Показывать:")));
    VarCombo = new QComboBox;
    VarCombo->setFixedWidth(180);
    VarCombo->addItems({QStringLiteral("Все (PV / SV / MV)"), QStringLiteral("Только PV"), QStringLiteral("Только SV"),
                        QStringLiteral("Только MV")});
    varRow->addWidget(VarCombo);
    varRow->addStretch(1);

    QHBoxLayout *dateRow = strip(36);
    dateRow->addWidget(new QLabel(QStringLiteral("Найти на дату:")));
    DateEdit = new QLineEdit;
    DateEdit->setFixedWidth(150);
    DateEdit->setToolTip(QStringLiteral("Например: 01.01.26 08:30 — найдёт ближайшую заполненную запись тега. "
                                        "Двойной клик — выбрать календарём."));
    DateEdit->setPlaceholderText(QStringLiteral("дд.мм.гг чч:нн"));
    // Double-clicks on this edit are caught by eventFilter, which opens the calendar.
    DateEdit->installEventFilter(this);
    FindButton = new QPushButton(QStringLiteral("Найти"));
    LastButton = new QPushButton(QStringLiteral("Последние"));
    dateRow->addWidget(DateEdit);
    dateRow->addWidget(FindButton);
    dateRow->addWidget(LastButton);
    dateRow->addStretch(1);

    auto *middle = new QHBoxLayout;
    middle->setContentsMargins(10, 4, 10, 0);
    auto *left = new QWidget(this);
    left->setFixedWidth(280);
    auto *leftCol = new QVBoxLayout(left);
    leftCol->setContentsMargins(0, 0, 0, 0);
    leftCol->addWidget(new QLabel(QStringLiteral("Теги в базе:")));
    auto *searchStrip = new QWidget(left);
    searchStrip->setFixedHeight(30);
    auto *searchRow = new QHBoxLayout(searchStrip);
    searchRow->setContentsMargins(0, 0, 0, 0);
    SearchEdit = new QLineEdit;
    SearchEdit->setFixedWidth(196);
    SearchEdit->setToolTip(QStringLiteral("Поиск по имени тега или установки"));
    NextButton = new QPushButton(QStringLiteral("Далее"));
    searchRow->addWidget(SearchEdit);
    searchRow->addWidget(NextButton);
    leftCol->addWidget(searchStrip);
    Tree = new QTreeWidget;
    Tree->setHeaderHidden(true);
    Tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    leftCol->addWidget(Tree, 1);
    middle->addWidget(left);

    auto *rightCol = new QVBoxLayout;
    Grid = new QTableWidget;
    Grid->verticalHeader()->hide();
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Grid->setContextMenuPolicy(Qt::CustomContextMenu);
    Grid->verticalHeader()->setDefaultSectionSize(Grid->fontMetrics().height() + 6);
    PopupMenu = new QMenu(this);
    ShowPointAction = PopupMenu->addAction(QStringLiteral("Показать на графике"));
    DeleteAction = PopupMenu->addAction(QStringLiteral("Удалить"));
    // Wrapped: the merged view's line is longer than the grid is wide.
    StatusLabel = new QLabel;
    StatusLabel->setWordWrap(true);
    rightCol->setSpacing(4);
    rightCol->addWidget(Grid, 1);
    rightCol->addWidget(StatusLabel);
    middle->addLayout(rightCol, 1);
    root->addLayout(middle, 1);

    auto *bottom = new QWidget(this);
    bottom->setFixedHeight(44);
    auto *bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(10, 0, 10, 0);
    ExportButton = new QPushButton(QStringLiteral("Экспорт в CSV..."));
    ExportButton->setFixedWidth(140);
    CloseButton = new QPushButton(QStringLiteral("Закрыть"));
    CloseButton->setFixedWidth(84);
    bottomRow->addWidget(ExportButton);
    bottomRow->addStretch(1);
    bottomRow->addWidget(CloseButton);
    root->addWidget(bottom);

    MatchIndex = -1;
    // A failure while loading the info or the tree shows a message, but the dialog still opens.
    // ResetGrid is outside the guard so the grid always gets its headers and hint.
    Guarded([this] {
        RefreshInfo();
        BuildTree();
    });
    ResetGrid();

    // The Guarded wrappers turn store exceptions thrown by these handlers into message boxes, and
    // they refresh the context menu's actions afterwards.
    connect(CleanupButton, &QPushButton::clicked, this, [this] { Guarded([this] { CleanupClick(); }); });
    connect(RefreshButton, &QPushButton::clicked, this, [this] { Guarded([this] { RefreshClick(); }); });
    connect(VarCombo, &QComboBox::currentIndexChanged, this, [this] { Guarded([this] { ShowSelectedNode(); }); });
    connect(LastButton, &QPushButton::clicked, this, [this] { Guarded([this] { ShowSelectedNode(); }); });
    connect(Tree, &QTreeWidget::itemSelectionChanged, this, [this] { Guarded([this] { ShowSelectedNode(); }); });
    connect(FindButton, &QPushButton::clicked, this, [this] { Guarded([this] { FindClick(); }); });
    connect(SearchEdit, &QLineEdit::textChanged, this, [this] { Guarded([this] { SearchChange(); }); });
    connect(NextButton, &QPushButton::clicked, this, [this] { Guarded([this] { NextClick(); }); });
    connect(Grid, &QWidget::customContextMenuRequested, this, &TDatabaseViewForm::GridContextMenu);
    connect(Grid, &QTableWidget::itemSelectionChanged, this, &TDatabaseViewForm::UpdatePopupActions);
    connect(ShowPointAction, &QAction::triggered, this, [this] { Guarded([this] { ShowPointClick(); }); });
    connect(DeleteAction, &QAction::triggered, this, [this] { Guarded([this] { DeleteClick(); }); });
    connect(ExportButton, &QPushButton::clicked, this, [this] { Guarded([this] { ExportClick(); }); });
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
}

TDBNodeInfo *TDatabaseViewForm::NodeInfo(QTreeWidgetItem *ANode)
{
    // Items that are not TDBTreeNode, or a null pointer, give null, which callers treat as
    // "nothing to show".
    auto *n = dynamic_cast<TDBTreeNode *>(ANode);
    return n ? &n->Info : nullptr;
}

void TDatabaseViewForm::Guarded(const std::function<void()> &AHandler)
{
    try {
        // UpdatePopupActions runs after the handler whether it succeeded or threw, so the menu
        // matches whatever grid state is left.
        AHandler();
    } catch (const std::exception &E) {
        ShowMessage(this, QStringLiteral("База данных"), QStringLiteral("Ошибка базы данных: ") + QString::fromUtf8(E.what()),
                    QMessageBox::Critical);
    }
    UpdatePopupActions();
}

// ---- tag list and tree ----

void TDatabaseViewForm::RefreshInfo()
{
    // A closed store empties TagInfos, so the tree built next has an empty root.
    if (!HistoryDB->Opened()) {
        TagInfos.clear();
        InfoLabel->setText(QStringLiteral("База данных не открыта."));
        return;
    }
    TDBTagInfoArray infos;
    HistoryDB->GetTagInfos(infos);
    // All store calls finish before TagInfos is assigned, so an exception leaves the previous list
    // in place.
    const qint64 all = HistoryDB->CountAll();
    TagInfos = infos;
    InfoLabel->setText(QStringLiteral("Файл: %1   |   тегов: %2   |   всего записей: %3")
                           .arg(HistoryDB->DbFileName())
                           .arg(TagInfos.size())
                           .arg(all));
}

int TDatabaseViewForm::FindTagInfo(const QString &ATagName) const
{
    // Exact, case-sensitive linear search; the first equal name wins.
    for (int i = 0; i < TagInfos.size(); ++i)
        if (TagInfos[i].TagName == ATagName) return i;
    return -1;
}

qint32 TDatabaseViewForm::TagRecordCount(const QString &ATagName) const
{
    const int i = FindTagInfo(ATagName);
    // An unknown tag counts as 0 records.
    return i < 0 ? 0 : TagInfos[i].RecordCount;
}

void TDatabaseViewForm::BuildTree()
{
    // Blocking the tree's signals keeps clear() from triggering ShowSelectedNode. Matches is
    // emptied because clear() deletes the items it points to.
    QSignalBlocker block(Tree);
    Tree->clear();
    Matches.clear();
    MatchIndex = -1;

    auto *root = new TDBTreeNode(nkRoot);
    for (const TDBTagInfo &info : TagInfos) root->Info.Tags << info.TagName;
    root->setText(0, QStringLiteral("Все теги (%1)").arg(root->Info.Tags.size()));
    Tree->addTopLevelItem(root);

    // Stored names, compared exactly: "FIC101" and "fic101" are two tags.
    QSet<QString> placed;
    for (const auto &inst : CurrentProject->Installations) {
        auto *node = new TDBTreeNode(nkInstallation);
        root->addChild(node);
        qint64 sum = 0;
        for (const auto &config : inst->TagConfigs) {
            const QString &projectName = config->Variable->name();
            // The project's spelling finds its stored tag; an exact spelling is preferred.
            int found = FindTagInfo(projectName);
            // Without an exact match, the first stored tag that matches SameTextLatin is taken. It
            // must not already be under an earlier installation or this one.
            if (found < 0)
                for (int i = 0; i < TagInfos.size(); ++i)
                    if (SameTextLatin(TagInfos[i].TagName, projectName) && !placed.contains(TagInfos[i].TagName)
                        && !node->Info.Tags.contains(TagInfos[i].TagName)) {
                        found = i;
                        break;
                    }
            // A stored tag is listed once per installation, even if several of its configs resolve
            // to it.
            if (found < 0 || node->Info.Tags.contains(TagInfos[found].TagName)) continue;
            node->Info.Tags << TagInfos[found].TagName;
            sum += TagInfos[found].RecordCount;
        }
        node->setText(0, QStringLiteral("%1 (%2 тег., %3)").arg(inst->Name).arg(node->Info.Tags.size()).arg(sum));
        // Tags are marked as placed only after the installation's whole list is built, so the
        // check inside the loop also consults node->Info.Tags.
        for (const QString &name : node->Info.Tags) {
            placed.insert(name);
            AddTagNode(node, name);
        }
    }
    // Stored tags that no installation claimed go under a "no installation" node, which is created
    // only when the first such tag turns up.
    TDBTreeNode *orphans = nullptr;
    qint64 orphanSum = 0;
    for (const TDBTagInfo &info : TagInfos) {
        if (placed.contains(info.TagName)) continue;
        if (!orphans) {
            orphans = new TDBTreeNode(nkInstallation);
            orphans->setText(0, QStringLiteral("Без установки"));
            root->addChild(orphans);
        }
        orphans->Info.Tags << info.TagName;
        orphanSum += info.RecordCount;
        AddTagNode(orphans, info.TagName);
    }
    if (orphans)
        orphans->setText(0, QStringLiteral("Без установки (%1 тег., %2)").arg(orphans->Info.Tags.size()).arg(orphanSum));
    Tree->expandAll();
}

void TDatabaseViewForm::AddTagNode(QTreeWidgetItem *AParent, const QString &ATagName)
{
    // Each tag node gets three variable children, PV, SV and MV, whether or not the tag stores all
    // of them.
    auto *tag = new TDBTreeNode(nkTag);
    tag->Info.TagName = ATagName;
    tag->setText(0, QStringLiteral("%1 (%2)").arg(ATagName).arg(TagRecordCount(ATagName)));
    AParent->addChild(tag);
    for (const char *var : kVarNames) {
        auto *v = new TDBTreeNode(nkVariable);
        v->Info.TagName = ATagName;
        v->Info.VarName = QLatin1String(var);
        v->setText(0, v->Info.VarName);
        tag->addChild(v);
    }
}

// ---- grid ----

void TDatabaseViewForm::ResetGrid()
{
    // Leaves one empty placeholder row with an empty RowTimes. SelectedDataRows and
    // UpdatePopupActions then treat that row as carrying no data.
    Grid->clear();
    Grid->setColumnCount(4);
    Grid->setHorizontalHeaderLabels({QStringLiteral("Время"), "PV", "SV", "MV"});
    Grid->setColumnWidth(0, 150);
    for (int c = 1; c < 4; ++c) Grid->setColumnWidth(c, 90);
    Grid->setRowCount(1);
    CurrentTag.clear();
    RowTimes.clear();
    FromDateMode = false;
    PeriodLabel->clear();
    StatusLabel->setText(QStringLiteral("Выберите тег, переменную или установку слева, чтобы увидеть записи."));
}

void TDatabaseViewForm::ShowNoTags(const QString &ACaption)
{
    Grid->clear();
    // Shows a single time column and clears the single-tag state, so date search, export and the
    // row actions are unavailable.
    Grid->setColumnCount(1);
    Grid->setHorizontalHeaderLabels({QStringLiteral("Время")});
    Grid->setColumnWidth(0, 150);
    Grid->setRowCount(1);
    CurrentTag.clear();
    RowTimes.clear();
    FromDateMode = false;
    PeriodLabel->clear();
    StatusLabel->setText(QStringLiteral("У «%1» пока нет ни одного тега с записями в базе — либо теги ещё не добавлены "
                                        "в проекте, либо по ним ещё не поступали данные (OPC/симуляция/импорт).")
                             .arg(ACaption));
}

QString TDatabaseViewForm::FilterVar() const
{
    const int i = VarCombo->currentIndex();
    // Combo index 0 ("all") gives an empty name. Example: index 2 gives "SV".
    return i >= 1 && i <= 3 ? QLatin1String(kVarNames[i - 1]) : QString();
}

void TDatabaseViewForm::SetFilterVar(const QString &AVarName)
{
    int index = 0;
    for (int i = 0; i < 3; ++i)
        if (AVarName == QLatin1String(kVarNames[i])) index = i + 1;
    // ShowSelectedNode calls this for a variable node. Blocking the signal stops
    // currentIndexChanged from starting a second ShowSelectedNode in the middle of the first.
    QSignalBlocker block(VarCombo);
    VarCombo->setCurrentIndex(index);
}

void TDatabaseViewForm::ShowSelectedNode()
{
    const QList<QTreeWidgetItem *> sel = Tree->selectedItems();
    // Only the first selected item is used; a non-TDBTreeNode item does nothing.
    TDBNodeInfo *info = sel.isEmpty() ? nullptr : NodeInfo(sel.first());
    if (!info) return;
    switch (info->Kind) {
    case nkRoot:
    // The root and installation nodes both carry a list of tags and are shown as a merged view
    // under the node's own text.
    case nkInstallation:
        ShowMerged(sel.first()->text(0), info->Tags);
        break;
    case nkTag:
        ShowTag(info->TagName, false, 0);
        break;
    case nkVariable:
        SetFilterVar(info->VarName);
        ShowTag(info->TagName, false, 0);
        break;
    }
}

QString TDatabaseViewForm::PeriodText(const QString &ATagName) const
{
    const int i = FindTagInfo(ATagName);
    // An unknown tag gives an empty period text.
    if (i < 0) return QString();
    return QStringLiteral("Период тега: %1 — %2")
        .arg(FormatDateTime(kShortTime, TagInfos[i].FirstTime), FormatDateTime(kShortTime, TagInfos[i].LastTime));
}

void TDatabaseViewForm::ShowTag(const QString &ATagName, bool AFromDate, TDateTime ADate)
{
    // A closed store returns at once and leaves the grid and CurrentTag unchanged.
    if (!HistoryDB->Opened()) return;
    // Loaded first: a failing store leaves the grid as it was.
    TDBSnapshotArray rows;
    if (AFromDate)
        HistoryDB->LoadFromOrBefore(ATagName, kGridRows, ADate, rows);
    else
        HistoryDB->LoadLast(ATagName, kGridRows, rows);

    CurrentTag = ATagName;
    FromDateMode = AFromDate;
    // FromDate is overwritten only in date mode, so it keeps the last searched date for
    // DeleteClick to reuse.
    if (AFromDate) FromDate = ADate;
    PeriodLabel->setText(PeriodText(ATagName));

    const QVector<int> vars = ShownVars(FilterVar());
    Grid->clear();
    Grid->setColumnCount(1 + vars.size());
    QStringList heads{QStringLiteral("Время")};
    for (int v : vars) heads << QLatin1String(kVarNames[v]);
    Grid->setHorizontalHeaderLabels(heads);
    Grid->setColumnWidth(0, 150);
    for (int c = 1; c <= vars.size(); ++c) Grid->setColumnWidth(c, 90);
    // RowTimes fills in step with the rows, so row r's time is RowTimes[r]; the row actions depend
    // on this.
    Grid->setRowCount(static_cast<int>(rows.size()));
    RowTimes.clear();
    RowTimes.reserve(rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        RowTimes << rows[r].Time;
        Grid->setItem(r, 0, Cell(FormatDateTime(QStringLiteral("dd.mm.yy hh:nn:ss.zzz"), rows[r].Time)));
        for (int c = 0; c < vars.size(); ++c) Grid->setItem(r, c + 1, Cell(ScreenNumber(VarValue(rows[r], vars[c]))));
    }

    // Used only in date-mode status texts; in the plain view ADate is the 0 passed by
    // ShowSelectedNode.
    const QString dateText = FormatDateTime(kShortTime, ADate);
    if (rows.isEmpty()) {
        StatusLabel->setText(AFromDate ? QStringLiteral("%1 — записей на %2 или позже не найдено.").arg(ATagName, dateText)
                                       : QStringLiteral("%1 — записей пока нет.").arg(ATagName));
        return;
    }
    const QString first = FormatDateTime(kShortTime, rows.first().Time);
    const QString last = FormatDateTime(kShortTime, rows.last().Time);
    if (AFromDate) {
        StatusLabel->setText(QStringLiteral("%1 — от %2, показано записей: %3 (с %4 по %5)")
                                 .arg(ATagName, dateText)
                                 .arg(rows.size())
                                 .arg(first, last));
        // In date mode the first row is made both current and selected, so the menu actions have a
        // row to act on straight away.
        Grid->setCurrentCell(0, 0);
        Grid->selectRow(0);
    } else {
        StatusLabel->setText(QStringLiteral("%1 — показано записей: %2 (последние, с %3 по %4)")
                                 .arg(ATagName)
                                 .arg(rows.size())
                                 .arg(first, last));
    }
}

void TDatabaseViewForm::ShowMerged(const QString &ACaption, const QStringList &ATags)
{
    // An installation with no stored tags shows an explanation instead of an empty table.
    if (ATags.isEmpty()) {
        ShowNoTags(ACaption);
        return;
    }
    if (!HistoryDB->Opened()) {
        ResetGrid();
        return;
    }
    const QVector<int> vars = ShownVars(FilterVar());
    QVector<TDBSnapshotArray> loaded(ATags.size());
    // All tags are loaded before any state changes, so an exception partway through leaves the
    // grid as it was.
    for (int t = 0; t < ATags.size(); ++t) HistoryDB->LoadLast(ATags[t], kGridRows, loaded[t]);

    // The merged view sets no single tag, so FindClick, export and the row actions refuse or stay
    // disabled.
    CurrentTag.clear();
    RowTimes.clear();
    FromDateMode = false;
    PeriodLabel->setText(ATags.size() == 1 ? PeriodText(ATags.first()) : QString());

    // Whole seconds as sortable text, each with one of its times for the time cell.
    const QString secondPattern = QStringLiteral("yyyy-mm-dd hh:nn:ss");
    QVector<QVector<QString>> rowSeconds(ATags.size());
    QMap<QString, TDateTime> seconds;
    for (int t = 0; t < ATags.size(); ++t)
        for (const TDBSnapshot &s : loaded[t]) {
            const QString key = FormatDateTime(secondPattern, s.Time);
            rowSeconds[t] << key;
            // QMap::insert replaces an existing key's value, so a second that several records
            // share keeps the time of the last one inserted.
            seconds.insert(key, s.Time);
        }
    while (seconds.size() > kGridRows) seconds.erase(seconds.begin());
    // Tags can be listed while holding no records at all, which leaves nothing to merge.
    if (seconds.isEmpty()) {
        ShowNoTags(ACaption);
        return;
    }
    QHash<QString, int> rowOf;
    int index = 0;
    for (auto it = seconds.cbegin(); it != seconds.cend(); ++it) rowOf.insert(it.key(), index++);

    const int width = static_cast<int>(ATags.size() * vars.size());
    std::vector<std::optional<double>> cells(static_cast<size_t>(seconds.size()) * width);
    for (int t = 0; t < ATags.size(); ++t)
        for (int i = 0; i < loaded[t].size(); ++i) {
            const auto row = rowOf.constFind(rowSeconds[t][i]);
            // Seconds trimmed off above have no row, and their records are skipped.
            if (row == rowOf.cend()) continue;
            for (int v = 0; v < vars.size(); ++v)
                cells[static_cast<size_t>(*row) * width + t * vars.size() + v] = VarValue(loaded[t][i], vars[v]);
        }

    Grid->clear();
    Grid->setColumnCount(1 + width);
    QStringList heads{QStringLiteral("Время")};
    for (const QString &tag : ATags)
        for (int v : vars) heads << tag + QLatin1Char('.') + QLatin1String(kVarNames[v]);
    Grid->setHorizontalHeaderLabels(heads);
    Grid->setColumnWidth(0, 150);
    for (int c = 1; c <= width; ++c) Grid->setColumnWidth(c, 90);
    Grid->setRowCount(static_cast<int>(seconds.size()));
    int r = 0;
    for (auto it = seconds.cbegin(); it != seconds.cend(); ++it, ++r) {
        Grid->setItem(r, 0, Cell(FormatDateTime(kShortTime, it.value())));
        for (int c = 0; c < width; ++c) {
            const auto &v = cells[static_cast<size_t>(r) * width + c];
            // A second for which a tag stored no record shows a dash. The others use the fixed
            // "0.000" pattern instead of ScreenNumber.
            Grid->setItem(r, c + 1, Cell(v ? FormatFloat(QStringLiteral("0.000"), *v) : QStringLiteral("—")));
        }
    }
    StatusLabel->setText(QStringLiteral("%1 — объединённый вид: %2 тег(ов), %3 строк (сведено по секунде опроса)")
                             .arg(ACaption)
                             .arg(ATags.size())
                             .arg(seconds.size()));
}

// ---- commands ----

void TDatabaseViewForm::RefreshClick()
{
    // The grid is reset instead of reloaded, since the selection's tags may have changed.
    RefreshInfo();
    BuildTree();
    ResetGrid();
}

void TDatabaseViewForm::CleanupClick()
{
    // The cleanup dialog may have removed tags or records, so the counts, tree and grid are all
    // rebuilt once it closes.
    ShowCleanupDialog(this);
    RefreshInfo();
    BuildTree();
    ResetGrid();
}

void TDatabaseViewForm::FindClick()
{
    // Needs the single-tag view, because the merged view leaves CurrentTag empty.
    if (CurrentTag.isEmpty()) {
        ShowMessage(this, QStringLiteral("База данных"),
                    QStringLiteral("Поиск по дате работает для одного тега — выберите тег или PV/SV/MV слева."));
        return;
    }
    const TDateTime d = TDataLoader::ParseDateTime(TrimCtl(DateEdit->text()));
    // ParseDateTime returns 0 for text it cannot read, as in ParseDateText of the cleanup dialog.
    if (d == 0) {
        ShowMessage(this, QStringLiteral("База данных"),
                    QStringLiteral("Неверный формат даты/времени. Используйте, например: 01.01.26 08:30"),
                    QMessageBox::Warning);
        return;
    }
    ShowTag(CurrentTag, true, d);
}

void TDatabaseViewForm::DateEditDblClick()
{
    // Unlike FindClick, the text is not trimmed first. Whatever ParseDateTime returns, including
    // 0, becomes the calendar's starting value.
    TDateTime v = TDataLoader::ParseDateTime(DateEdit->text());
    if (SelectDateTime(this, QStringLiteral("Выбор даты и времени"), v))
        DateEdit->setText(FormatDateTime(kShortTime, v));
}

bool TDatabaseViewForm::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AWatched == DateEdit && AEvent->type() == QEvent::MouseButtonDblClick) {
        DateEditDblClick();
        return true;
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

void TDatabaseViewForm::SearchChange()
{
    Matches.clear();
    MatchIndex = -1;
    // Both sides pass through LatinUpper before comparing. Node texts include their counts, so a
    // search made of digits can also match, for example, "(120)".
    const QString text = LatinUpper(TrimCtl(SearchEdit->text()));
    if (text.isEmpty() || Tree->topLevelItemCount() == 0) return;
    // Walks every item depth-first, including the PV/SV/MV nodes, so each tag can add up to four
    // matches.
    for (QTreeWidgetItemIterator it(Tree); *it; ++it)
        if (LatinUpper((*it)->text(0)).contains(text)) Matches << *it;
    if (Matches.isEmpty()) return;
    MatchIndex = 0;
    Tree->scrollToItem(Matches.first());
    // Changing the current item changes the selection, and through itemSelectionChanged that shows
    // the matched node in the grid.
    Tree->setCurrentItem(Matches.first());
}

void TDatabaseViewForm::NextClick()
{
    if (Matches.isEmpty()) {
        // With no stored matches, the search runs again from the current text.
        SearchChange();
        return;
    }
    // Wraps around: with three matches, index 2 moves on to 0.
    MatchIndex = (MatchIndex + 1) % Matches.size();
    Tree->scrollToItem(Matches[MatchIndex]);
    Tree->setCurrentItem(Matches[MatchIndex]);
}

QVector<int> TDatabaseViewForm::SelectedDataRows() const
{
    QVector<int> rows;
    for (const QModelIndex &i : Grid->selectionModel()->selectedRows())
        if (i.row() < RowTimes.size()) rows << i.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TDatabaseViewForm::UpdatePopupActions()
{
    int last = -1;
    for (const QModelIndex &i : Grid->selectionModel()->selectedRows()) last = std::max(last, i.row());
    // Enabled only in the single-tag view and only when even the highest selected row has a time.
    const bool on = !CurrentTag.isEmpty() && !RowTimes.isEmpty() && last >= 0 && last < RowTimes.size();
    ShowPointAction->setEnabled(on);
    DeleteAction->setEnabled(on);
}

void TDatabaseViewForm::GridContextMenu(const QPoint &APos)
{
    const int row = Grid->rowAt(APos.y());
    // Clicks outside any cell open no menu.
    if (row < 0 || Grid->columnAt(APos.x()) < 0) return;
    // Right-clicking a row outside the selection selects that row alone; a click inside a
    // multi-row selection keeps it.
    if (!Grid->selectionModel()->isRowSelected(row, QModelIndex())) {
        Grid->setCurrentCell(row, 0);
        Grid->selectRow(row);
    }
    UpdatePopupActions();
    PopupMenu->popup(Grid->viewport()->mapToGlobal(APos));
}

void TDatabaseViewForm::ShowPointClick()
{
    const QVector<int> rows = SelectedDataRows();
    if (rows.isEmpty() || CurrentTag.isEmpty()) return;
    // The chart range runs from the earliest to the latest selected time, whatever order the grid
    // rows are in.
    TDateTime from = RowTimes[rows.first()], to = from;
    for (int r : rows) {
        from = std::min(from, RowTimes[r]);
        to = std::max(to, RowTimes[r]);
    }
    if (!OnShowPoint) {
        ShowMessage(this, QStringLiteral("База данных"), QStringLiteral("Показ на графике недоступен в этом контексте."));
        return;
    }
    OnShowPoint(CurrentTag, from, to);
    // Closes the dialog after handing the range to the caller.
    accept();
}

void TDatabaseViewForm::DeleteClick()
{
    const QVector<int> rows = SelectedDataRows();
    if (rows.isEmpty() || CurrentTag.isEmpty()) return;
    std::vector<TDateTime> times;
    // Records are addressed by tag and time. Times that the store no longer has are counted in the
    // warning below.
    for (int r : rows) times.push_back(RowTimes[r]);
    const QString tag = CurrentTag;
    if (AskWarningQuestion(this, QStringLiteral("Удаление записей"),
                           QStringLiteral("Удалить %1 запис(ей) тега %2? Это необратимо.").arg(times.size()).arg(tag))
        != QMessageBox::Yes)
        return;
    // Not caught here: Guarded reports an exception, and the grid is then not refreshed.
    const int deleted = HistoryDB->DeleteRecords(tag, times);
    // Copied so the refreshed grid reopens the same view, whether last records or from a date,
    // after the tree is rebuilt.
    const bool fromDate = FromDateMode;
    const TDateTime date = FromDate;
    RefreshInfo();
    BuildTree();
    ShowTag(tag, fromDate, date);
    // Fewer deletions than requested mean some times were already gone from the store.
    if (deleted < static_cast<int>(times.size()))
        ShowMessage(this, QStringLiteral("Удаление записей"),
                    QStringLiteral("Удалено записей: %1 из %2 — остальные в базе не найдены.")
                        .arg(deleted)
                        .arg(times.size()),
                    QMessageBox::Warning);
}

void TDatabaseViewForm::ExportClick()
{
    // Export needs one tag; the merged view leaves CurrentTag empty.
    if (CurrentTag.isEmpty()) {
        ShowMessage(this, kExportCaption,
                    QStringLiteral("Выберите в дереве слева один тег или его отдельную переменную (PV/SV/MV) — выгрузка "
                                   "сведённой таблицы по нескольким тегам сразу пока не поддерживается."));
        return;
    }
    if (!HistoryDB->Opened()) return;
    QString name = AskSaveFileName(this, kExportCaption, CsvFileNameForTag(CurrentTag),
                                   QStringLiteral("CSV файлы (*.csv)"));
    if (name.isEmpty()) return;
    // Example: "data" becomes "data.csv", while "data.txt" is kept as it is.
    if (QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".csv");
    qint64 rows = 0;
    QString error;
    bool ok = false;
    {
        // The bar's end is the count the list shows: counting the rows anew would be one long
        // statement before the first turn.
        TProgress progress(this, kExportCaption, true, TagRecordCount(CurrentTag));
        // The tag is copied for the progress text used by the callback.
        const QString tag = CurrentTag;
        ok = ExportTagToCsv(*HistoryDB, tag, FilterVar(), name, rows, error, [&](qint64 AWritten) {
            return progress.Step(AWritten, QStringLiteral("%1: записано строк %2").arg(tag).arg(AWritten));
        });
        // Cancelled: nothing was written; the log says so, no box to close. A cancel that
        // came while the file was being put in place is too late: it is saved.
        if (!ok && progress.Cancelled()) {
            if (OnLogInfo) OnLogInfo(QStringLiteral("Выгрузка отменена, файл не записан."));
            return;
        }
    }
    // This is reached after the progress has closed, since it lived in the block above.
    if (!ok) {
        ShowMessage(this, kExportCaption, QStringLiteral("Не удалось сохранить файл: ") + error, QMessageBox::Critical);
        return;
    }
    ShowMessage(this, kExportCaption, QStringLiteral("Сохранено: %1 строк.\n%2").arg(rows).arg(name));
}

// ---- entry and export ----

void ShowDatabaseView(QWidget *AOwner, TDBShowPointEvent AOnShowPoint, std::function<void(const QString &)> AOnLogInfo)
{
    TDatabaseViewForm form(AOwner);
    // Either callback may be empty; ShowPointClick and ExportClick check before calling them.
    form.OnShowPoint = std::move(AOnShowPoint);
    form.OnLogInfo = std::move(AOnLogInfo);
    form.exec();
}

QString CsvFileNameForTag(const QString &ATagName)
{
    QString name = ATagName;
    // Replaces slashes, backslashes, control characters and DEL with '_'. Example: "A/B" becomes
    // "A_B.csv".
    for (QChar &c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 32 || c.unicode() == 127)
            c = QLatin1Char('_');
    return name + QStringLiteral(".csv");
}

// Writes the time and the chosen variables of every stored record of ATagName, separated by
// semicolons. It returns true once the file is committed. ARows receives the number of records
// loaded, or on cancel the number written so far. AOnChunk reports progress; returning false
// cancels.
bool ExportTagToCsv(TVrelDatabase &ADb, const QString &ATagName, const QString &AVarName,
                    const QString &AFileName, qint64 &ARows, QString &AError,
                    const std::function<bool(qint64 AWritten)> &AOnChunk)
{
    // A local type thrown out of the chunk callback through LoadAllChunked, so cancelling is told
    // apart from store and write errors.
    struct TCancelled {};
    qint64 written = 0;
    ARows = 0;
    // Written aside and renamed over it, the history file would be gone under the store.
    if (ADb.IsOwnFile(AFileName)) {
        AError = QStringLiteral("это файл открытой базы истории");
        return false;
    }
    // An empty or unknown AVarName exports all three variables.
    const QVector<int> vars = ShownVars(AVarName);
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly)) {
        AError = file.errorString();
        return false;
    }
    QByteArray text = "\xD0\x92\xD1\x80\xD0\xB5\xD0\xBC\xD1\x8F";   // "Время"
    // The header stays at the start of `text`, so it reaches the writer together with the first
    // chunk's lines.
    for (int v : vars) text += QByteArray(";") + kVarNames[v];
    text += '\n';
    // Every byte goes through the writer's thread, which alone writes the file until the end.
    TFileSyncer writer(file.handle());
    // The progress's turn while the export waits for the disk; false cancels.
    auto waitTurn = [&] { return !AOnChunk || AOnChunk(written); };
    // Capacity for a whole chunk of longest-case lines, reserved afresh after each hand-over.
    const qsizetype chunkText = kExportChunk * (CsvFieldMax + 3 * (CsvFieldMax + 1) + 1);
    try {
        // ARows is LoadAllChunked's return value, which is kept only when the export finishes.
        ARows = ADb.LoadAllChunked(ATagName, kExportChunk, [&](const TDBSnapshotArray &AChunk) {
            // The lines go straight into the chunk's buffer, handed over whole.
            text.reserve(text.size() + AChunk.size() * (CsvFieldMax + 3 * (CsvFieldMax + 1) + 1));
            for (const TDBSnapshot &s : AChunk) {
                // Room for the time field, up to three ';'-plus-number fields and the newline.
                // Example: if CsvFieldMax were 24, that is 24 + 3*25 + 1 = 100 bytes.
                char line[CsvFieldMax + 3 * (CsvFieldMax + 1) + 1];
                char *p = CsvTimeText(s.Time, line);
                for (int v : vars) {
                    *p++ = ';';
                    p = CsvNumberText(VarValue(s, v), p);
                }
                *p++ = '\n';
                text.append(line, p - line);
            }
            // The buffer is moved to the writer, which from then on owns it. A fresh buffer is
            // started for the next chunk.
            writer.Write(std::move(text));
            text = QByteArray();
            text.reserve(chunkText);
            written += AChunk.size();
            // Waits only while the writer is more than kExportBehindBytes behind, in kExportWaitMs
            // slices. Each slice gives the progress a turn, and a cancel there ends the export.
            while (!writer.WaitBehind(kExportBehindBytes, kExportWaitMs))
                if (!waitTurn()) throw TCancelled{};
            // The thrown text is a placeholder; the catch below reports the writer's own error
            // instead.
            if (!writer.Error().isEmpty()) throw std::runtime_error("write");
            // The progress sees the running total after each chunk, and a cancel there ends the
            // export.
            if (AOnChunk && !AOnChunk(written)) throw TCancelled{};
        });
        // Hands over what is left: the header alone if the tag had no records, otherwise an empty
        // reserved buffer.
        writer.Write(std::move(text));
        // The whole file reaches the disk on the writer's thread before the save syncs it.
        writer.Finish();
        // The progress keeps getting turns until the writer thread has put every byte on disk.
        while (!writer.WaitFinished(kExportWaitMs))
            if (!waitTurn()) throw TCancelled{};
    } catch (const TCancelled &) {
        // The file in place, if any, stays as it was; the one being written goes.
        file.cancelWriting();
        // Reports how far the export got before the cancel.
        ARows = written;
        return false;
    } catch (const std::exception &E) {
        file.cancelWriting();
        // The writer's error is preferred to the exception text, since a failed write surfaces
        // here as the placeholder exception.
        AError = writer.Error().isEmpty() ? QString::fromUtf8(E.what()) : writer.Error();
        return false;
    }
    // Catches a write error raised after the last per-chunk check.
    if (!writer.Error().isEmpty()) {
        AError = writer.Error();
        file.cancelWriting();
        return false;
    }
    // Put in place with its folder's sync, itself a wait for the disk, on a thread of its own.
    bool committed = false;
    // The commit runs on another thread while waitTurn keeps the progress turning. waitTurn's
    // result is ignored, so a cancel at this stage does not stop the commit.
    RunAside([&] { committed = CommitToDisk(file, AError); }, [&] { waitTurn(); }, kExportWaitMs);
    return committed;
}
