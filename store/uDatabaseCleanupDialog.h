#pragma once
// "Очистка базы данных": previews and deletes stored samples of HistoryDB by age, range,
// newest N, one tag or all of them.
#include "model/uDateUtils.h"
#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Order of the choices in the dialog.
enum TCleanupMode { cmOlderThan, cmDateRange, cmKeepLastN, cmDeleteTag, cmWipeAll };

class TDatabaseCleanupForm : public QDialog {
    Q_OBJECT
public:
    explicit TDatabaseCleanupForm(QWidget *AOwner);

    QLabel *InfoLabel = nullptr;
    QPushButton *RefreshButton = nullptr;
    QPushButton *CloseButton = nullptr;
    QComboBox *TagCombo = nullptr;
    QButtonGroup *ModeGroup = nullptr;
    QWidget *ModePanels[5] = {};   // parameter controls of each mode (cmDeleteTag: empty)
    QLineEdit *OlderEdit = nullptr;
    QLineEdit *FromEdit = nullptr;
    QLineEdit *ToEdit = nullptr;
    QLineEdit *KeepEdit = nullptr;
    QCheckBox *WipeCheck = nullptr;
    QLabel *PreviewLabel = nullptr;
    QPushButton *EstimateButton = nullptr;
    QPushButton *DeleteButton = nullptr;

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    TCleanupMode Mode() const;
    void RefreshTags();
    void UpdateModePanel();
    QString SelectedTag() const;
    static bool ParseDateText(const QString &AText, TDateTime &AResult);
    qint64 Estimate(QString &AError);
    void ResetPreview();
    void RefreshClick();
    void EstimateClick();
    void DeleteClick();
    void DateEditDblClick(QLineEdit *AEdit);
};

// Runs the dialog modally; the caller refreshes its own view afterwards in any case.
void ShowCleanupDialog(QWidget *AOwner);
