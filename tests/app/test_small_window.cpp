// A window smaller than the interval bar: every control of the header band stays within reach.
#include "app/desktop.h"
#include "desktop_fixture.h"
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// AWidget is what a click at its centre hits, wholly inside the window's client area.
void ExpectClickable(QWidget *AWindow, QWidget *AWidget, const char *AName)
{
    ASSERT_TRUE(AWidget->isVisible()) << AName;
    const QRect r(AWidget->mapTo(AWindow, QPoint(0, 0)), AWidget->size());
    EXPECT_TRUE(AWindow->rect().contains(r)) << AName;
    QWidget *hit = AWindow->childAt(r.center());
    EXPECT_TRUE(hit == AWidget || AWidget->isAncestorOf(hit)) << AName << " covered by "
                                                               << (hit ? hit->metaObject()->className() : "nothing");
}

} // namespace

TEST_F(DesktopTest, EveryControlOfTheIntervalBarIsReachableAt800x560)
{
    Create();
    Window->resize(800, 560);
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    ASSERT_EQ(Window->size(), QSize(800, 560));
    QScrollBar *bar = Window->HeaderScroll->horizontalScrollBar();
    ExpectClickable(Window.get(), bar, "scroll bar");
    // The scroll bar covers nothing of the band.
    EXPECT_EQ(Window->HeaderScroll->viewport()->height(), Window->HeaderPanel->height());

    Window->PrevStepButton->setEnabled(true);
    Window->NextStepButton->setEnabled(true);
    const std::pair<QWidget *, const char *> controls[] = {
        {Window->StartEdit, "НАЧАЛО"}, {Window->EndEdit, "КОНЕЦ"}, {Window->NameEdit, "ИМЯ ИНТЕРВАЛА"},
        {Window->StarButton, "★"}, {Window->SelectOnChartButton, "Выделить на графике"},
        {Window->IntervalCheck, "вкл."}, {Window->AutoSVCheck, "Автоматически по SV"},
        {Window->PrevStepButton, "←"}, {Window->NextStepButton, "→"}, {Window->StartButton, "▶ Пуск"},
        {Window->DisplayModeCombo, "Объект/Общие"},
    };
    for (const auto &[w, name] : controls) {
        Window->HeaderScroll->ensureWidgetVisible(w, 0, 0);
        QApplication::processEvents();
        ExpectClickable(Window.get(), w, name);
    }
    // The bar's far end, scrolled to: a click there ticks "вкл.".
    Window->HeaderScroll->ensureWidgetVisible(Window->IntervalCheck, 0, 0);
    QApplication::processEvents();
    QTest::mouseClick(Window->IntervalCheck, Qt::LeftButton, {}, QPoint(8, Window->IntervalCheck->height() / 2));
    EXPECT_TRUE(Window->IntervalCheck->isChecked());
    Window->HeaderScroll->ensureWidgetVisible(Window->NextStepButton, 0, 0);
    QApplication::processEvents();
    EXPECT_GT(bar->value(), 0);

    // Wide enough for the bar: no scroll bar, the band as high as it was.
    Window->resize(1600, 900);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(Window->HeaderScroll->height(), 126);
}
