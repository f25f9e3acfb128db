#pragma once
// Small building blocks every dialog shares: fitting a dialog to the screen, the text height
// rows are laid out from, the round "!" information icons with their wrapped hints, plain
// panels and placed labels.
#include <QColor>
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

class QLineEdit;

class QFontMetrics;
class QLabel;
class QPainter;

// Available geometry of the screen the owner is on (the primary screen without an owner);
// 1024 x 768 when there is no screen at all.
QRect DialogScreenArea(const QWidget *AOwner);
// AWanted, made smaller where needed so that it keeps 40 pixels of the area's width and
// AHeightSpare pixels of its height free.
QSize FitToArea(QSize AWanted, const QRect &AArea, int AHeightSpare = 60);
// FitToArea on the owner's screen.
QSize FitToScreen(const QWidget *AOwner, QSize AWanted, int AHeightSpare = 60);

// Height of "Wg" in the font, the unit rows are laid out from; 15 when the font reports
// less than 8 pixels.
int TextHeightWg(const QFont &AFont);

// Paints the round "!" information icons of a dialog.
class TInfoIconPainter {
public:
    void PaintIcon(QWidget *AIcon, QPainter &APainter) const;
};

// An information icon painted by APainter (which must outlive it).
class TInfoIcon : public QWidget {
public:
    TInfoIcon(QWidget *AParent, const TInfoIconPainter *APainter) : QWidget(AParent), Painter(APainter) {}

protected:
    void paintEvent(QPaintEvent *) override;

private:
    const TInfoIconPainter *Painter;
};

// Breaks a text at blanks into lines no wider than AWidth pixels (a longer word stands alone);
// two blanks in a row keep an empty word, no line feed is left at the end.
QString WrapTextToWidth(const QFontMetrics &AMetrics, const QString &AText, int AWidth);

// A plain child widget of a fixed height, for the bands of a dialog's column layout.
QWidget *FixedHeightPanel(QWidget *AParent, int AHeight);
// A label with its text at a fixed place.
QLabel *PlacedLabel(QWidget *AParent, const QString &AText, int ALeft, int ATop, int AWidth, int AHeight);
// Sets the colour a label's (or any widget's) own text is drawn in.
void SetTextColor(QWidget *AWidget, const QColor &AColor);

// Makes a date field of a fixed width show a whole "dd.mm.yy hh:nn:ss" text: narrower inner
// margins and, where the font is still too wide, a smaller one.
void FitDateTimeEdit(QLineEdit *AEdit);
