/*
 * Tests the date-and-time picker dialog and the SelectDateTime helper that shows it. The dialog
 * splits a start value into a calendar day and hour, minute and second spin boxes, dropping
 * milliseconds. DateTime() puts back together whatever the widgets hold at the moment it is
 * called. AnswerWhenShown registers a callback that acts on the dialog once it appears, so it must
 * come before the SelectDateTime call. SelectDateTime returns true and overwrites the value only
 * when OK is pressed.
 */
#include "ui/uDateTimeDialog.h"
#include "tests/modal_answer.h"

#include <QCalendarWidget>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>
#include <functional>

namespace {

TEST(DateTimeDialog, StartValueIsTakenApartWithoutMilliseconds)
{
    // 678 ms is given so the test can show it is lost: DateTime() returns the same moment with 0
    // ms.
    const TDateTime start = EncodeDateTime(2024, 3, 5, 14, 30, 45, 678);
    TDateTimeDialog dlg(nullptr, QStringLiteral("Выбор даты и времени"), start);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Выбор даты и времени"));
    EXPECT_EQ(dlg.Calendar->selectedDate(), QDate(2024, 3, 5));
    EXPECT_EQ(dlg.HourEdit->value(), 14);
    EXPECT_EQ(dlg.MinuteEdit->value(), 30);
    EXPECT_EQ(dlg.SecondEdit->value(), 45);
    EXPECT_EQ(dlg.DateTime(), EncodeDateTime(2024, 3, 5, 14, 30, 45, 0));
    EXPECT_EQ(dlg.size(), QSize(250, 288));
    EXPECT_EQ(dlg.HourEdit->maximum(), 23);
    EXPECT_EQ(dlg.MinuteEdit->maximum(), 59);
    EXPECT_EQ(dlg.SecondEdit->maximum(), 59);
    EXPECT_TRUE(dlg.OKButton->isDefault());
}

TEST(DateTimeDialog, NonPositiveStartOpensOnThePresent)
{
    // Zero and a negative value both count as having no start value. The dialog must show a moment
    // between the two clock readings taken around its construction.
    for (TDateTime start : {0.0, -5.0}) {
        const TDateTime before = NowDateTime();
        TDateTimeDialog dlg(nullptr, QString(), start);
        const TDateTime after = NowDateTime();
        const TDateTime shown = dlg.DateTime();
        // Seconds are whole: the shown moment may lie up to one second before "before".
        EXPECT_GE(shown, before - 1.0 / 86400.0) << start;
        EXPECT_LE(shown, after) << start;
    }
}

TEST(DateTimeDialog, ChangingTheDayKeepsTheTime)
{
    TDateTimeDialog dlg(nullptr, QString(), EncodeDateTime(2024, 3, 5, 8, 15, 2));
    // Only the day changes. The spin boxes keep 08:15:02, so DateTime() joins the new day with the
    // old time.
    dlg.Calendar->setSelectedDate(QDate(2023, 12, 31));
    EXPECT_EQ(dlg.DateTime(), EncodeDateTime(2023, 12, 31, 8, 15, 2));
    dlg.MinuteEdit->setValue(59);
    EXPECT_EQ(dlg.DateTime(), EncodeDateTime(2023, 12, 31, 8, 59, 2));
}

TEST(SelectDateTime, OkReplacesTheValue)
{
    TDateTime v = EncodeDateTime(2024, 3, 5, 14, 30, 45, 678);
    // Registered before the call that shows the dialog, so the callback is ready when the dialog
    // appears.
    AnswerWhenShown<TDateTimeDialog>([](TDateTimeDialog *d) {
        d->Calendar->setSelectedDate(QDate(2024, 4, 1));
        d->OKButton->click();
    });
    EXPECT_TRUE(SelectDateTime(nullptr, QStringLiteral("Выбор"), v));
    // The time 14:30:45 comes from the start value with its 678 ms dropped, and only the day comes
    // from the answer.
    EXPECT_EQ(v, EncodeDateTime(2024, 4, 1, 14, 30, 45, 0));
}

TEST(SelectDateTime, CancelAndCloseLeaveTheValueUntouched)
{
    const std::function<void(TDateTimeDialog *)> answers[] = {
        [](TDateTimeDialog *d) { d->HourEdit->setValue(3); d->CancelButton->click(); },
        [](TDateTimeDialog *d) { d->HourEdit->setValue(3); d->close(); },
    };
    for (const auto &answer : answers) {
        // Both a non-positive start and a real one are tried. The hour is changed before the
        // dialog is left, so an unchanged v shows that the edit was thrown away.
        for (TDateTime start : {0.0, EncodeDateTime(2024, 3, 5, 14, 30, 45, 678)}) {
            TDateTime v = start;
            AnswerWhenShown<TDateTimeDialog>(answer);
            EXPECT_FALSE(SelectDateTime(nullptr, QString(), v));
            EXPECT_EQ(v, start);
        }
    }
}

}  // namespace
