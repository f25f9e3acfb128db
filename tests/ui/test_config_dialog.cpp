/*
 * Checks TConfigDialog and the parsing functions behind it. ConfigRefreshRead turns the redraw
 * text and its unit into milliseconds, ConfigPointsRead clamps the per-tag sample limit, and
 * ConfigPointsPastBound decides whether to refuse a limit above 1000000. ApplyTo writes the edited
 * values into a TAppConfig, and ShowConfigDialog changes the caller's record only when OK is
 * accepted. Refusals go through the prompt handler, which the last test replaces so that it can
 * collect the warnings in place of showing them. Layout tests tie row heights to the font's text
 * height rather than to fixed pixels.
 */
#include "ui/uConfigDialog.h"
#include "tests/modal_answer.h"
#include "ui/uPrompt.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <climits>
#include <gtest/gtest.h>

namespace {

// The window size is always 30. The redraw period, the point limit and the window unit vary per
// test.
TAppConfig Config(int ARefreshMs, int APoints = 20000, const QString &AUnit = QStringLiteral("минут"))
{
    TAppConfig c;
    c.WindowSize = 30;
    c.WindowUnit = AUnit;
    c.ChartRefreshMs = ARefreshMs;
    c.MaxPointsPerTag = APoints;
    return c;
}

} // namespace

TEST(ConfigDialog, RedrawPeriodShownInMillisecondsOrSeconds)
{
    struct Case { int Ms; const char *Text; const char *Unit; };
    // Seconds are shown only for a positive multiple of 1000: 2000 shows as 2 сек, while 2500
    // stays in мс. Zero and negative periods stay in мс. INT_MAX is not a multiple of 1000, but
    // 2147483000 = 2147483·1000 is.
    const Case cases[] = {
        {500, "500", "мс"}, {2000, "2", "сек"}, {2500, "2500", "мс"}, {1000, "1", "сек"},
        {999, "999", "мс"}, {0, "0", "мс"}, {-5, "-5", "мс"}, {-2000, "-2000", "мс"},
        {INT_MAX, "2147483647", "мс"}, {2147483000, "2147483", "сек"},
    };
    for (const Case &c : cases) {
        TConfigDialog dlg(nullptr, Config(c.Ms));
        EXPECT_EQ(dlg.RefreshEdit->text(), QString::fromUtf8(c.Text)) << c.Ms;
        EXPECT_EQ(dlg.RefreshUnitBox->currentText(), QString::fromUtf8(c.Unit)) << c.Ms;
    }
}

TEST(ConfigDialog, RedrawPeriodReadBackWithUnitAndClamps)
{
    struct Case { const char *Text; bool Seconds; int Old; int Expected; };
    const Case cases[] = {
        {"2", true, 500, 2000},
        {"20", false, 500, 50},
        {"750", false, 500, 750},
        {" 750 ", false, 500, 750},
        {"0", false, 500, 500},
        {"0", true, 500, 500},
        {"-3", true, 500, 500},
        {"abc", false, 500, 500},
        {"", true, 2000, 2000},
        {"1,5", true, 500, 500},
        {"x", false, -5, 50},                          // an unusable stored period is raised too
        {"3000000", true, 500, INT_MAX},               // seconds times 1000 beyond 32 bits
        {"9223372036854775807", true, 500, INT_MAX},   // the largest 64-bit number, in seconds
        {"99999999999999", false, 500, INT_MAX},
        {"99999999999999999999", false, 700, 700},     // beyond 64 bits: not a number
        {"2147483", true, 500, 2147483000},
        {"--2", true, 500, 500},
        {"+-2", false, 500, 500},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ConfigRefreshRead(QString::fromUtf8(c.Text), c.Seconds, c.Old), c.Expected)
            << c.Text << (c.Seconds ? " сек" : " мс");
}

