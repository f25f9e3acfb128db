/*
 * Shared helpers for dialogs: fitting sizes to the owner's screen, the text height used for row
 * layout, painting the round "!" icon, wrapping hint text to a pixel width, and small widget and
 * font adjustments. They are plain functions and keep no state; TInfoIcon draws itself only
 * through the TInfoIconPainter it was given.
 */
#include "ui/uDialogUtils.h"
#include <QLineEdit>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStringList>
#include <algorithm>

QRect DialogScreenArea(const QWidget *AOwner)
{
    // An owner with no screen falls back to the primary screen.
    const QScreen *s = AOwner && AOwner->screen() ? AOwner->screen() : QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

QSize FitToArea(QSize AWanted, const QRect &AArea, int AHeightSpare)
{
    // For example, wanting 520 by 500 on a 1366 by 728 area with 60 spare keeps 520 by 500. An
    // area only 500 high gives 440.
    return QSize(std::min(AWanted.width(), AArea.width() - 40), std::min(AWanted.height(), AArea.height() - AHeightSpare));
}

QSize FitToScreen(const QWidget *AOwner, QSize AWanted, int AHeightSpare)
{
    return FitToArea(AWanted, DialogScreenArea(AOwner), AHeightSpare);
}

int TextHeightWg(const QFont &AFont)
{
    // "Wg" covers both an ascender and a descender, so the height spans a full line of mixed text.
    const int h = QFontMetrics(AFont).size(Qt::TextSingleLine, QStringLiteral("Wg")).height();
    return h < 8 ? 15 : h;
}

void TInfoIconPainter::PaintIcon(QWidget *AIcon, QPainter &APainter) const
{
    const QColor shadow = AIcon->palette().color(QPalette::Dark);
    APainter.setRenderHint(QPainter::Antialiasing, true);
    APainter.setBrush(shadow);
    APainter.setPen(shadow);
    // The circle is inset by half a pixel so its antialiased edge stays inside the widget.
    APainter.drawEllipse(QRectF(0.5, 0.5, AIcon->width() - 1.0, AIcon->height() - 1.0));
    QFont f = AIcon->font();
    f.setBold(true);
    APainter.setFont(f);
    APainter.setPen(Qt::white);
    APainter.setBrush(Qt::NoBrush);
    const QFontMetrics fm(f);
    const QString text = QStringLiteral("!");
    const int left = (AIcon->width() - fm.horizontalAdvance(text)) / 2;
    const int top = (AIcon->height() - fm.height()) / 2;
    // The "!" is centred horizontally by its advance and vertically by the line height, then drawn
    // at its baseline.
    APainter.drawText(left, top + fm.ascent(), text);
    APainter.setBrush(shadow);
}

void TInfoIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // An icon without a painter stays blank.
    if (Painter) Painter->PaintIcon(this, p);
}

QString WrapTextToWidth(const QFontMetrics &AMetrics, const QString &AText, int AWidth)
{
    const QStringList words = AText.split(QLatin1Char(' '));
    QStringList lines;
    QString line;
    // Words are added greedily: for example, "aa bb cc" in a width that fits only two words gives
    // "aa bb" and then "cc". A single word wider than AWidth still starts its own line.
    for (const QString &w : words) {
        if (line.isEmpty()) {
            line = w;
            continue;
        }
        const QString candidate = line + QLatin1Char(' ') + w;
        if (AMetrics.horizontalAdvance(candidate) <= AWidth) {
            line = candidate;
        } else {
            lines << line;
            line = w;
        }
    }
    // Empty text ends with no lines, so one empty line is added and the result is an empty string.
    if (!line.isEmpty() || lines.isEmpty()) lines << line;
    return lines.join(QLatin1Char('\n'));
}

QWidget *FixedHeightPanel(QWidget *AParent, int AHeight)
{
    auto *p = new QWidget(AParent);
    p->setFixedHeight(AHeight);
    return p;
}

QLabel *PlacedLabel(QWidget *AParent, const QString &AText, int ALeft, int ATop, int AWidth, int AHeight)
{
    auto *l = new QLabel(AText, AParent);
    l->setGeometry(ALeft, ATop, AWidth, AHeight);
    return l;
}

void SetTextColor(QWidget *AWidget, const QColor &AColor)
{
    QPalette pal = AWidget->palette();
    pal.setColor(QPalette::WindowText, AColor);
    AWidget->setPalette(pal);
}

void FitDateTimeEdit(QLineEdit *AEdit)
{
    if (!AEdit) return;
    AEdit->setTextMargins(0, 0, 0, 0);
    const QString sample = QStringLiteral("00.00.00 00:00:00");
    // The frame and the edit's own padding take about 8 px.
    const int room = AEdit->width() - 8;
    QFont f = AEdit->font();
    while (QFontMetrics(f).horizontalAdvance(sample) > room && f.pointSizeF() > 6) f.setPointSizeF(f.pointSizeF() - 0.5);
    AEdit->setFont(f);
}
