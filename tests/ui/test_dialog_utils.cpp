/*
 * Tests the small layout and drawing helpers shared by dialogs: fitting a wanted size into a
 * screen area, choosing that area, measuring and wrapping text, drawing an info icon, and building
 * labels and panels. FitToArea clamps each side to the area's size less a spare amount.
 * FitToScreen applies it to the area DialogScreenArea returns. The cases below pin the default
 * spares and the clamping numbers.
 */
#include "ui/uDialogUtils.h"
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <gtest/gtest.h>

TEST(DialogUtils, FitToAreaKeepsTheSpareRoom)
{
    struct TCase {
        QSize Wanted;
        QRect Area;
        int HeightSpare;
        QSize Expected;
    };
    // The width spare is 40 in every case and the height spare is the given value. For example,
    // 940x620 in 800x600 with 60 gives 800-40=760 by 600-60=540, and 500x500 in 540x560 lands
    // exactly on the limit and is kept.
    const TCase cases[] = {
        {{560, 580}, {0, 0, 1920, 1040}, 60, {560, 580}},    // fits: unchanged
        {{940, 620}, {0, 0, 800, 600}, 60, {760, 540}},      // both sides clamped
        {{360, 140}, {0, 0, 1024, 160}, 40, {360, 120}},     // the smaller height spare
        {{460, 700}, {100, 50, 1024, 720}, 60, {460, 660}},  // the area's origin does not count
        {{500, 500}, {0, 0, 540, 560}, 60, {500, 500}},      // exactly at the limit
    };
    for (const TCase &c : cases)
        EXPECT_EQ(FitToArea(c.Wanted, c.Area, c.HeightSpare), c.Expected) << c.Wanted.width() << "x"
                                                                            << c.Wanted.height();
}

TEST(DialogUtils, ScreenAreaIsTheOwnersScreenOrThePrimaryOne)
{
    QScreen *primary = QGuiApplication::primaryScreen();
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(DialogScreenArea(nullptr), primary->availableGeometry());
    QWidget owner;
    EXPECT_EQ(DialogScreenArea(&owner), owner.screen()->availableGeometry());
    const QRect area = primary->availableGeometry();
    // Without an explicit spare the height loses 60 and the width 40. A huge wanted size makes
    // both limits show.
    EXPECT_EQ(FitToScreen(nullptr, QSize(100000, 100000)), QSize(area.width() - 40, area.height() - 60));
    EXPECT_EQ(FitToScreen(&owner, QSize(100000, 100000), 40), QSize(area.width() - 40, area.height() - 40));
}

TEST(DialogUtils, TextHeightWgFallsBackForTinyFonts)
{
    QFont normal;
    normal.setPixelSize(13);
    const int h = QFontMetrics(normal).size(Qt::TextSingleLine, QStringLiteral("Wg")).height();
    // The normal font must measure at least 8 px for "Wg", so that the measured height, not the
    // fallback, is what gets compared.
    ASSERT_GE(h, 8);
    EXPECT_EQ(TextHeightWg(normal), h);
    QFont tiny;
    tiny.setPixelSize(2);
    ASSERT_LT(QFontMetrics(tiny).size(Qt::TextSingleLine, QStringLiteral("Wg")).height(), 8);
    // Below 8 px TextHeightWg returns a fixed 15 instead of the measured height.
    EXPECT_EQ(TextHeightWg(tiny), 15);
}

TEST(DialogUtils, WrapTextToWidthBreaksAtBlanks)
{
    QFont f;
    f.setPixelSize(12);
    const QFontMetrics fm(f);
    const QString longWord(40, QLatin1Char('W'));
    const int wide = 100000;
    struct TCase {
        QString Text;
        int Width;
        QString Expected;
    };
    const TCase cases[] = {
        {"", 100, ""},
        {"one two three", wide, "one two three"},
        {"one two three", 1, "one\ntwo\nthree"},             // every word on its own line
        {"a " + longWord + " b", 50, "a\n" + longWord + "\nb"}, // a long word stands alone
        {"a  b", wide, "a  b"},                              // two blanks keep an empty word
        {"ab ", 1, "ab"},                                    // no line feed left at the end
    };
    for (const TCase &c : cases) EXPECT_EQ(WrapTextToWidth(fm, c.Text, c.Width), c.Expected) << c.Text.toStdString();
    // A line is closed only once the next word would make it wider than the width.
    const int fit = fm.horizontalAdvance(QStringLiteral("ab cd"));
    // The width is exactly that of "ab cd", so those two words share a line and "ef" starts the
    // next one. One pixel less pushes "cd" down.
    EXPECT_EQ(WrapTextToWidth(fm, "ab cd ef", fit), "ab cd\nef");
    EXPECT_EQ(WrapTextToWidth(fm, "ab cd", fit - 1), "ab\ncd");
}

TEST(DialogUtils, InfoIconIsARoundShadowWithAWhiteMark)
{
    QWidget parent;
    TInfoIconPainter painter;
    auto *icon = new TInfoIcon(&parent, &painter);
    icon->setGeometry(0, 0, 18, 18);
    const QImage img = icon->grab().toImage();
    const QColor shadow = icon->palette().color(QPalette::Dark);
    // (4,9) lies in the left part of the disc, away from the centre column where the white mark is
    // looked for below.
    EXPECT_EQ(img.pixelColor(4, 9).rgb(), shadow.rgb());   // inside the disc, off the mark
    EXPECT_NE(img.pixelColor(0, 0).rgb(), shadow.rgb());   // the corner stays outside
    bool white = false;
    // Scanning the centre column for any light pixel (lightness above 200) finds the mark without
    // fixing its exact shape.
    for (int y = 0; y < img.height(); ++y)
        if (img.pixelColor(img.width() / 2, y).lightness() > 200) white = true;
    EXPECT_TRUE(white);
}

TEST(DialogUtils, PanelsLabelsAndTextColour)
{
    QWidget parent;
    // The test expects minimum and maximum height both set to 48.
    QWidget *panel = FixedHeightPanel(&parent, 48);
    EXPECT_EQ(panel->parentWidget(), &parent);
    EXPECT_EQ(panel->minimumHeight(), 48);
    EXPECT_EQ(panel->maximumHeight(), 48);
    QLabel *label = PlacedLabel(&parent, QStringLiteral("Фильтр:"), 8, 36, 50, 20);
    EXPECT_EQ(label->parentWidget(), &parent);
    EXPECT_EQ(label->text(), QStringLiteral("Фильтр:"));
    EXPECT_EQ(label->geometry(), QRect(8, 36, 50, 20));
    SetTextColor(label, QColor(128, 0, 0));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(128, 0, 0));
}
