/*
 * Checks the tag attribute dialog end to end. A fixture fills one TTagConfig with a distinct value
 * in every field and role. Each test builds a TTagAttrDialog from that tag, checks what its
 * widgets show, edits them and writes them back with ApplyTo, comparing the tag through a text
 * dump. The cases cover rejected number text, negative values, clamping of the sampling period, a
 * comma locale, layout measured from the font, the modal EditTagAttributes entry that changes the
 * tag only on OK, and how DetectEvents treats reversed limits entered in the dialog.
 */
#include "ui/uTagAttrDialog.h"
#include "tests/modal_answer.h"
#include "analysis/uErrorDetect.h"
#include "model/uTextUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A loop whose every field holds a value of its own, so a field read into the wrong place shows.
class TagAttrFixture : public ::testing::Test {
protected:
    // Role r gets base b = 100·(r + 1) plus a different offset per field: role 0 has validh 100.5,
    // validl 100.25, timelimit 103 … maxdev 108, role 1 the 200s, role 2 the 300s. The flag
    // pattern also differs per role, so a value shown on the wrong page or in the wrong field
    // breaks the checks.
    void SetUp() override
    {
        TTagVariable &v = *Tag.Variable;
        v.comment = "Температура после котла";
        for (int r = 0; r < TagRoleCount; ++r) {
            const double b = 100.0 * (r + 1);
            TVarCheck c;
            c.usevalid = r != 1;
            c.uselimit = r == 1;
            c.usefreze = r == 2;
            c.useaccel = r == 0;
            c.varessential = r != 2;
            c.validh = b + 0.5;
            c.validl = b + 0.25;
            c.timelimit = b + 3;
            c.limitmax = b + 4;
            c.limitmin = b + 5;
            c.mindev = b + 6;
            c.timermindev = b + 7;
            c.maxdev = b + 8;
            c.wdaction = static_cast<TWDAction>(r);
            v.SetCheck(static_cast<TTagRole>(r), c);
        }
        v.kp = 1.25;
        v.ki = 0.0001;
        // 1e-20 checks that a tiny value is shown in exponent form ("1E-20") rather than as zero.
        v.kd = 1e-20;
        v.timed = 7;
        v.timemon = 15;
        v.svdev = 2.5;
        v.SetErrDev(3.75);
        v.SetErrTime(4.5);
        // False selects ErrUnitBox item 0 when the dialog opens.
        v.errdevpercent = false;
        Tag.Binding.OpcPV = "ns=2;s=TIC101.PV";
        Tag.Binding.OpcSV = "ns=2;s=TIC101.SV";
        Tag.Binding.OpcMV = "ns=2;s=TIC101.MV";
    }

    // Every field the dialog edits, as one text.
    static QString Dump(const TTagConfig &ATag)
    {
        // Includes the name, which the dialog must never change. Flags become one digit string per
        // role, and doubles go through FloatToStrDot, so equality is compared as text joined by
        // '|'.
        const TTagVariable &v = *ATag.Variable;
        QStringList s;
        s << v.name() << v.comment;
        for (int r = 0; r < TagRoleCount; ++r) {
            const TVarCheck c = v.GetCheck(static_cast<TTagRole>(r));
            s << QString("%1%2%3%4%5").arg(c.usevalid).arg(c.uselimit).arg(c.usefreze).arg(c.useaccel).arg(c.varessential);
            for (double d : {c.validh, c.validl, c.timelimit, c.limitmax, c.limitmin, c.mindev, c.timermindev, c.maxdev})
                s << FloatToStrDot(d);
            s << QString::number(c.wdaction);
        }
        for (double d : {v.kp, v.ki, v.kd, v.timemon, v.svdev, v.errdev(), v.errtime()}) s << FloatToStrDot(d);
        s << QString::number(v.timed) << QString::number(v.errdevpercent);
        s << ATag.Binding.OpcPV << ATag.Binding.OpcSV << ATag.Binding.OpcMV;
        return s.join('|');
    }

    // The name "TIC101" is what the dialog title must end with.
    TTagConfig Tag{"TIC101"};
};

} // namespace

