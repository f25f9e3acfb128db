#pragma once
// Attributes of one control loop: comment, the checks of PV, SV and MV, controller
// parameters, control-error monitoring and the OPC item ids. Numbers use "." in any locale.
#include "model/uProjectData.h"
#include <QDialog>
#include <array>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;

class TTagAttrDialog : public QDialog {
    Q_OBJECT
public:
    TTagAttrDialog(QWidget *AOwner, const TTagConfig &ATag);

    // Writes the controls into ATag (what "OK" does); a field whose text cannot be read keeps
    // the value ATag holds.
    void ApplyTo(TTagConfig &ATag) const;

    int TextHeight() const { return fth; }
    int RowHeight() const { return frh; }

    // The controls of one series' page.
    struct TCheckPage {
        QCheckBox *UseValid = nullptr;
        QLineEdit *ValidH = nullptr;
        QLineEdit *ValidL = nullptr;
        QLineEdit *TimeLimit = nullptr;
        QCheckBox *UseLimit = nullptr;
        QLineEdit *LimitMax = nullptr;
        QLineEdit *LimitMin = nullptr;
        QCheckBox *UseFreze = nullptr;
        QLineEdit *MinDev = nullptr;
        QLineEdit *TimerMinDev = nullptr;
        QCheckBox *UseAccel = nullptr;
        QLineEdit *MaxDev = nullptr;
        QCheckBox *VarEssential = nullptr;
    };

    QLineEdit *CommentEdit = nullptr;
    QTabWidget *PageControl = nullptr;
    std::array<TCheckPage, TagRoleCount> Pages;
    QLineEdit *KpEdit = nullptr;
    QLineEdit *KiEdit = nullptr;
    QLineEdit *KdEdit = nullptr;
    QLineEdit *TimeDEdit = nullptr;
    QLineEdit *TimeMonEdit = nullptr;
    QLineEdit *SvDevEdit = nullptr;
    QLineEdit *ErrDevEdit = nullptr;
    QComboBox *ErrUnitBox = nullptr;
    QLineEdit *ErrTimeEdit = nullptr;
    QLineEdit *OpcPVEdit = nullptr;
    QLineEdit *OpcSVEdit = nullptr;
    QLineEdit *OpcMVEdit = nullptr;
    QPushButton *OkButton = nullptr;
    QPushButton *CancelButton = nullptr;

private:
    QLineEdit *AddEditRow(QWidget *AParent, int AX, int &AY, int ALabelWidth, int AEditWidth,
                          const QString &ACaption, const QString &AText);
    QCheckBox *AddCheckRow(QWidget *AParent, int AX, int &AY, int AWidth, const QString &ACaption, bool AChecked);
    void AddSection(QWidget *AParent, int &AY, const QString &ACaption);

    int fth = 15;
    int frh = 30;
};

// Edits ATag in place; true only on "OK". False at once when ATag is nullptr.
bool EditTagAttributes(QWidget *AOwner, TTagConfig *ATag);
