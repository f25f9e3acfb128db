/*
 * Edits one tag: its variable's comment, check limits per role (one tab each), PID parameters,
 * error monitoring and the OPC item IDs of the tag's binding. The constructor places every widget
 * by hand. A running y and the sizes fth and frh come from the font's text height, and AddSection,
 * AddEditRow and AddCheckRow each place one row and advance y. ApplyTo writes the widgets back
 * into the tag: numbers are read with "." and keep their old value when the text does not parse.
 * EditTagAttributes checks the tag, runs the dialog, and applies the edits only on OK.
 */
#include "ui/uTagAttrDialog.h"
#include "model/uTextUtils.h"
#include "ui/uDialogUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The left edge of section headings and of the rows outside the tabs.
const int kLeft = 8;

// Numbers of this dialog are shown and read with "." whatever the locale.
QString NumText(double AValue) { return FloatToStrDot(AValue); }

// Text that does not parse returns AOld, so an emptied or mistyped field leaves the value
// unchanged.
double ReadNum(const QLineEdit *AEdit, double AOld) { return StrToFloatDotDef(AEdit->text(), AOld); }

// A whole number outside the byte's range is held at its nearest end.
uint8_t ReadByte(const QLineEdit *AEdit, uint8_t AOld)
{
    int v = 0;
    if (!TryStrToInt(AEdit->text(), v)) return AOld;
    // For example, "300" gives 255, "-5" gives 0, and "abc" has already returned AOld.
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

} // namespace

