/*
 * Binds each installation/tag pair of the project, for every role in RoleTable, to an OPC item id
 * through a modal dialog, and checks whether a project has enough bindings to receive data. Setup
 * turns the pair lines and binding lines into one row per pair and role, and fills a five-column
 * grid. It keeps CurrentIDs, the edited ids, beside the ids in Rows as found at setup. Every id
 * edit, whether from the cell, the server picker or the clear button, goes through ReadRowFromGrid
 * and UpdateStatuses, which recount duplicates and repaint. After Apply, CollectChanges returns
 * only the rows whose id differs from the setup id.
 */
#include "opc/uOPCMappingDialog.h"
#include "model/uTagRoles.h"
#include "model/uTextUtils.h"
#include "opc/uOPCBindings.h"
#include "opc/uOPCTagPickerDialog.h"
#include "ui/uDialogUtils.h"
#include "ui/uPrompt.h"
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

const QString kCaption = QStringLiteral("Определить связи OPC");
const QColor kMaroon(128, 0, 0);
// Row fills by status: DUP for an id shared by rows, REQ for a required role with no id, EMPTY for
// an optional role with no id, and the id cell of the current row.
const QColor kDupFill(255, 255, 128);
const QColor kReqFill(245, 208, 208);
const QColor kEmptyFill(244, 244, 244);
const QColor kCurrentIDFill(224, 240, 255);

// Draws every cell from the row's status and gives the item id column its editor:
// a pick list of the server's ids when there are any, plain text otherwise.
class TMappingDelegate : public QStyledItemDelegate {
public:
    // Parented to the form, so Qt deletes it with the dialog. Form gives paint the statuses and
    // createEditor the server ids.
    explicit TMappingDelegate(TMappingForm *AForm) : QStyledItemDelegate(AForm), Form(AForm) {}

