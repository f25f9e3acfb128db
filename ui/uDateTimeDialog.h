#pragma once
// The calendar-and-clock picker behind every date field that opens on a double click.
// It knows no text formats; callers convert.
#include "model/uDateUtils.h"
#include <QDialog>

class QCalendarWidget;
class QPushButton;
class QSpinBox;

class TDateTimeDialog : public QDialog {
    Q_OBJECT
public:
    // A start value of 0 or less (or one the calendar cannot show) starts from the present.
    TDateTimeDialog(QWidget *AOwner, const QString &ACaption, TDateTime AStart);
    // The calendar's day at midnight plus the spin edits' time, milliseconds 0.
    TDateTime DateTime() const;

    QCalendarWidget *Calendar = nullptr;
    QSpinBox *HourEdit = nullptr;
    QSpinBox *MinuteEdit = nullptr;
    QSpinBox *SecondEdit = nullptr;
    QPushButton *OKButton = nullptr;
    QPushButton *CancelButton = nullptr;
};

// True on "OK", with ADateTime replaced by the chosen moment; otherwise ADateTime stays.
bool SelectDateTime(QWidget *AOwner, const QString &ACaption, TDateTime &ADateTime);
