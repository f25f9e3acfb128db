/*
 * A modal picker made of a calendar for the day and three spin boxes for hours, minutes and
 * seconds. The constructor fills them from a start value, or from the present time when that value
 * cannot be used. DateTime combines them again, and SelectDateTime writes the result back only on
 * OK.
 */
#include "ui/uDateTimeDialog.h"

#include <QCalendarWidget>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>

TDateTimeDialog::TDateTimeDialog(QWidget *AOwner, const QString &ACaption, TDateTime AStart)
    : QDialog(AOwner)
{
    TDateTimeFields f;
    // A start of 0 or less, or one that does not decode, is replaced by the current time.
    if (AStart <= 0 || !TryDecodeDateTime(AStart, f)) f = DecodeDateTime(NowDateTime());

    setWindowTitle(ACaption);
    setFixedSize(250, 288);
    // Centred on the screen, not on the owner.
    QScreen *screen = AOwner ? AOwner->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect r(0, 0, 250, 288);
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }

    Calendar = new QCalendarWidget(this);
    Calendar->setGeometry(8, 8, 234, 180);
    Calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // The calendar shows the start day; the time of day goes into the spin boxes below.
    Calendar->setSelectedDate(QDate(f.Year, f.Month, f.Day));

    auto *timeLabel = new QLabel(QStringLiteral("Время:"), this);
    timeLabel->setGeometry(8, 196, 50, 32);
    auto spin = [this](int AX, int AMax, int AValue) {
        auto *s = new QSpinBox(this);
        s->setRange(0, AMax);
        s->setValue(AValue);
        s->setGeometry(AX, 198, 48, 28);
        return s;
    };
    // Each spin box's range stops entering an impossible time: 0 to 23 for hours and 0 to 59 for
    // minutes and seconds.
    HourEdit = spin(58, 23, f.Hour);
    MinuteEdit = spin(124, 59, f.Minute);
    SecondEdit = spin(190, 59, f.Second);
    for (int x : {108, 174}) {
        auto *colon = new QLabel(QStringLiteral(":"), this);
        colon->setAlignment(Qt::AlignCenter);
        colon->setGeometry(x, 196, 14, 32);
    }

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    // The buttons sit 8 pixels into the bottom 44-pixel strip, at y 252 in the 288-pixel-high
    // dialog.
    OKButton->setGeometry(74, 288 - 44 + 8, 80, 28);
    OKButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Отмена"), this);
    CancelButton->setGeometry(162, 288 - 44 + 8, 80, 28);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);   // Esc rejects too
}

TDateTime TDateTimeDialog::DateTime() const
{
    const QDate d = Calendar->selectedDate();
    // Milliseconds are always 0, so any sub-second part of the start value is lost.
    return EncodeDateTime(d.year(), d.month(), d.day(), HourEdit->value(), MinuteEdit->value(),
                          SecondEdit->value(), 0);
}

bool SelectDateTime(QWidget *AOwner, const QString &ACaption, TDateTime &ADateTime)
{
    TDateTimeDialog dlg(AOwner, ACaption, ADateTime);
    if (dlg.exec() != QDialog::Accepted) return false;
    ADateTime = dlg.DateTime();
    return true;
}