TEST(ConfigDialog, PointsLimitReadBackWithClamps)
{
    struct Case { const char *Text; int Old; int Expected; };
    const Case cases[] = {
        {"10", 20000, 100}, {"100", 20000, 100}, {"250000", 20000, 250000}, {"abc", 20000, 20000},
        {"", 5000, 5000}, {"-7", 20000, 100}, {"5000000000", 20000, 1000000}, {"abc", 5, 100},
        {"1000000", 20000, 1000000}, {"1000001", 20000, 1000000}, {"2147483647", 20000, 1000000},
        {"12.5", 20000, 20000}, {"--500", 20000, 20000}, {"+500", 20000, 500},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ConfigPointsRead(QString::fromUtf8(c.Text), c.Old), c.Expected) << c.Text;
}

TEST(ConfigDialog, LoadsAndAppliesEveryValue)
{
    TConfigDialog dlg(nullptr, Config(2000, 5000, QStringLiteral("часов")));
    EXPECT_EQ(dlg.windowTitle(), "Конфигурация");
    EXPECT_EQ(dlg.SizeEdit->text(), "30");
    EXPECT_EQ(dlg.UnitBox->currentText(), "часов");
    EXPECT_EQ(dlg.UnitBox->count(), 3);
    EXPECT_EQ(dlg.PointsEdit->text(), "5000");

    // The window size is taken as typed, even when negative. Unit index 1 is минут. The redraw
    // unit still shows сек from the 2000 ms load, so "3" becomes 3000.
    dlg.SizeEdit->setText("-4");
    dlg.UnitBox->setCurrentIndex(1);
    dlg.RefreshEdit->setText("3");
    dlg.PointsEdit->setText("800");
    TAppConfig out;
    dlg.ApplyTo(out);
    EXPECT_EQ(out.WindowSize, -4);
    EXPECT_EQ(out.WindowUnit, "минут");
    EXPECT_EQ(out.ChartRefreshMs, 3000);
    EXPECT_EQ(out.MaxPointsPerTag, 800);

    // Switching the unit changes what the same text means.
    dlg.RefreshUnitBox->setCurrentIndex(0);
    // "много" is not a number, so WindowSize falls back to 30, the value the dialog opened with,
    // rather than to the −4 that out held. With the unit now мс, "3" is raised to the 50 ms
    // minimum.
    dlg.SizeEdit->setText("много");
    dlg.ApplyTo(out);
    EXPECT_EQ(out.ChartRefreshMs, 50);
    EXPECT_EQ(out.WindowSize, 30);
}

TEST(ConfigDialog, UnknownWindowUnitShowsTheFirstAndIsReplacedOnOk)
{
    TConfigDialog dlg(nullptr, Config(500, 20000, QStringLiteral("секунд")));
    // "секунд" is not one of the three units, so the box shows its first entry, and ApplyTo writes
    // that entry back.
    EXPECT_EQ(dlg.UnitBox->currentText(), "значений");
    TAppConfig out = Config(500, 20000, QStringLiteral("секунд"));
    dlg.ApplyTo(out);
    EXPECT_EQ(out.WindowUnit, "значений");
}

TEST(ConfigDialog, RowsFollowTheTextHeight)
{
    TConfigDialog dlg(nullptr, Config(500));
    const int th = QFontMetrics(dlg.font()).height();
    // A font height under 8 px gives a text height of 15. A row is the text height plus 10, but at
    // least 24 px.
    EXPECT_EQ(dlg.TextHeight(), th < 8 ? 15 : th);
    const int rh = dlg.RowHeight();
    EXPECT_EQ(rh, std::max(dlg.TextHeight() + 10, 24));
    EXPECT_EQ(dlg.RefreshEdit->height(), rh);
    EXPECT_EQ(dlg.RefreshEdit->x(), 216);
    EXPECT_EQ(dlg.RefreshEdit->width(), 130);
    EXPECT_EQ(dlg.PointsEdit->y() - dlg.RefreshEdit->y(), rh + 10);
    EXPECT_EQ(dlg.RefreshUnitBox->geometry(), QRect(356, dlg.RefreshEdit->y(), 100, rh));
    EXPECT_EQ(dlg.WindowGroup->height(), dlg.SizeEdit->y() + rh + 18);
    EXPECT_EQ(dlg.OnlineGroup->height(), dlg.PointsEdit->y() + rh + 18);
    // The dialog's height is the two group heights plus 50 px of gaps and 36 px for the buttons.
    EXPECT_EQ(dlg.height(), dlg.WindowGroup->height() + dlg.OnlineGroup->height() + 50 + 36);
    EXPECT_EQ(dlg.width(), 520);
    EXPECT_EQ(dlg.OkButton->width(), 96);
    EXPECT_TRUE(dlg.OkButton->isDefault());
}

