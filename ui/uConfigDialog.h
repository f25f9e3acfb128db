#pragma once
// The "Конфигурация" dialog: the analysis window, the redraw period and the samples kept in
// memory per variable (TAppConfig).
#include "model/uAppState.h"
#include "ui/uDialogUtils.h"
#include <QFontMetrics>
#include <QDialog>
#include <QString>
#include <QWidget>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

// Redraw period as the dialog shows it: seconds when it is a whole number of seconds from 1 s up.
void ConfigRefreshShown(int AMs, int &AShown, bool &ASeconds);
// Redraw period read back from the edit text; an unreadable or non-positive text keeps AOldMs.
// Worked in 64 bits and kept within 50 .. INT_MAX ms.
int ConfigRefreshRead(const QString &AText, bool ASeconds, int AOldMs);
// Samples kept per variable read back; unreadable text keeps AOld; kept within
// 100 .. kMaxPointsPerTagBound.
int ConfigPointsRead(const QString &AText, int AOld);
// The text is a whole number of samples above kMaxPointsPerTagBound ("OK" refuses it).
bool ConfigPointsPastBound(const QString &AText);
// Why such a number is refused.
QString ConfigPointsBoundText();

class TConfigDialog : public QDialog {
    Q_OBJECT
public:
    TConfigDialog(QWidget *AOwner, const TAppConfig &AConfig);

    // Writes the edited values into AConfig (what "OK" does).
    void ApplyTo(TAppConfig &AConfig) const;
    // "OK": a number of samples past the bound is refused with the reason, the dialog stays.
    void accept() override;
    // Greedy line breaking of a hint at blanks, AWidth pixels wide in the form's font.
    QString WrapHint(const QString &AText, int AWidth) const { return WrapTextToWidth(fontMetrics(), AText, AWidth); }

    int TextHeight() const { return fth; }
    int RowHeight() const { return frh; }

    QLineEdit *SizeEdit = nullptr;
    QComboBox *UnitBox = nullptr;
    QLineEdit *RefreshEdit = nullptr;
    QComboBox *RefreshUnitBox = nullptr;
    QLineEdit *PointsEdit = nullptr;
    QGroupBox *WindowGroup = nullptr;
    QGroupBox *OnlineGroup = nullptr;
    QPushButton *OkButton = nullptr;
    QPushButton *CancelButton = nullptr;

private:
    QLineEdit *AddEditRow(QWidget *AGroup, int AY, const QString &ACaption);
    QWidget *AddInfoIcon(QWidget *AGroup, int AY, const QString &AHint);

    TAppConfig fconfig;
    TInfoIconPainter fpainter;
    int fth = 15;
    int frh = 25;
};

// Shows the dialog modally; true (and AConfig changed) only on "OK".
bool ShowConfigDialog(QWidget *AOwner, TAppConfig &AConfig);
