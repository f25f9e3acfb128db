/*
 * Builds the report dialog from widgets at fixed positions inside a scroll area, above a fixed
 * bottom panel holding the buttons. LoadLists fills the interval list row by row together with
 * OfferedIntervals, and fills the tag list from the project's installations. ReadResults maps the
 * checked rows back to intervals by index and reads the section boxes. ShowReportDialog runs these
 * steps in order: construct, load, exec, and read only on acceptance.
 */
#include "ui/uReportDialog.h"
#include "model/uProjectData.h"
#include "model/uTextUtils.h"
#include "ui/uDialogUtils.h"
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QString kDatePattern = QStringLiteral("dd.mm.yy hh:nn");

// Gives "start — end", each date formatted with kDatePattern.
QString Range(TDateTime AStart, TDateTime AEnd)
{
    return FormatDateTime(kDatePattern, AStart) + QStringLiteral(" — ") + FormatDateTime(kDatePattern, AEnd);
}

void AddItem(QListWidget *AList, const QString &AText, bool AChecked)
{
    // Constructed with the list as parent, so the list owns the item. The flags leave out editing,
    // so a tag row's text stays the tag name that ReadResults returns.
    auto *item = new QListWidgetItem(AText, AList);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(AChecked ? Qt::Checked : Qt::Unchecked);
}

// An index past the end of the list yields no item, which counts as unchecked.
bool Checked(const QListWidget *AList, int AIndex)
{
    const QListWidgetItem *item = AList->item(AIndex);
    return item && item->checkState() == Qt::Checked;
}

} // namespace

TReportDialogForm::TReportDialogForm(QWidget *AOwner) : QDialog(AOwner)
{
    setWindowTitle(QStringLiteral("Составить отчёт"));
    setSizeGripEnabled(true);
    resize(FitToScreen(AOwner, QSize(560, 580)));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    ScrollBox = new QScrollArea(this);
    ScrollBox->setFrameShape(QFrame::NoFrame);
    ScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With resizing off, the content keeps its own 560×458 size, and the area scrolls when the
    // dialog is made smaller than that.
    ScrollBox->setWidgetResizable(false);
    column->addWidget(ScrollBox, 1);
    BottomPanel = FixedHeightPanel(this, 48);
    column->addWidget(BottomPanel);

    auto *content = new QWidget;
    // The content height has to cover the last check box, which ends at 428 + 22 = 450.
    content->resize(560, 458);
    PlacedLabel(content, QStringLiteral("Отметьте интервалы и теги, которые должны попасть в отчёт:"), 8, 8, 544, 18);
    PlacedLabel(content, QStringLiteral("Интервалы (можно несколько):"), 8, 34, 268, 18);
    IntervalList = new QListWidget(content);
    IntervalList->setGeometry(8, 54, 268, 260);
    // An interval's text with both dates is wider than the list: it wraps instead of being cut.
    IntervalList->setWordWrap(true);
    IntervalList->setTextElideMode(Qt::ElideNone);
    IntervalList->setResizeMode(QListView::Adjust);
    IntervalList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    PlacedLabel(content, QStringLiteral("Теги:"), 284, 34, 268, 18);
    TagList = new QListWidget(content);
    TagList->setGeometry(284, 54, 268, 260);
    PlacedLabel(content, QStringLiteral("Разделы отчёта:"), 8, 326, 544, 18);
    // Every section box starts ticked.
    auto check = [content](const QString &AText, int AY) {
        auto *c = new QCheckBox(AText, content);
        c->setGeometry(8, AY, 544, 22);
        c->setChecked(true);
        return c;
    };
    QualityCheck = check(QStringLiteral("Показатели качества регулирования"), 350);
    BasicStatsCheck = check(QStringLiteral("Базовая статистика по переменным"), 376);
    DistributionCheck = check(QStringLiteral("Анализ: статистика распределения (по PV/SV/MV/ошибке)"), 402);
    // The charts box is indented under the distribution box; ReadResults reports charts only when
    // distribution is also ticked.
    ChartsCheck = check(QStringLiteral("   + графики (гистограммы и Q-Q)"), 428);
    ScrollBox->setWidget(content);

    auto *ok = new QPushButton(QStringLiteral("Сформировать"), BottomPanel);
    ok->setGeometry(338, 10, 106, 30);
    ok->setDefault(true);
    ok->setAutoDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), BottomPanel);
    cancel->setGeometry(452, 10, 96, 30);
    // Without auto-default, focus on Cancel does not take Enter away from "Сформировать".
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TReportDialogForm::LoadLists(const TProjectData *AProject, const TActiveInterval &AActive,
                                  const QStringList *ATicked)
{
    // Both are cleared together so that row i of IntervalList is always OfferedIntervals[i]; a
    // second call starts afresh.
    OfferedIntervals.clear();
    IntervalList->clear();
    if (AActive.Active) {
        TReportInterval r;
        // Assigning through the base reference copies every TActiveInterval field into r; Caption
        // is then set separately.
        static_cast<TActiveInterval &>(r) = AActive;
        r.Caption = QStringLiteral("Активный интервал (") + Range(AActive.StartTime, AActive.EndTime) +
                    QStringLiteral(")");
        OfferedIntervals.append(r);
        AddItem(IntervalList, r.Caption, true);
    }
    if (AProject)
        for (const auto &saved : AProject->Intervals) {
            TReportInterval r;
            // Saved intervals are marked Active so the report treats them as bounded. Caption
            // holds the bare name for the report heading, while the row shows a star and the date
            // range.
            r.Active = true;
            r.StartTime = saved->StartTime;
            r.EndTime = saved->EndTime;
            r.Name = saved->Name;
            r.Caption = saved->Name;
            OfferedIntervals.append(r);
            AddItem(IntervalList,
                    QStringLiteral("★ ") + saved->Name + QStringLiteral(" (") +
                        Range(saved->StartTime, saved->EndTime) + QStringLiteral(")"),
                    false);
        }
    // The whole data period is always the last row and keeps the default-constructed fields. It is
    // ticked only when there is no active interval, so exactly one row starts ticked: with an
    // active interval and two saved ones, row 0 is ticked and row 3 is the whole period, unticked.
    TReportInterval whole;
    whole.Caption = QStringLiteral("Весь период данных");
    OfferedIntervals.append(whole);
    AddItem(IntervalList, whole.Caption, !AActive.Active);

    TagList->clear();
    if (AProject)
        for (const auto &inst : AProject->Installations)
            for (const auto &tag : inst->TagConfigs) {
                // A tag with no variable gets an empty row. A row starts ticked when IndexOfLatin
                // finds its name in ATicked; a null ATicked ticks none.
                const QString name = tag->Variable ? tag->Variable->name() : QString();
                AddItem(TagList, name, ATicked && IndexOfLatin(*ATicked, name) >= 0);
            }
}