TEST(ConfigDialog, HintsAreWrappedAtTheirWidth)
{
    TConfigDialog dlg(nullptr, Config(500));
    const QFontMetrics fm(dlg.font());
    // Info icons are found as the group's children that have a tooltip. The online group holds
    // exactly two, each 18×18 at x = 464. Every line of a tooltip that has a space must fit 380
    // px.
    const QList<QWidget *> icons = dlg.OnlineGroup->findChildren<QWidget *>();
    int seen = 0;
    for (QWidget *w : icons) {
        if (w->toolTip().isEmpty()) continue;
        ++seen;
        EXPECT_EQ(w->size(), QSize(18, 18));
        EXPECT_EQ(w->x(), 464);
        const QStringList lines = w->toolTip().split('\n');
        EXPECT_GT(lines.size(), 1);
        for (const QString &l : lines) {
            EXPECT_FALSE(l.startsWith(' ') || l.endsWith(' ')) << l.toStdString();
            if (l.contains(' ')) {
                EXPECT_LE(fm.horizontalAdvance(l), 380) << l.toStdString();
            }
        }
    }
    EXPECT_EQ(seen, 2);

    // A word wider than the line stands alone; two blanks keep an empty word between them.
    const QString longWord(200, QChar('W'));
    // A word wider than the limit gets a line of its own. A double space is kept inside a line,
    // and an empty hint stays empty.
    EXPECT_EQ(dlg.WrapHint("a " + longWord + " b", 50), "a\n" + longWord + "\nb");
    EXPECT_EQ(dlg.WrapHint("a  b", 1000), "a  b");
    EXPECT_EQ(dlg.WrapHint("", 100), "");
}

TEST(ConfigDialog, InfoIconIsAFilledCircleWithAWhiteMark)
{
    TConfigDialog dlg(nullptr, Config(500));
    QWidget *icon = nullptr;
    for (QWidget *w : dlg.WindowGroup->findChildren<QWidget *>())
        if (!w->toolTip().isEmpty()) icon = w;
    ASSERT_NE(icon, nullptr);
    const QImage img = icon->grab().toImage();
    const QColor shadow = icon->palette().color(QPalette::Dark);
    // The pixel at (9,2), on the icon's top edge, must be close to the palette's Dark colour,
    // within 40 of summed red and green difference. Some pixel in columns 8–9, rows 4–13, must be
    // light for the mark.
    const QColor ring = img.pixelColor(9, 2);
    EXPECT_LT(std::abs(ring.red() - shadow.red()) + std::abs(ring.green() - shadow.green()), 40);
    bool white = false;
    for (int y = 4; y < 14; ++y)
        if (img.pixelColor(9, y).lightness() > 200 || img.pixelColor(8, y).lightness() > 200) white = true;
    EXPECT_TRUE(white);
}