TEST_F(TagAttrFixture, LoadsEveryField)
{
    TTagAttrDialog dlg(nullptr, Tag);
    EXPECT_EQ(dlg.windowTitle(), "Атрибуты тега: TIC101");
    EXPECT_EQ(dlg.CommentEdit->text(), "Температура после котла");
    ASSERT_EQ(dlg.PageControl->count(), 3);
    EXPECT_EQ(dlg.PageControl->currentIndex(), 0);
    for (int r = 0; r < TagRoleCount; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(dlg.PageControl->tabText(r), TagRoleText(static_cast<TTagRole>(r)));
        const auto &p = dlg.Pages[r];
        const QString b = QString::number(100 * (r + 1));
        EXPECT_EQ(p.UseValid->isChecked(), r != 1);
        EXPECT_EQ(p.UseLimit->isChecked(), r == 1);
        EXPECT_EQ(p.UseFreze->isChecked(), r == 2);
        EXPECT_EQ(p.UseAccel->isChecked(), r == 0);
        EXPECT_EQ(p.VarEssential->isChecked(), r != 2);
        // b.left(1) is the role's leading digit: for r = 1, "200" gives "2" + "00.5" = "200.5".
        EXPECT_EQ(p.ValidH->text(), b.left(1) + "00.5");
        EXPECT_EQ(p.ValidL->text(), b.left(1) + "00.25");
        EXPECT_EQ(p.TimeLimit->text(), b.left(1) + "03");
        EXPECT_EQ(p.LimitMax->text(), b.left(1) + "04");
        EXPECT_EQ(p.LimitMin->text(), b.left(1) + "05");
        EXPECT_EQ(p.MinDev->text(), b.left(1) + "06");
        EXPECT_EQ(p.TimerMinDev->text(), b.left(1) + "07");
        EXPECT_EQ(p.MaxDev->text(), b.left(1) + "08");
    }
    EXPECT_EQ(dlg.PageControl->tabText(0), "PV");
    EXPECT_EQ(dlg.KpEdit->text(), "1.25");
    EXPECT_EQ(dlg.KiEdit->text(), "0.0001");
    EXPECT_EQ(dlg.KdEdit->text(), "1E-20");
    EXPECT_EQ(dlg.TimeDEdit->text(), "7");
    EXPECT_EQ(dlg.TimeMonEdit->text(), "15");
    EXPECT_EQ(dlg.SvDevEdit->text(), "2.5");
    EXPECT_EQ(dlg.ErrDevEdit->text(), "3.75");
    EXPECT_EQ(dlg.ErrTimeEdit->text(), "4.5");
    ASSERT_EQ(dlg.ErrUnitBox->count(), 2);
    EXPECT_EQ(dlg.ErrUnitBox->itemText(0), "в единицах измерения");
    EXPECT_EQ(dlg.ErrUnitBox->itemText(1), "% от инж. диапазона PV");
    EXPECT_EQ(dlg.ErrUnitBox->currentIndex(), 0);
    EXPECT_EQ(dlg.OpcPVEdit->text(), "ns=2;s=TIC101.PV");
    EXPECT_EQ(dlg.OpcSVEdit->text(), "ns=2;s=TIC101.SV");
    EXPECT_EQ(dlg.OpcMVEdit->text(), "ns=2;s=TIC101.MV");

    // A second dialog built from the percent flag must select item 1.
    Tag.Variable->errdevpercent = true;
    TTagAttrDialog percent(nullptr, Tag);
    EXPECT_EQ(percent.ErrUnitBox->currentIndex(), 1);
}

TEST_F(TagAttrFixture, UnchangedControlsGiveTheTagBack)
{
    // Applying an untouched dialog must change no field at all.
    const QString before = Dump(Tag);
    TTagAttrDialog dlg(nullptr, Tag);
    dlg.ApplyTo(Tag);
    EXPECT_EQ(Dump(Tag), before);
}