    QWidget *createEditor(QWidget *AParent, const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override
    {
        // Only the item id column gets an editor, which matches the editable flag FillGrid sets.
        if (AIndex.column() != TMappingForm::colItemID) return nullptr;
        if (Form->ServerTags.isEmpty()) return QStyledItemDelegate::createEditor(AParent, AOption, AIndex);
        auto *combo = new QComboBox(AParent);
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setMaxVisibleItems(20);
        if (combo->count() != Form->ServerTags.size() + 1) {
            combo->clear();
            // The first, empty entry lets the user pick no id at all.
            combo->addItem(QString());
            combo->addItems(Form->ServerTags);
        }
        return combo;
    }

    void setEditorData(QWidget *AEditor, const QModelIndex &AIndex) const override
    {
        if (auto *combo = qobject_cast<QComboBox *>(AEditor)) {
            // Setting the edit text rather than choosing an entry keeps an id that is not in the
            // server list, and an empty cell, exactly as they are.
            combo->setEditText(AIndex.data(Qt::EditRole).toString());
            return;
        }
        QStyledItemDelegate::setEditorData(AEditor, AIndex);
    }

    void setModelData(QWidget *AEditor, QAbstractItemModel *AModel, const QModelIndex &AIndex) const override
    {
        if (auto *combo = qobject_cast<QComboBox *>(AEditor)) {
            // The typed or chosen text is stored, so ids outside the server list are accepted.
            AModel->setData(AIndex, combo->currentText(), Qt::EditRole);
            return;
        }
        QStyledItemDelegate::setModelData(AEditor, AModel, AIndex);
    }

    void paint(QPainter *APainter, const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override
    {
        const int row = AIndex.row();
        // Rows that Statuses does not cover yet get the default drawing.
        if (row < 0 || row >= Form->Statuses.size()) {
            QStyledItemDelegate::paint(APainter, AOption, AIndex);
            return;
        }
        const QString status = Form->Statuses[row];
        const QColor window = AOption.palette.color(QPalette::Base);
        QColor fill = window;
        // In the id column only a duplicate is coloured, and the current-row fill wins over it.
        // REQ and EMPTY leave that cell in the base colour.
        if (AIndex.column() == TMappingForm::colItemID) {
            if (status == QLatin1String("DUP")) fill = kDupFill;
            if (Form->Grid->currentRow() == row) fill = kCurrentIDFill;
        } else if (status == QLatin1String("DUP")) {
            fill = kDupFill;
        } else if (status == QLatin1String("REQ")) {
            fill = kReqFill;
        } else if (status == QLatin1String("EMPTY")) {
            fill = kEmptyFill;
        }
        APainter->save();
        // The cell is filled and its text drawn here, without the base paint, so no selection
        // highlight is drawn for these rows.
        APainter->fillRect(AOption.rect, fill);
        const QString text = AIndex.data(Qt::DisplayRole).toString();
        if (!text.isEmpty()) {
            QFont f = AOption.font;
            f.setBold(AIndex.column() == TMappingForm::colRole);
            APainter->setFont(f);
            APainter->setPen(AOption.palette.color(QPalette::Text));
            // The text sits 4 px in and 3 px down on one top-left line; role names are drawn bold.
            const QRect r = AOption.rect.adjusted(4, 3, 0, 0);
            APainter->drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
        }
        APainter->restore();
    }

private:
    TMappingForm *Form;
};

const char *const kRequiredRolesText = "ProcPV / ProcSV / ProcMV";

// The hint is wrapped, so all of it stays readable when one line of 916 pixels cannot hold
// it in the current font; the top panel grows by what the extra lines need.
void FitHintLabel(QLabel *AHint)
{
    const int height = qMax(18, AHint->heightForWidth(916));
    AHint->setGeometry(10, 76, 916, height);
    // The panel is never lower than 96 px. A hint 18 px high gives 96; one 40 px high gives 76 +
    // 40 + 2 = 118.
    AHint->parentWidget()->setFixedHeight(qMax(96, 76 + height + 2));
}

} // namespace

QString StatusText(const QString &AStatus)
{
    // REQ, EMPTY and an empty status all read as not set.
    if (AStatus == QLatin1String("OK")) return QStringLiteral("определен");
    if (AStatus == QLatin1String("DUP")) return QStringLiteral("дублир.");
    return QStringLiteral("не определен");
}

bool SplitInstallationTag(const QString &ALine, QString &AInstallation, QString &ATag)
{
    AInstallation.clear();
    ATag.clear();
    // Only the first bar splits the line, and a bar at position 0 or no bar fails. For example,
    // "Unit1|TIC101" gives Unit1 and TIC101, while "|TIC101" fails here and "Unit1|" fails on its
    // empty tag.
    const int bar = ALine.indexOf(QLatin1Char('|'));
    if (bar <= 0) return false;
    AInstallation = TrimCtl(ALine.left(bar));
    ATag = TrimCtl(ALine.mid(bar + 1));
    return !AInstallation.isEmpty() && !ATag.isEmpty();
}

// Returns the trimmed id of the first line that matches installation, tag and role, with roles
// compared through RoleKey. Lines that ParseBindingLine rejects are skipped, and the result is
// empty when nothing matches.
QString FindBoundItemID(const QStringList &ABindingLines, const QString &AInstallation, const QString &ATag,
                        const QString &ARole)
{
    const QString wantedRole = RoleKey(ARole);
    TBindingLineParts parts;
    for (const QString &line : ABindingLines) {
        if (!ParseBindingLine(line, parts)) continue;
        if (!SameTextLatin(TrimCtl(parts.Installation), AInstallation)) continue;
        if (!SameTextLatin(TrimCtl(parts.Tag), ATag)) continue;
        if (!SameTextLatin(RoleKey(TrimCtl(parts.Role)), wantedRole)) continue;
        return TrimCtl(parts.ItemID);
    }
    return QString();
}

// PickTags starts as ShowTagPicker; PickButtonClick does nothing while it is empty.
TMappingForm::TMappingForm(QWidget *AOwner) : QDialog(AOwner), PickTags(ShowTagPicker)
{
    setWindowTitle(kCaption);
    setSizeGripEnabled(true);
    resize(FitToScreen(AOwner, QSize(940, 620)));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Panel widgets are placed by fixed geometry, and FitHintLabel may later raise this panel
    // above 96 px.
    QWidget *top = FixedHeightPanel(this, 96);
    auto *intro = new QLabel(QStringLiteral("Для каждой роли выбери Item ID с OPC-сервера. Установки и теги берутся из "
                                            "дерева проекта — чтобы добавить новый объект, заведи его в дереве и открой "
                                            "это окно заново."),
                             top);
    intro->setWordWrap(true);
    intro->setGeometry(10, 8, 916, 34);
    auto *filterLabel = new QLabel(QStringLiteral("Фильтр:"), top);
    filterLabel->setGeometry(10, 50, 50, 20);
    FilterEdit = new QLineEdit(top);
    FilterEdit->setGeometry(64, 47, 240, 24);
    FilterEdit->setPlaceholderText(QStringLiteral("установка, тег или роль..."));
    connect(FilterEdit, &QLineEdit::textChanged, this, [this] { FilterChange(); });
    PickButton = new QPushButton(QStringLiteral("Выбрать с сервера..."), top);
    PickButton->setGeometry(318, 47, 160, 26);
    // With auto-default off on the panel buttons, Apply stays the default button that Enter
    // presses.
    PickButton->setAutoDefault(false);
    connect(PickButton, &QPushButton::clicked, this, [this] { PickButtonClick(); });
    ClearButton = new QPushButton(QStringLiteral("Снять связь"), top);
    ClearButton->setGeometry(484, 47, 110, 26);
    ClearButton->setAutoDefault(false);
    connect(ClearButton, &QPushButton::clicked, this, [this] { ClearButtonClick(); });
    AddMissingCheck = new QCheckBox(QStringLiteral("Добавить отсутствующие переменные в дереве"), top);
    // The caption is longer than 320 pixels in larger fonts: let it run to the panel's edge.
    AddMissingCheck->setGeometry(608, 50, qMax(320, AddMissingCheck->sizeHint().width()), 22);
    // ShowMappingDialog reads this box only after Apply.
    AddMissingCheck->setChecked(true);
    HintLabel = new QLabel(QStringLiteral("ProcPV / ProcSV / ProcMV обязательны для анализа контура. KP / KI / KD / Mod — "
                                          "по наличию на сервере. Щелчок по ячейке Item ID открывает список тегов "
                                          "сервера."),
                           top);
    HintLabel->setWordWrap(true);
    FitHintLabel(HintLabel);
    SetTextColor(HintLabel, QColor(128, 128, 128));
    layout->addWidget(top);

    Grid = new QTableWidget(0, 5, this);
    Grid->setHorizontalHeaderLabels({QStringLiteral("Установка"), QStringLiteral("Тег"), QStringLiteral("Роль"),
                                     QStringLiteral("OPC Item ID"), QStringLiteral("Статус")});
    int widths[] = {170, 150, 90, 400, 90};
    // The status column must hold its longest text (4 pixels in from the left) in this font.
    const QFontMetrics statusMetrics(Grid->font());
    // The three statuses cover all three texts. For example, if the unset text is 85 px wide, the
    // column grows from 90 to 97.
    for (const char *status : {"OK", "DUP", "EMPTY"})
        widths[4] = qMax(widths[4], statusMetrics.horizontalAdvance(StatusText(QLatin1String(status))) + 12);
    for (int c = 0; c < 5; ++c) Grid->setColumnWidth(c, widths[c]);
    Grid->verticalHeader()->hide();
    Grid->verticalHeader()->setDefaultSectionSize(22);
    Grid->verticalHeader()->setMinimumSectionSize(0);
    Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    QFont headerFont = Grid->horizontalHeader()->font();
    headerFont.setBold(true);
    Grid->horizontalHeader()->setFont(headerFont);
    Grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Grid->setShowGrid(true);
    Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    // Only id cells carry the editable flag, so these triggers open editors only there.
    Grid->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked |
                          QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    Grid->setItemDelegate(new TMappingDelegate(this));
    // Programmatic setText also raises cellChanged; GridCellChanged ignores those calls while
    // FillingGrid is set.
    connect(Grid, &QTableWidget::cellChanged, this, [this](int ARow, int AColumn) { GridCellChanged(ARow, AColumn); });
    // Paint colours the id cell of the current row, so moving the current cell needs a repaint.
    connect(Grid, &QTableWidget::currentCellChanged, this, [this] { Grid->viewport()->update(); });
    layout->addWidget(Grid, 1);

    QWidget *bottom = FixedHeightPanel(this, 48);
    SummaryLabel = new QLabel(bottom);
    SummaryLabel->setGeometry(10, 15, 680, 20);
    auto *applyButton = new QPushButton(QStringLiteral("Применить"), bottom);
    applyButton->setGeometry(718, 10, 106, 30);
    applyButton->setDefault(true);
    connect(applyButton, &QPushButton::clicked, this, &QDialog::accept);
    auto *cancelButton = new QPushButton(QStringLiteral("Отмена"), bottom);
    cancelButton->setGeometry(832, 10, 96, 30);
    cancelButton->setAutoDefault(false);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(bottom);
}

void TMappingForm::Setup(const QStringList &AInstallationTags, const QStringList &ABindingLines,
                         const QStringList &AServerTags)
{
    ServerTags = AServerTags;
    // The button is off without server ids; PickButtonClick also checks for them.
    PickButton->setEnabled(!ServerTags.isEmpty());
    if (!ServerTags.isEmpty()) {
        PickButton->setToolTip(
            FormatC("Выбрать Item ID из списка сервера (доступно тегов: %d)", int(ServerTags.size())));
    } else {
        PickButton->setToolTip(QStringLiteral(
            "Список тегов сервера пуст — подключись к OPC-серверу, либо введи Item ID прямо в ячейку"));
        HintLabel->setText(QStringLiteral("Нет связи с OPC-сервером — список тегов недоступен, Item ID вводится вручную. "
                                          "Подключись к серверу, чтобы выбирать из готового списка."));
        SetTextColor(HintLabel, kMaroon);
        // The text was replaced, so the hint's height and the panel's height are fitted again.
        FitHintLabel(HintLabel);
    }
    // Rows must exist before FillGrid, which sizes the grid and CurrentIDs from them.
    BuildRows(AInstallationTags, ABindingLines);
    FillGrid();
}

void TMappingForm::BuildRows(const QStringList &AInstallationTags, const QStringList &ABindingLines)
{
    Rows.clear();
    for (const QString &line : AInstallationTags) {
        QString inst, tag;
        if (!SplitInstallationTag(line, inst, tag)) continue;
        // Each valid pair yields one row per RoleTable entry; for example, two pairs and a table
        // of seven roles give 14 rows. Lines that fail the split add no rows.
        for (const TRoleInfo &role : RoleTable) {
            TRowInfo r;
            r.Installation = inst;
            r.Tag = tag;
            r.Role = QString::fromUtf8(role.Key);
            r.Required = role.IsProcess;
            r.ItemID = FindBoundItemID(ABindingLines, inst, tag, r.Role);
            Rows.append(r);
        }
    }
}

void TMappingForm::FillGrid()
{
    // CurrentIDs starts equal to the setup ids, so CollectChanges finds nothing until an id is
    // edited.
    CurrentIDs.clear();
    for (const TRowInfo &r : Rows) CurrentIDs.append(r.ItemID);
    // Statuses gets an empty entry per row before the grid grows, so paint has an entry for each
    // row.
    Statuses = QStringList(Rows.size(), QString());
    // Keeps GridCellChanged from acting on cells while they are being filled.
    FillingGrid = true;
    Grid->setRowCount(int(Rows.size()));
    for (int i = 0; i < Rows.size(); ++i) {
        const QString texts[] = {Rows[i].Installation, Rows[i].Tag, Rows[i].Role, Rows[i].ItemID, QString()};
        for (int c = 0; c < 5; ++c) {
            auto *cell = new QTableWidgetItem(texts[c]);
            Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
            if (c == colItemID) flags |= Qt::ItemIsEditable;
            cell->setFlags(flags);
            Grid->setItem(i, c, cell);
        }
    }
    FillingGrid = false;
    UpdateStatuses();
}

void TMappingForm::ComputeRowStatuses()
{
    // Counts are keyed by the lower-cased id after TrimCtl, so Tag.PV and tag.pv are one id, and
    // an id in three rows marks all three DUP.
    QHash<QString, int> counts;
    for (const QString &id : CurrentIDs) {
        const QString t = TrimCtl(id);
        if (!t.isEmpty()) ++counts[t.toLower()];
    }
    Statuses = QStringList(Rows.size(), QString());
    for (int i = 0; i < Rows.size(); ++i) {
        const QString t = i < CurrentIDs.size() ? TrimCtl(CurrentIDs[i]) : QString();
        if (!t.isEmpty()) Statuses[i] = counts.value(t.toLower()) >= 2 ? QStringLiteral("DUP") : QStringLiteral("OK");
        else Statuses[i] = Rows[i].Required ? QStringLiteral("REQ") : QStringLiteral("EMPTY");
    }
}

void TMappingForm::UpdateStatuses()
{
    // A call made while one runs returns at once. The Clear guard resets Updating on every exit,
    // including a throw.
    if (Updating) return;
    Updating = true;
    struct Clear {
        bool &flag;
        ~Clear() { flag = false; }
    } clear{Updating};
    ComputeRowStatuses();
    // Setting status texts raises cellChanged. The flag is restored rather than cleared, so a
    // caller that had it set keeps it.
    const bool wasFilling = FillingGrid;
    FillingGrid = true;
    for (int i = 0; i < Statuses.size() && i < Grid->rowCount(); ++i)
        if (QTableWidgetItem *cell = Grid->item(i, colStatus)) cell->setText(StatusText(Statuses[i]));
    FillingGrid = wasFilling;
    UpdateSummary();
    Grid->viewport()->update();
}

void TMappingForm::UpdateSummary()
{
    int matched = 0, missing = 0, duplicated = 0;
    for (const QString &s : Statuses) {
        // DUP rows count as matched and as duplicated. For example, OK, DUP, DUP, REQ and EMPTY
        // give 3 matched of 5, one missing and two duplicated.
        if (s == QLatin1String("OK") || s == QLatin1String("DUP")) ++matched;
        if (s == QLatin1String("REQ")) ++missing;
        if (s == QLatin1String("DUP")) ++duplicated;
    }
    QString text = FormatC("Сопоставлено %d из %d", matched, int(Rows.size()));
    if (missing > 0) text += FormatC("   •   не заданы обязательные: %d", missing);
    if (duplicated > 0) text += FormatC("   •   повторяющихся Item ID: %d", duplicated);
    SummaryLabel->setText(text);
    SetTextColor(SummaryLabel, missing > 0 ? kMaroon : palette().color(QPalette::WindowText));
}

void TMappingForm::CollectChanges(TRoleMappingList *AList) const
{
    // Rows whose CurrentIDs entry SameTextLatin finds equal to the setup id are skipped. A cleared
    // id is pushed with an empty id, and AList owns each new mapping.
    if (AList == nullptr) return;
    for (int i = 0; i < Rows.size() && i < CurrentIDs.size(); ++i) {
        if (SameTextLatin(CurrentIDs[i], Rows[i].ItemID)) continue;
        AList->push_back(std::make_unique<TRoleMapping>(Rows[i].Installation, Rows[i].Tag, Rows[i].Role, CurrentIDs[i]));
    }
}

void TMappingForm::ReadRowFromGrid(int ARow)
{
    // Grid row i is Rows[i], since rows are only hidden and never reordered here.
    if (ARow < 0 || ARow >= CurrentIDs.size()) return;
    const QTableWidgetItem *cell = Grid->item(ARow, colItemID);
    CurrentIDs[ARow] = cell ? TrimCtl(cell->text()) : QString();
}

void TMappingForm::SetItemID(int ARow, const QString &AItemID)
{
    if (ARow < 0 || ARow >= Grid->rowCount()) return;
    // The flag keeps the cellChanged from setText from reading and updating the row a second time.
    FillingGrid = true;
    if (QTableWidgetItem *cell = Grid->item(ARow, colItemID)) cell->setText(AItemID);
    FillingGrid = false;
    ReadRowFromGrid(ARow);
    UpdateStatuses();
}

void TMappingForm::GridCellChanged(int ARow, int AColumn)
{
    if (FillingGrid || AColumn != colItemID) return;
    ReadRowFromGrid(ARow);
    UpdateStatuses();
}

void TMappingForm::PickButtonClick()
{
    const int r = Grid->currentRow();
    // Needs a current row, server ids and a picker; otherwise nothing happens.
    if (r < 0 || r >= CurrentIDs.size() || ServerTags.isEmpty() || !PickTags) return;
    QStringList selection;
    // The current id, if any, is offered as the preselection.
    if (!CurrentIDs[r].isEmpty()) selection << CurrentIDs[r];
    if (!PickTags(this, ServerTags, selection)) return;
    if (selection.size() >= 2)
        ShowMessage(this, kCaption, QStringLiteral("Отмечено несколько тегов — для роли берётся первый: ") + selection.first());
    // Only the first of several picked ids is used, and an empty selection clears the row's id.
    SetItemID(r, selection.isEmpty() ? QString() : selection.first());
}

void TMappingForm::ClearButtonClick()
{
    const int r = Grid->currentRow();
    if (r < 0 || r >= Grid->rowCount()) return;
    SetItemID(r, QString());
}

void TMappingForm::FilterChange()
{
    // Rows whose installation, tag, role or current id contains the lower-cased filter as a
    // substring stay shown. An empty filter shows every row.
    const QString filter = LatinLower(TrimCtl(FilterEdit->text()));
    for (int i = 0; i < Rows.size(); ++i) {
        bool shown = true;
        if (!filter.isEmpty()) {
            const QString text = LatinLower(Rows[i].Installation + QLatin1Char(' ') + Rows[i].Tag + QLatin1Char(' ') +
                                            Rows[i].Role + QLatin1Char(' ') + CurrentIDs.value(i));
            shown = text.contains(filter);
        }
        Grid->setRowHidden(i, !shown);
    }
}

bool ShowMappingDialog(QWidget *AOwner, const QStringList &AInstallationTags, const QStringList &ABindingLines,
                       const QStringList &AServerTags, TRoleMappingList &AChanges, bool &AAddMissing)
{
    // Set before any return, so a refused or cancelled dialog leaves it true.
    AAddMissing = true;
    if (AInstallationTags.isEmpty()) {
        ShowMessage(AOwner, kCaption,
                    QStringLiteral("В проекте нет ни одного тега. Сначала заведи в дереве установку и объект, потом "
                                   "возвращайся сюда за привязкой к OPC."));
        return false;
    }
    TMappingForm form(AOwner);
    form.Setup(AInstallationTags, ABindingLines, AServerTags);
    if (form.exec() != QDialog::Accepted) return false;
    // Changes are appended after whatever AChanges already holds.
    form.CollectChanges(&AChanges);
    AAddMissing = form.AddMissingCheck->isChecked();
    return true;
}

bool CheckMappingReady(const QStringList &AInstallationTags, const QStringList &ABindingLines, QString &AMessage)
{
    AMessage.clear();
    if (AInstallationTags.isEmpty()) {
        AMessage = QStringLiteral("В проекте нет ни одного тега. Заведи в дереве установку и объект, затем сопоставь "
                                  "переменные с OPC-сервером (Настройки → Определить связи OPC).");
        return false;
    }
    // bound counts role bindings over all pairs. withoutRequired lists pairs that have some
    // binding but no process role.
    int bound = 0;
    QStringList withoutRequired;
    for (const QString &line : AInstallationTags) {
        QString inst, tag;
        if (!SplitInstallationTag(line, inst, tag)) continue;
        int boundHere = 0, requiredHere = 0;
        for (const TRoleInfo &role : RoleTable) {
            if (FindBoundItemID(ABindingLines, inst, tag, QString::fromUtf8(role.Key)).isEmpty()) continue;
            ++boundHere;
            if (role.IsProcess) ++requiredHere;
        }
        bound += boundHere;
        // For example, a pair with only KP bound is listed as inst.tag, while a pair with nothing
        // bound is not listed.
        if (boundHere > 0 && requiredHere == 0) withoutRequired << inst + QLatin1Char('.') + tag;
    }
    if (bound == 0) {
        AMessage = QStringLiteral("Ни одна переменная не сопоставлена с OPC-сервером — принимать нечего.\n\n"
                                  "Открой Настройки → Определить связи OPC и назначь Item ID хотя бы для ") +
                   QLatin1String(kRequiredRolesText) + QStringLiteral(" одного объекта.");
        return false;
    }
    // Pairs without required roles still allow receiving: true comes back with a warning in
    // AMessage. When all is well, AMessage stays empty.
    if (!withoutRequired.isEmpty()) {
        AMessage = FormatC("Приём возможен (сопоставлено переменных: %d), но у %d объектов не задана ни одна из "
                           "обязательных ролей ProcPV / ProcSV / ProcMV: ",
                           bound, int(withoutRequired.size())) +
                   withoutRequired.join(QStringLiteral(", ")) +
                   QStringLiteral(".\n\nТакие данные запишутся в базу, но графики и статистика контура по ним не "
                                  "построятся.");
    }
    return true;
}