TEST(ConfigDialog, EntryFunctionChangesTheRecordOnlyOnOk)
{
    TAppConfig c = Config(500);
    const TAppConfig before = c;
    // Fields are changed and then cancelled, so the record must be left as it was.
    OnModal([](QWidget *w) {
        auto *dlg = qobject_cast<TConfigDialog *>(w);
        ASSERT_NE(dlg, nullptr);
        dlg->RefreshEdit->setText("7");
        dlg->PointsEdit->setText("10");
        dlg->CancelButton->click();
    });
    EXPECT_FALSE(ShowConfigDialog(nullptr, c));
    EXPECT_EQ(c.ChartRefreshMs, before.ChartRefreshMs);
    EXPECT_EQ(c.MaxPointsPerTag, before.MaxPointsPerTag);
    EXPECT_EQ(c.WindowUnit, before.WindowUnit);

    OnModal([](QWidget *w) {
        auto *dlg = qobject_cast<TConfigDialog *>(w);
        ASSERT_NE(dlg, nullptr);
        dlg->RefreshEdit->setText("7");
        dlg->RefreshUnitBox->setCurrentIndex(1);
        dlg->PointsEdit->setText("10");
        // "7" in сек becomes 7000 ms, and a limit of 10 is raised to 100.
        QTest::keyClick(dlg->PointsEdit, Qt::Key_Return);   // Enter means OK
    });
    EXPECT_TRUE(ShowConfigDialog(nullptr, c));
    EXPECT_EQ(c.ChartRefreshMs, 7000);
    EXPECT_EQ(c.MaxPointsPerTag, 100);

    OnModal([](QWidget *w) { QTest::keyClick(w, Qt::Key_Escape); });
    EXPECT_FALSE(ShowConfigDialog(nullptr, c));
    EXPECT_EQ(c.ChartRefreshMs, 7000);
}

TEST(ConfigDialog, PointsPastTheBoundAreToldApartFromOtherText)
{
    struct Case { const char *Text; bool Past; };
    const Case cases[] = {
        {"1000000", false}, {"1000001", true}, {" 1000001 ", true}, {"+1000001", true}, {"2147483647", true},
        {"5000000000", true}, {"99999999999999999999", true},   // beyond 64 bits is a number too
        {"999999", false}, {"-5000000", false}, {"abc", false}, {"", false}, {"+", false},
        {"1e9", false}, {"12.5", false}, {"--1000001", false},
    };
    for (const Case &c : cases) EXPECT_EQ(ConfigPointsPastBound(QString::fromUtf8(c.Text)), c.Past) << c.Text;
}

// "OK" with more samples than memory can keep says why and leaves the dialog open; the
// largest allowed number then goes through.
TEST(ConfigDialog, PointsPastTheBoundAreRefusedWithTheReason)
{
    QVector<TPromptRequest> prompts;
    // The handler records each warning and returns a default answer, so no real message box opens
    // during the test.
    SetPromptHandler([&prompts](const TPromptRequest &R) {
        prompts << R;
        return TPromptAnswer();
    });
    TAppConfig c = Config(500);
    bool stillOpen = false;
    OnModal([&stillOpen](QWidget *w) {
        auto *dlg = qobject_cast<TConfigDialog *>(w);
        ASSERT_NE(dlg, nullptr);
        dlg->PointsEdit->setText("2147483647");
        // Clicking OK and pressing Enter are each refused, which gives the two recorded prompts.
        // The dialog stays open as the active modal widget, with the refused text selected.
        dlg->OkButton->click();
        QTest::keyClick(dlg->PointsEdit, Qt::Key_Return);
        stillOpen = dlg->isVisible() && QApplication::activeModalWidget() == dlg;
        EXPECT_EQ(dlg->PointsEdit->selectedText(), "2147483647");   // ready to be typed over
        dlg->PointsEdit->setText("1000000");
        // Exactly 1000000 is within the bound, so this OK closes the dialog and stores it.
        dlg->OkButton->click();
    });
    EXPECT_TRUE(ShowConfigDialog(nullptr, c));
    // The handler is reset before the checks, so that later tests get the normal prompts.
    SetPromptHandler(nullptr);
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(prompts.size(), 2);
    for (const TPromptRequest &r : prompts) {
        EXPECT_EQ(r.Kind, TPromptRequest::pkMessage);
        EXPECT_EQ(r.Icon, QMessageBox::Warning);
        EXPECT_EQ(r.Title, "Конфигурация");
        EXPECT_EQ(r.Text, QStringLiteral("Хранить в памяти можно не больше 1000000 значений на переменную: каждая "
                                         "переменная держит их в памяти компьютера, и при большем пределе её может "
                                         "не хватить. Вся история всё равно хранится в БД."));
    }
    EXPECT_EQ(c.MaxPointsPerTag, 1000000);
}