TEST_F(TagAttrFixture, AppliesEveryField)
{
    TTagAttrDialog dlg(nullptr, Tag);
    // Leading spaces and the trailing tab are trimmed when applied.
    dlg.CommentEdit->setText("  Новый комментарий \t");
    for (int r = 0; r < TagRoleCount; ++r) {
        auto &p = dlg.Pages[r];
        // b is "1", "2" or "3": for r = 0, ValidH "11.5" must store 10·1 + 1.5 = 11.5.
        const QString b = QString::number(r + 1);
        p.UseValid->setChecked(r == 1);
        p.UseLimit->setChecked(r != 1);
        p.UseFreze->setChecked(r != 2);
        p.UseAccel->setChecked(r != 0);
        p.VarEssential->setChecked(r == 2);
        p.ValidH->setText(b + "1.5");
        p.ValidL->setText(b + "2.5");
        p.TimeLimit->setText(b + "3.5");
        p.LimitMax->setText(b + "4.5");
        p.LimitMin->setText(b + "5.5");
        p.MinDev->setText(b + "6.5");
        p.TimerMinDev->setText(b + "7.5");
        // Exponent form is accepted: for r = 0, "18.5e1" stores 185 = (10 + 8.5)·10.
        p.MaxDev->setText(b + "8.5e1");
    }
    dlg.KpEdit->setText("-2.5");
    // A leading-dot fraction and an upper-case exponent are both accepted.
    dlg.KiEdit->setText(".125");
    dlg.KdEdit->setText("3E-3");
    dlg.TimeDEdit->setText("12");
    dlg.TimeMonEdit->setText("30");
    dlg.SvDevEdit->setText("0.75");
    dlg.ErrDevEdit->setText("5");
    dlg.ErrUnitBox->setCurrentIndex(1);
    // Zero is accepted for the error time, unlike the negatives checked further down.
    dlg.ErrTimeEdit->setText("0");
    // OPC addresses are trimmed, and an empty field stores an empty binding.
    dlg.OpcPVEdit->setText("  ns=3;s=A.PV ");
    dlg.OpcSVEdit->setText("");
    dlg.OpcMVEdit->setText("ns=3;i=1001");
    dlg.ApplyTo(Tag);

    const TTagVariable &v = *Tag.Variable;
    EXPECT_EQ(v.name(), "TIC101");
    EXPECT_EQ(v.comment, "Новый комментарий");
    for (int r = 0; r < TagRoleCount; ++r) {
        SCOPED_TRACE(r);
        const TVarCheck c = v.GetCheck(static_cast<TTagRole>(r));
        const double b = 10.0 * (r + 1);
        EXPECT_EQ(c.usevalid, r == 1);
        EXPECT_EQ(c.uselimit, r != 1);
        EXPECT_EQ(c.usefreze, r != 2);
        EXPECT_EQ(c.useaccel, r != 0);
        EXPECT_EQ(c.varessential, r == 2);
        EXPECT_DOUBLE_EQ(c.validh, b + 1.5);
        EXPECT_DOUBLE_EQ(c.validl, b + 2.5);
        EXPECT_DOUBLE_EQ(c.timelimit, b + 3.5);
        EXPECT_DOUBLE_EQ(c.limitmax, b + 4.5);
        EXPECT_DOUBLE_EQ(c.limitmin, b + 5.5);
        EXPECT_DOUBLE_EQ(c.mindev, b + 6.5);
        EXPECT_DOUBLE_EQ(c.timermindev, b + 7.5);
        EXPECT_DOUBLE_EQ(c.maxdev, (b + 8.5) * 10);
        // wdaction has no widget in the dialog, so the value from SetUp must survive the apply.
        EXPECT_EQ(c.wdaction, static_cast<TWDAction>(r));   // carried over
    }
    EXPECT_EQ(v.kp, -2.5);
    EXPECT_EQ(v.ki, 0.125);
    EXPECT_EQ(v.kd, 3e-3);
    EXPECT_EQ(v.timed, 12);
    EXPECT_EQ(v.timemon, 30);
    EXPECT_EQ(v.svdev, 0.75);
    EXPECT_EQ(v.errdev(), 5);
    EXPECT_TRUE(v.errdevpercent);
    EXPECT_EQ(v.errtime(), 0);
    EXPECT_EQ(Tag.Binding.OpcPV, "ns=3;s=A.PV");
    EXPECT_EQ(Tag.Binding.OpcSV, "");
    EXPECT_EQ(Tag.Binding.OpcMV, "ns=3;i=1001");

    // Switching back to item 0 clears the flag on the next apply.
    dlg.ErrUnitBox->setCurrentIndex(0);
    dlg.ApplyTo(Tag);
    EXPECT_FALSE(Tag.Variable->errdevpercent);
}

