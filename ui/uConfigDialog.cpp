/*
 * Builds the configuration dialog from a copy of TAppConfig and converts its edit texts back into
 * numbers. The constructor places two group boxes in a scrolling column above a fixed button
 * strip; rows inside each group use fixed geometry derived from the font's text height. On OK,
 * accept first rejects a point count above the bound. ShowConfigDialog then calls ApplyTo, which
 * falls back to the values the dialog was built with wherever a text cannot be read.
 */
#include "ui/uConfigDialog.h"
#include "model/uTextUtils.h"
#include "ui/uDialogUtils.h"
#include "ui/uPrompt.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

namespace {

// The captions stored in TAppConfig::WindowUnit; the constructor finds the saved unit by its text,
// and ApplyTo writes the chosen caption back.
const QStringList kWindowUnits = {QStringLiteral("значений"), QStringLiteral("минут"),
                                  QStringLiteral("часов")};

const int kIconSize = 18;
const int kListX = 356;
const int kIconX = 464;

// A whole number wider than 32 bits is still read, so that a large typed value is clamped
// by the caller instead of being taken for text.
bool ReadWhole64(const QString &AText, qint64 &AValue)
{
    // A failed read leaves AValue unchanged, so callers can preload it with a fallback.
    bool ok = false;
    const qint64 v = TrimCtl(AText).toLongLong(&ok, 10);
    if (ok) AValue = v;
    return ok;
}

} // namespace

void ConfigRefreshShown(int AMs, int &AShown, bool &ASeconds)
{
    // For example, 2000 ms shows as 2 in seconds, while 1500 ms and 500 ms stay in milliseconds.
    ASeconds = AMs >= 1000 && AMs % 1000 == 0;
    AShown = ASeconds ? AMs / 1000 : AMs;
}

int ConfigRefreshRead(const QString &AText, bool ASeconds, int AOldMs)
{
    qint64 v = 0;
    // Anything unreadable becomes 0, which the next check treats like a non-positive entry.
    if (!ReadWhole64(AText, v)) v = 0;
    qint64 ms = AOldMs;
    if (v >= 1) {
        v = std::min<qint64>(v, INT_MAX);
        // The typed number is clamped before the multiplication, so the product stays within 64
        // bits. For example, 5 in seconds gives 5000 ms, and an enormous number of seconds ends at
        // INT_MAX.
        ms = std::min<qint64>(ASeconds ? v * 1000 : v, INT_MAX);
    }
    // The floor applies to the kept old value too: an old value of 10 ms comes back as 50.
    return static_cast<int>(std::max<qint64>(ms, 50));
}

int ConfigPointsRead(const QString &AText, int AOld)
{
    qint64 v = AOld;
    // The result is ignored on purpose: when the text cannot be read, v still holds AOld, and AOld
    // is then clamped like any typed value.
    ReadWhole64(AText, v);
    return static_cast<int>(std::clamp<qint64>(v, 100, kMaxPointsPerTagBound));
}

bool ConfigPointsPastBound(const QString &AText)
{
    const QString t = TrimCtl(AText);
    // One leading plus sign is allowed. Text that is empty or only "+" is not a number, so it is
    // not treated as past the bound.
    int digits = t.startsWith(QLatin1Char('+')) ? 1 : 0;
    if (digits == t.size()) return false;
    // Any other character, including a minus sign, makes the text not a plain count. Such text is
    // left to ConfigPointsRead, which keeps the old value or clamps it.
    for (int i = digits; i < t.size(); ++i)
        if (t[i] < QLatin1Char('0') || t[i] > QLatin1Char('9')) return false;
    // Digits beyond 64 bits are past the bound too.
    qint64 v = 0;
    // For example, a twenty-digit count does not fit in 64 bits, so ReadWhole64 fails and the text
    // counts as past the bound.
    return !ReadWhole64(t, v) || v > kMaxPointsPerTagBound;
}

QString ConfigPointsBoundText()
{
    return QStringLiteral("Хранить в памяти можно не больше %1 значений на переменную: каждая переменная держит "
                          "их в памяти компьютера, и при большем пределе её может не хватить. Вся история всё "
                          "равно хранится в БД.")
        .arg(kMaxPointsPerTagBound);
}