TTagAttrDialog::TTagAttrDialog(QWidget *AOwner, const TTagConfig &ATag) : QDialog(AOwner)
{
    // The tag must have a Variable; EditTagAttributes refuses tags without one before building the
    // dialog.
    const TTagVariable &var = *ATag.Variable;
    setWindowTitle(QStringLiteral("Атрибуты тега: ") + var.name());
    setSizeGripEnabled(true);

    fth = TextHeightWg(font());
    // frh is the row pitch, never below 28: fth 16 gives 31, and fth 12 gives 28. With fth 16, col
    // is 208 and span is 430, which equals label column plus the 14 px gap plus edit column.
    frh = std::max(fth + 15, 28);
    const int col = 13 * fth;
    const int span = 2 * col + 14;

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    outer->addWidget(scroll, 1);

    int y = 8;
    AddSection(body, y, QStringLiteral("Описание"));
    CommentEdit = AddEditRow(body, kLeft, y, col, col, QStringLiteral("Комментарий:"), var.comment);

    AddSection(body, y, QStringLiteral("Границы проверки (на переменную)"));
    PageControl = new QTabWidget(body);
    // From the 6 px top, a page's rows add up to 8*frh for the edit rows and 5*(fth+10) for the
    // check rows. That leaves about 3*fth for the tab bar and the frame.
    const int pageHeight = 8 * frh + 8 * fth + 50;
    PageControl->setGeometry(kLeft, y, span, pageHeight);
    for (int r = 0; r < TagRoleCount; ++r) {
        const TTagRole role = static_cast<TTagRole>(r);
        const TVarCheck c = var.GetCheck(role);
        auto *page = new QWidget(PageControl);
        // Pages[r] holds the widgets of tab r; ApplyTo reads them back by the same role index.
        TCheckPage &p = Pages[r];
        // Inside a page the edit column ends short of the page's frame.
        const int px = 6, lw = col - 6, ew = col - 8;
        const int cw = span - 2 * px;
        int py = 6;
        p.UseValid = AddCheckRow(page, px, py, cw, QStringLiteral("Проверять жёсткие границы"), c.usevalid);
        p.ValidH = AddEditRow(page, px, py, lw, ew, QStringLiteral("ValidH (жёстк. макс.):"), NumText(c.validh));
        p.ValidL = AddEditRow(page, px, py, lw, ew, QStringLiteral("ValidL (жёстк. мин.):"), NumText(c.validl));
        p.TimeLimit = AddEditRow(page, px, py, lw, ew, QStringLiteral("TimeLimit (мин вне Valid):"),
                                 NumText(c.timelimit));
        p.UseLimit = AddCheckRow(page, px, py, cw, QStringLiteral("Проверять инженерные границы"), c.uselimit);
        p.LimitMax = AddEditRow(page, px, py, lw, ew, QStringLiteral("LimitMax (инж. макс.):"), NumText(c.limitmax));
        p.LimitMin = AddEditRow(page, px, py, lw, ew, QStringLiteral("LimitMin (инж. мин.):"), NumText(c.limitmin));
        p.UseFreze = AddCheckRow(page, px, py, cw, QStringLiteral("Проверять замирание значения"), c.usefreze);
        p.MinDev = AddEditRow(page, px, py, lw, ew, QStringLiteral("MinDev (мин. изменение):"), NumText(c.mindev));
        p.TimerMinDev = AddEditRow(page, px, py, lw, ew, QStringLiteral("TimerMinDev (мин):"), NumText(c.timermindev));
        p.UseAccel = AddCheckRow(page, px, py, cw, QStringLiteral("Проверять скорость изменения"), c.useaccel);
        p.MaxDev = AddEditRow(page, px, py, lw, ew, QStringLiteral("MaxDev (ед./мин):"), NumText(c.maxdev));
        p.VarEssential = AddCheckRow(page, px, py, cw, QStringLiteral("VarEssential — значимая переменная контура"),
                                     c.varessential);
        PageControl->addTab(page, TagRoleText(role));
    }
    PageControl->setCurrentIndex(0);
    y += pageHeight + 6;

    auto *note = new QLabel(QStringLiteral("Правило проверяется, только если включён его флажок и верхняя граница "
                                           "выше нижней."),
                            body);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetTextColor(note, QColor(128, 128, 128));
    // The note gets three lines of height so that its wrapped text is not cut off.
    const int noteHeight = 3 * QFontMetrics(note->font()).lineSpacing();
    note->setGeometry(kLeft, y, span, noteHeight);
    y += noteHeight + 6;

    AddSection(body, y, QStringLiteral("Параметры ПИД"));
    KpEdit = AddEditRow(body, kLeft, y, col, col, QStringLiteral("KP (коэфф. П):"), NumText(var.kp));
    KiEdit = AddEditRow(body, kLeft, y, col, col, QStringLiteral("KI (коэфф. И):"), NumText(var.ki));
    KdEdit = AddEditRow(body, kLeft, y, col, col, QStringLiteral("KD (коэфф. Д):"), NumText(var.kd));
    // TimeD is a whole byte, so it is shown without decimals and read back through ReadByte.
    TimeDEdit = AddEditRow(body, kLeft, y, col, col, QStringLiteral("TimeD (период опроса, с):"),
                           QString::number(var.timed));
    TimeMonEdit = AddEditRow(body, kLeft, y, col, col, QStringLiteral("TimeMon (окно стат., мин):"),
                             NumText(var.timemon));
    SvDevEdit = AddEditRow(body, kLeft, y, col, col, QStringLiteral("SVDev (порог шага SV):"), NumText(var.svdev));

    AddSection(body, y, QStringLiteral("Мониторинг ошибок регулирования"));
    ErrDevEdit = AddEditRow(body, kLeft, y, col, col, QStringLiteral("Порог |SV−PV|:"), NumText(var.errdev()));
    ErrUnitBox = new QComboBox(body);
    ErrUnitBox->addItems({QStringLiteral("в единицах измерения"), QStringLiteral("% от инж. диапазона PV")});
    ErrUnitBox->setCurrentIndex(var.errdevpercent ? 1 : 0);
    // AddEditRow has already moved y down a row, so the unit box sits on its own row under the
    // threshold edit, in the edit column; y is advanced by hand for it.
    ErrUnitBox->setGeometry(kLeft + col + 14, y, col, frh - 4);
    y += frh;
    ErrTimeEdit = AddEditRow(body, kLeft, y, col, col, QStringLiteral("Держится дольше (мин):"),
                             NumText(var.errtime()));

    AddSection(body, y, QStringLiteral("Привязка OPC (Item ID на сервере)"));
    OpcPVEdit = AddEditRow(body, kLeft, y, col, col, QStringLiteral("PV — Item ID:"), ATag.Binding.OpcPV);
    OpcSVEdit = AddEditRow(body, kLeft, y, col, col, QStringLiteral("SV — Item ID:"), ATag.Binding.OpcSV);
    OpcMVEdit = AddEditRow(body, kLeft, y, col, col, QStringLiteral("MV — Item ID:"), ATag.Binding.OpcMV);

    // The body is fixed to the extent of the rows placed, so the scroll area scrolls once the
    // dialog is smaller than that.
    body->setFixedSize(kLeft + span + 8, y + 8);
    scroll->setWidget(body);

    // Bottom strip.
    auto *strip = FixedHeightPanel(this, frh + 12);
    auto *stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(6, 6, 6, 6);
    stripLayout->setSpacing(6);
    stripLayout->addStretch(1);
    OkButton = new QPushButton(QStringLiteral("OK"), strip);
    CancelButton = new QPushButton(QStringLiteral("Отмена"), strip);
    for (QPushButton *b : {OkButton, CancelButton}) {
        // Both buttons get the same fixed size, sized from the text height.
        b->setFixedSize(6 * fth, frh);
        stripLayout->addWidget(b);
    }
    OkButton->setDefault(true);
    CancelButton->setAutoDefault(false);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    outer->addWidget(strip);

    resize(FitToScreen(AOwner, QSize(26 * fth + 48, 26 * frh), 40));
}