// What XML cannot hold goes first, then the ends are trimmed: no blank it uncovered is left.
TEST_F(TagAttrFixture, TypedTextsAreCleanedThenTrimmed)
{
    const struct {
        QString Typed, Stored;
    } cases[] = {
        {QStringLiteral(" a\uFFFF"), "a"},
        {QStringLiteral("\x01 ns=2;s=A \x02"), "ns=2;s=A"},
        {QStringLiteral("\uFFFE\t b\x01" "c "), "bc"},
        {QStringLiteral("\x01"), ""},
    };
    // Each case uses a fresh dialog on the current tag and puts the same text into the comment and
    // all three OPC fields.
    for (const auto &c : cases) {
        TTagAttrDialog dlg(nullptr, Tag);
        dlg.CommentEdit->setText(c.Typed);
        dlg.OpcPVEdit->setText(c.Typed);
        dlg.OpcSVEdit->setText(c.Typed);
        dlg.OpcMVEdit->setText(c.Typed);
        dlg.ApplyTo(Tag);
        EXPECT_EQ(Tag.Variable->comment, c.Stored) << c.Typed.toStdString();
        EXPECT_EQ(Tag.Binding.OpcPV, c.Stored) << c.Typed.toStdString();
        EXPECT_EQ(Tag.Binding.OpcSV, c.Stored) << c.Typed.toStdString();
        EXPECT_EQ(Tag.Binding.OpcMV, c.Stored) << c.Typed.toStdString();
    }
}

TEST_F(TagAttrFixture, TextThatIsNotANumberKeepsThePreviousValue)
{
    const QString before = Dump(Tag);
    // Each text must be rejected: blanks, letters, a comma decimal, a second dot, inf and nan, a
    // space used as a thousands separator, hex, a bare exponent and a double sign.
    const char *bad[] = {"", "   ", "abc", "1,5", "1.5.2", "inf", "nan", "1 000", "0x10", "1e", "--1"};
    for (const char *t : bad) {
        SCOPED_TRACE(t);
        TTagAttrDialog dlg(nullptr, Tag);
        const QString text = QString::fromUtf8(t);
        // The same text goes into every numeric field of every page and of the common area, and
        // the whole dump must stay equal.
        for (auto &p : dlg.Pages)
            for (QLineEdit *e : {p.ValidH, p.ValidL, p.TimeLimit, p.LimitMax, p.LimitMin, p.MinDev, p.TimerMinDev, p.MaxDev})
                e->setText(text);
        for (QLineEdit *e : {dlg.KpEdit, dlg.KiEdit, dlg.KdEdit, dlg.TimeDEdit, dlg.TimeMonEdit, dlg.SvDevEdit,
                             dlg.ErrDevEdit, dlg.ErrTimeEdit})
            e->setText(text);
        dlg.ApplyTo(Tag);
        EXPECT_EQ(Dump(Tag), before);
    }
}

// On a check page, negative times and deviations are stored as 0, while validity limits keep their
// sign. Negative error deviation and error time instead leave the previous 3.75 and 4.5 in place.
TEST_F(TagAttrFixture, NegativeTimesAndDeviationsAreNotStored)
{
    TTagAttrDialog dlg(nullptr, Tag);
    auto &sv = dlg.Pages[roleSV];
    sv.TimeLimit->setText("-5");
    sv.MinDev->setText("-0.1");
    sv.TimerMinDev->setText("-1e3");
    sv.MaxDev->setText("-7");
    sv.ValidL->setText("-40");   // limits themselves may be negative
    dlg.ErrDevEdit->setText("-1");
    dlg.ErrTimeEdit->setText("-2");
    dlg.ApplyTo(Tag);
    const TVarCheck c = Tag.Variable->GetCheck(roleSV);
    EXPECT_EQ(c.timelimit, 0);
    EXPECT_EQ(c.mindev, 0);
    EXPECT_EQ(c.timermindev, 0);
    EXPECT_EQ(c.maxdev, 0);
    EXPECT_EQ(c.validl, -40);
    EXPECT_EQ(Tag.Variable->errdev(), 3.75);
    EXPECT_EQ(Tag.Variable->errtime(), 4.5);
}