TConfigDialog::TConfigDialog(QWidget *AOwner, const TAppConfig &AConfig)
    : QDialog(AOwner), fconfig(AConfig)
{
    setWindowTitle(QStringLiteral("Конфигурация"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    // Rows are laid out from the font's text height. The row height is the text height plus 10,
    // but at least 24; for example, a text height of 15 gives 25.
    fth = TextHeightWg(font());
    frh = std::max(fth + 10, 24);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The groups use absolute child geometry but sit in a vertical layout. Their fixed heights,
    // set after their last row, are what the layout stacks and the scroll area scrolls.
    auto *body = new QWidget(scroll);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(12, 12, 12, 12);
    bodyLayout->setSpacing(12);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    auto makeGroup = [&](const QString &ATitle) {
        auto *g = new QGroupBox(ATitle, body);
        // Polishing first makes contentsRect reflect the style's title and frame margins, so the
        // first row starts below the group title.
        g->ensurePolished();
        bodyLayout->addWidget(g);
        return g;
    };

    // Group "Окно анализа (период)".
    WindowGroup = makeGroup(QStringLiteral("Окно анализа (период)"));
    const int top1 = WindowGroup->contentsRect().top();
    int y = top1 + 18;
    SizeEdit = AddEditRow(WindowGroup, y, QStringLiteral("Размер окна:"));
    SizeEdit->setText(QString::number(AConfig.WindowSize));
    UnitBox = new QComboBox(WindowGroup);
    UnitBox->addItems(kWindowUnits);
    UnitBox->setGeometry(kListX, y, 100, frh);
    // A saved unit that is not in the list gives index -1, which falls back to the first entry.
    UnitBox->setCurrentIndex(std::max<qsizetype>(0, kWindowUnits.indexOf(AConfig.WindowUnit)));
    AddInfoIcon(WindowGroup, y,
                QStringLiteral("Стартовый период показа на Обзоре/Статистике/Анализе, пока интервал не "
                               "выбран вручную. Как только задан явный интервал — это значение не действует."));
    WindowGroup->setFixedHeight(y + frh + 18);

    // Group "Онлайн-режим".
    OnlineGroup = makeGroup(QStringLiteral("Онлайн-режим"));
    y = OnlineGroup->contentsRect().top() + 18;
    RefreshEdit = AddEditRow(OnlineGroup, y, QStringLiteral("Перерисовка графика:"));
    int shown = 0;
    bool seconds = false;
    // The edit shows the period in whichever unit ConfigRefreshShown picked, and the unit box is
    // set to match, so ApplyTo reads the pair back consistently.
    ConfigRefreshShown(AConfig.ChartRefreshMs, shown, seconds);
    RefreshEdit->setText(QString::number(shown));
    RefreshUnitBox = new QComboBox(OnlineGroup);
    RefreshUnitBox->addItems({QStringLiteral("мс"), QStringLiteral("сек")});
    RefreshUnitBox->setGeometry(kListX, y, 100, frh);
    RefreshUnitBox->setCurrentIndex(seconds ? 1 : 0);
    AddInfoIcon(OnlineGroup, y,
                QStringLiteral("Только отрисовка — в БД пишется каждый снимок независимо от этого значения. "
                               "Меньше — график живее, но больше нагрузка при долгом приёме; меньше 50 мс "
                               "уже не даёт эффекта."));
    y += frh + 10;
    PointsEdit = AddEditRow(OnlineGroup, y, QStringLiteral("Хранить в памяти:"));
    PointsEdit->setText(QString::number(AConfig.MaxPointsPerTag));
    auto *pointsUnit = new QLabel(QStringLiteral("значений"), OnlineGroup);
    pointsUnit->setGeometry(kListX, y, 90, frh);
    pointsUnit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    AddInfoIcon(OnlineGroup, y,
                QStringLiteral("На каждую переменную отдельно. БД хранит всю историю всегда; при превышении "
                               "этого предела из памяти вытесняются только самые старые точки — видимая "
                               "история в живом режиме понемногу укорачивается до него."));
    OnlineGroup->setFixedHeight(y + frh + 18);
    bodyLayout->addStretch(1);

    // Bottom strip.
    auto *strip = FixedHeightPanel(this, 50);
    auto *stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(10, 10, 10, 10);
    stripLayout->setSpacing(10);
    stripLayout->addStretch(1);
    OkButton = new QPushButton(QStringLiteral("OK"), strip);
    CancelButton = new QPushButton(QStringLiteral("Отмена"), strip);
    for (QPushButton *b : {OkButton, CancelButton}) {
        b->setFixedSize(96, 30);
        stripLayout->addWidget(b);
    }
    OkButton->setDefault(true);
    OkButton->setAutoDefault(true);
    CancelButton->setAutoDefault(false);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    outer->addWidget(strip);

    const QRect scr = DialogScreenArea(AOwner);
    // The height wanted is the two groups plus the 50-pixel strip plus 36; the width is 520. Both
    // are fitted to the owner's screen.
    const QSize size = FitToArea(QSize(520, WindowGroup->height() + OnlineGroup->height() + 50 + 36), scr);
    resize(size);
    // The minimum is the fitted size shrunk once more with 40 pixels of height to spare, so the
    // user cannot make the dialog smaller than what fits.
    setMinimumSize(FitToArea(size, scr, 40));
}

QLineEdit *TConfigDialog::AddEditRow(QWidget *AGroup, int AY, const QString &ACaption)
{
    auto *label = new QLabel(ACaption, AGroup);
    // The label is centred vertically in the row; with a text height of 15 and a row height of 25
    // it sits 5 pixels below the row top.
    label->setGeometry(12, AY + (frh - fth) / 2, 190, fth + 2);
    auto *edit = new QLineEdit(AGroup);
    edit->setGeometry(216, AY, 130, frh);
    label->setBuddy(edit);
    return edit;
}

QWidget *TConfigDialog::AddInfoIcon(QWidget *AGroup, int AY, const QString &AHint)
{
    // Every icon draws through the dialog's single fpainter member, which it holds by pointer.
    auto *icon = new TInfoIcon(AGroup, &fpainter);
    icon->setGeometry(kIconX, AY + (frh - kIconSize) / 2, kIconSize, kIconSize);
    // The hint is wrapped to 380 pixels in the dialog font, so the tooltip shows as several short
    // lines.
    icon->setToolTip(WrapHint(AHint, 380));
    return icon;
}

void TConfigDialog::ApplyTo(TAppConfig &AConfig) const
{
    int size = 0;
    // Fallbacks come from fconfig, the configuration the dialog was built with, not from what
    // AConfig holds now.
    AConfig.WindowSize = TryStrToInt(SizeEdit->text(), size) ? size : fconfig.WindowSize;
    AConfig.WindowUnit = UnitBox->currentText();
    AConfig.ChartRefreshMs = ConfigRefreshRead(RefreshEdit->text(), RefreshUnitBox->currentIndex() == 1,
                                               fconfig.ChartRefreshMs);
    AConfig.MaxPointsPerTag = ConfigPointsRead(PointsEdit->text(), fconfig.MaxPointsPerTag);
}

void TConfigDialog::accept()
{
    // Only counts above the upper bound are refused here. Counts below 100 are raised silently by
    // ConfigPointsRead.
    if (ConfigPointsPastBound(PointsEdit->text())) {
        ShowMessage(this, QStringLiteral("Конфигурация"), ConfigPointsBoundText(), QMessageBox::Warning);
        PointsEdit->setFocus();
        PointsEdit->selectAll();
        return;
    }
    // Reached only when the count is acceptable; the refused path above returns and leaves the
    // dialog open with the text selected.
    QDialog::accept();
}

bool ShowConfigDialog(QWidget *AOwner, TAppConfig &AConfig)
{
    TConfigDialog dlg(AOwner, AConfig);
    if (dlg.exec() != QDialog::Accepted) return false;
    // ApplyTo runs only after OK, so Отмена leaves AConfig untouched.
    dlg.ApplyTo(AConfig);
    return true;
}