void TTagAttrDialog::AddSection(QWidget *AParent, int &AY, const QString &ACaption)
{
    auto *l = new QLabel(ACaption, AParent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    // 26*fth + 14 equals span, so a heading spans both columns.
    l->setGeometry(kLeft, AY, 26 * fth + 14, frh - 4);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    AY += frh;
}

QLineEdit *TTagAttrDialog::AddEditRow(QWidget *AParent, int AX, int &AY, int ALabelWidth, int AEditWidth,
                                      const QString &ACaption, const QString &AText)
{
    auto *label = new QLabel(ACaption, AParent);
    // frh - 4 leaves a 4 px gap between consecutive rows.
    label->setGeometry(AX, AY, ALabelWidth, frh - 4);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto *edit = new QLineEdit(AText, AParent);
    edit->setGeometry(AX + ALabelWidth + 14, AY, AEditWidth, frh - 4);
    // Puts the cursor at the start so that a long text shows its beginning.
    edit->setCursorPosition(0);
    label->setBuddy(edit);
    AY += frh;
    return edit;
}

QCheckBox *TTagAttrDialog::AddCheckRow(QWidget *AParent, int AX, int &AY, int AWidth, const QString &ACaption,
                                       bool AChecked)
{
    auto *box = new QCheckBox(ACaption, AParent);
    // A check row is shorter than an edit row: it is fth + 6 high and advances y by fth + 10.
    box->setGeometry(AX, AY, AWidth, fth + 6);
    box->setChecked(AChecked);
    AY += fth + 10;
    return box;
}

void TTagAttrDialog::ApplyTo(TTagConfig &ATag) const
{
    TTagVariable &var = *ATag.Variable;
    var.comment = CleanTypedText(CommentEdit->text());
    for (int r = 0; r < TagRoleCount; ++r) {
        const TTagRole role = static_cast<TTagRole>(r);
        const TCheckPage &p = Pages[r];
        // Starting from the stored check keeps the fields that have no widget on the page.
        TVarCheck c = var.GetCheck(role);   // keeps wdaction
        c.validh = ReadNum(p.ValidH, c.validh);
        c.validl = ReadNum(p.ValidL, c.validl);
        c.timelimit = ReadNum(p.TimeLimit, c.timelimit);
        c.limitmax = ReadNum(p.LimitMax, c.limitmax);
        c.limitmin = ReadNum(p.LimitMin, c.limitmin);
        c.mindev = ReadNum(p.MinDev, c.mindev);
        c.timermindev = ReadNum(p.TimerMinDev, c.timermindev);
        c.maxdev = ReadNum(p.MaxDev, c.maxdev);
        c.usevalid = p.UseValid->isChecked();
        c.uselimit = p.UseLimit->isChecked();
        c.usefreze = p.UseFreze->isChecked();
        c.useaccel = p.UseAccel->isChecked();
        c.varessential = p.VarEssential->isChecked();
        // Each role's check is stored back whole, so a flag and its limits change together.
        var.SetCheck(role, c);
    }
    var.kp = ReadNum(KpEdit, var.kp);
    var.ki = ReadNum(KiEdit, var.ki);
    var.kd = ReadNum(KdEdit, var.kd);
    // Here a number outside the byte's range is held at 0 or 255 instead of being dropped.
    var.timed = ReadByte(TimeDEdit, var.timed);
    var.timemon = ReadNum(TimeMonEdit, var.timemon);
    var.svdev = ReadNum(SvDevEdit, var.svdev);
    // The threshold and the time go through the variable's setters, with their current getter
    // values as the fallback.
    var.SetErrDev(ReadNum(ErrDevEdit, var.errdev()));
    var.SetErrTime(ReadNum(ErrTimeEdit, var.errtime()));
    // Index 1 is the percent-of-range item, matching the order addItems used.
    var.errdevpercent = ErrUnitBox->currentIndex() == 1;
    // The item IDs go through CleanTypedText, as the comment does.
    ATag.Binding.OpcPV = CleanTypedText(OpcPVEdit->text());
    ATag.Binding.OpcSV = CleanTypedText(OpcSVEdit->text());
    ATag.Binding.OpcMV = CleanTypedText(OpcMVEdit->text());
}

bool EditTagAttributes(QWidget *AOwner, TTagConfig *ATag)
{
    // A null tag or variable returns false without showing anything.
    if (!ATag || !ATag->Variable) return false;
    TTagAttrDialog dlg(AOwner, *ATag);
    if (dlg.exec() != QDialog::Accepted) return false;
    // Only an OK writes to the tag; a cancel leaves it exactly as it was.
    dlg.ApplyTo(*ATag);
    return true;
}