TEST_F(TagAttrFixture, SamplingPeriodStaysWithinAByte)
{
    // Whole numbers in range are stored, those above 255 clamp to 255 and negatives to 0. A
    // fraction, empty text or a number too big for int keeps the previous 7. Surrounding spaces
    // and a plus sign are accepted.
    struct Case { const char *Text; int Expected; };
    const Case cases[] = {{"0", 0}, {"255", 255}, {"256", 255}, {"100000", 255}, {"-4", 0},
                          {"1.5", 7}, {"", 7}, {"99999999999", 7}, {" 9 ", 9}, {"+3", 3}};
    for (const Case &c : cases) {
        Tag.Variable->timed = 7;
        TTagAttrDialog dlg(nullptr, Tag);
        dlg.TimeDEdit->setText(c.Text);
        dlg.ApplyTo(Tag);
        EXPECT_EQ(Tag.Variable->timed, c.Expected) << c.Text;
    }
}

// Under a locale whose decimal separator is a comma the dialog still shows and reads ".".
TEST_F(TagAttrFixture, NumbersUseAFullStopUnderACommaLocale)
{
    // The default locale is saved and restored after the block; the block ends the dialog's life
    // before that restore.
    const QLocale oldLocale;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    SetScreenDecimalSeparator(QChar(','));
    {
        TTagAttrDialog dlg(nullptr, Tag);
        EXPECT_EQ(dlg.KpEdit->text(), "1.25");
        EXPECT_EQ(dlg.Pages[rolePV].ValidH->text(), "100.5");
        // "2,5" is rejected, so kp keeps 1.25. "12,75" on page 2 likewise leaves limitmax at 300 +
        // 4 = 304, while "-12.75" is stored.
        dlg.KpEdit->setText("2,5");
        dlg.KiEdit->setText("0.5");
        dlg.Pages[roleMV].LimitMax->setText("12,75");
        dlg.Pages[roleMV].LimitMin->setText("-12.75");
        dlg.ApplyTo(Tag);
    }
    SetScreenDecimalSeparator(QChar());
    QLocale::setDefault(oldLocale);
    EXPECT_EQ(Tag.Variable->kp, 1.25);
    EXPECT_EQ(Tag.Variable->ki, 0.5);
    EXPECT_EQ(Tag.Variable->GetCheck(roleMV).limitmax, 304);
    EXPECT_EQ(Tag.Variable->GetCheck(roleMV).limitmin, -12.75);
}

TEST_F(TagAttrFixture, RowsFollowTheTextHeight)
{
    TTagAttrDialog dlg(nullptr, Tag);
    // th is the font's line height, with 15 used when the font reports under 8. For th = 16, rh =
    // max(31, 28) = 31, the page control is 430 × 426 and the dialog is 464 × 806.
    int th = QFontMetrics(dlg.font()).height();
    if (th < 8) th = 15;
    const int rh = std::max(th + 15, 28);
    EXPECT_EQ(dlg.TextHeight(), th);
    EXPECT_EQ(dlg.RowHeight(), rh);
    EXPECT_EQ(dlg.PageControl->size(), QSize(26 * th + 14, 8 * rh + 8 * th + 50));
    EXPECT_EQ(dlg.KpEdit->height(), rh - 4);
    EXPECT_EQ(dlg.KpEdit->width(), 13 * th);
    EXPECT_EQ(dlg.KiEdit->y() - dlg.KpEdit->y(), rh);
    EXPECT_EQ(dlg.OkButton->size(), QSize(6 * th, rh));
    EXPECT_TRUE(dlg.OkButton->isDefault());
    EXPECT_EQ(dlg.width(), 26 * th + 48);
    EXPECT_EQ(dlg.height(), 26 * rh);
    // The last check box of a page still lies inside its page.
    const auto &p = dlg.Pages[rolePV];
    // The tab bar's height is added because the page sits below it inside PageControl.
    EXPECT_LE(p.VarEssential->geometry().bottom() + dlg.PageControl->tabBar()->sizeHint().height(),
              dlg.PageControl->height());
    EXPECT_EQ(p.ValidL->y() - p.ValidH->y(), rh);
    EXPECT_EQ(p.ValidH->y() - p.UseValid->y(), th + 10);
}