void TReportDialogForm::ReadResults(TReportIntervalArray &AIntervals, QStringList &AObjects, bool &AQuality,
                                    bool &ABasicStats, bool &ADistribution, bool &ACharts) const
{
    // The loop follows OfferedIntervals, so row i always means OfferedIntervals[i]. It appends
    // without clearing, so the caller empties AIntervals first.
    for (int i = 0; i < OfferedIntervals.size(); ++i)
        if (Checked(IntervalList, i)) AIntervals.append(OfferedIntervals[i]);
    // AObjects is cleared only here, so its contents change only when the dialog is accepted.
    AObjects.clear();
    for (int i = 0; i < TagList->count(); ++i)
        if (Checked(TagList, i)) AObjects.append(TagList->item(i)->text());
    AQuality = QualityCheck->isChecked();
    ABasicStats = BasicStatsCheck->isChecked();
    ADistribution = DistributionCheck->isChecked();
    // For example, with Distribution off and Charts on, ACharts is false.
    ACharts = ChartsCheck->isChecked() && DistributionCheck->isChecked();
}

bool ShowReportDialog(QWidget *AOwner, const TProjectData *AProject, const TActiveInterval &AActive,
                      const QStringList *ATicked, TReportIntervalArray &AIntervals, QStringList &AObjects,
                      bool &AQuality, bool &ABasicStats, bool &ADistribution, bool &ACharts)
{
    AIntervals.clear();
    // Resetting before the dialog opens means a cancel leaves no intervals and every flag false,
    // while AObjects keeps its earlier contents.
    AQuality = ABasicStats = ADistribution = ACharts = false;
    TReportDialogForm form(AOwner);
    form.LoadLists(AProject, AActive, ATicked);
    if (form.exec() != QDialog::Accepted) return false;
    AIntervals.clear();
    form.ReadResults(AIntervals, AObjects, AQuality, ABasicStats, ADistribution, ACharts);
    return true;
}