TEST_F(TagAttrFixture, EntryFunctionChangesTheTagOnlyOnOk)
{
    // A null tag returns false.
    EXPECT_FALSE(EditTagAttributes(nullptr, nullptr));

    const QString before = Dump(Tag);
    // The callback acts on the dialog opened by the next EditTagAttributes: it edits fields on
    // every page and then cancels, so the call returns false and the dump is unchanged.
    OnModal<TTagAttrDialog>([](TTagAttrDialog *dlg) {
        dlg->CommentEdit->setText("x");
        for (auto &p : dlg->Pages) {
            p.ValidH->setText("1");
            p.UseFreze->setChecked(true);
        }
        dlg->PageControl->setCurrentIndex(2);
        dlg->OpcMVEdit->setText("y");
        dlg->CancelButton->click();
    });
    EXPECT_FALSE(EditTagAttributes(nullptr, &Tag));
    EXPECT_EQ(Dump(Tag), before);

    OnModal<TTagAttrDialog>([](TTagAttrDialog *dlg) { QTest::keyClick(dlg, Qt::Key_Escape); });
    EXPECT_FALSE(EditTagAttributes(nullptr, &Tag));
    EXPECT_EQ(Dump(Tag), before);

    // Return inside the Kp field activates the default OK button (see isDefault above), so the
    // edit is applied and the call returns true.
    OnModal<TTagAttrDialog>([](TTagAttrDialog *dlg) {
        dlg->KpEdit->setText("9");
        QTest::keyClick(dlg->KpEdit, Qt::Key_Return);
    });
    EXPECT_TRUE(EditTagAttributes(nullptr, &Tag));
    EXPECT_EQ(Tag.Variable->kp, 9);
}

// Limits the dialog accepts with the high one below the low one switch the rule off in the
// event detection instead of reporting every sample.
TEST_F(TagAttrFixture, ReversedLimitsFromTheDialogRaiseNoLimitEvents)
{
    // ValidH 10 is set below ValidL 90 and LimitMax 20 below LimitMin 80; freeze and acceleration
    // checks are turned off so only the limit rules apply.
    TTagAttrDialog dlg(nullptr, Tag);
    auto &pv = dlg.Pages[rolePV];
    pv.UseValid->setChecked(true);
    pv.ValidH->setText("10");
    pv.ValidL->setText("90");
    pv.UseLimit->setChecked(true);
    pv.LimitMax->setText("20");
    pv.LimitMin->setText("80");
    pv.TimeLimit->setText("0");
    pv.UseFreze->setChecked(false);
    pv.UseAccel->setChecked(false);
    dlg.ErrDevEdit->setText("5");
    dlg.ErrUnitBox->setCurrentIndex(1);
    dlg.ApplyTo(Tag);
    ASSERT_FALSE(LimitRangeActive(Tag.Variable->GetCheck(rolePV)));

    QVector<TDateTime> t;
    QVector<double> v, sv, mv;
    // 600 samples one second apart (1/86400 day). PV stays at 50–56, above both high values and
    // below both low values, so limits read as entered would flag every sample.
    for (int i = 0; i < 600; ++i) {
        t << EncodeDateTime(2024, 3, 5, 8, 0, 0) + i / 86400.0;
        v << 50 + (i % 7);
        sv << 50;
        mv << 40 + (i % 3);
    }
    TPIDEventArray events;
    DetectEvents(events, t, v, sv, 0, mv, t.size(), Tag.Variable.get());
    // Only PV events are checked, and only the four limit kinds are ruled out; other kinds may
    // still appear.
    for (const TPIDEvent &e : events) {
        if (e.Series != rolePV) continue;
        EXPECT_NE(e.Kind, ekValidH);
        EXPECT_NE(e.Kind, ekValidL);
        EXPECT_NE(e.Kind, ekControlMax);
        EXPECT_NE(e.Kind, ekControlMin);
    }
}
