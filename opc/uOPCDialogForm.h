#pragma once
// The connection dialog "Подключение OPC": edits a working copy of the connection settings,
// connects and disconnects the live client while open, shows its log lines and replaces
// the client object when the chosen protocol needs the other client class.
// (The DA client and the live client variable are in opc/uOPCDialog.h.)
#include "opc/uOPCDialog.h"
#include "ui/uDialogUtils.h"
#include <QColor>
#include <QDialog>
#include <QWidget>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;

// The info icons and their hints (TInfoIconPainter, WrapTextToWidth) are the ones every
// dialog shares.
using TOPCInfoIconPainter = TInfoIconPainter;

class TOPCDialogForm : public QDialog {
public:
    explicit TOPCDialogForm(QWidget *AOwner);
    ~TOPCDialogForm() override;

    void Execute(TOPCClientBase *&AClient, TOPCConnectionParams &AParams);
    TOPCClientBase *Client() const { return ClientVar ? *ClientVar : nullptr; }

    void BuildOPCDialogUI();
    void LoadParamsToControls(const TOPCConnectionParams &AParams);
    void SaveControlsToParams(TOPCConnectionParams &AParams) const;
    void UpdateProtocolControls();
    void SetConnectedUI(bool AConnected);
    void PollUnitChange();
    void HostEditExit();
    // With OPC UA chosen and no host typed, an endpoint typed into «Имя / URL» is taken as
    // «Хост / IP» takes one; otherwise the field keeps its meaning.
    void ServerEditExit();
    void EnsureClientKind();
    void ConnectButtonClick();
    void OKClick();
    void ChooseVariablesButtonClick();
    void LogToMemo(const QString &AMessage, const QString &ALevel);
    // Shown while a user name would go to an OPC UA server in clear.
    bool PlainLoginWarned() const;

    TOPCClientBase **ClientVar = nullptr;
    TOPCConnectionParams *ParamsRef = nullptr;
    bool PollInSeconds = false;
    TOPCInfoIconPainter *IconPainter = nullptr;
    QRadioButton *RadioDA = nullptr;
    QRadioButton *RadioUA = nullptr;
    QLineEdit *HostEdit = nullptr;
    QLineEdit *ServerEdit = nullptr;
    QSpinBox *PortSpin = nullptr;
    QSpinBox *PollSpin = nullptr;
    QComboBox *PollUnitCombo = nullptr;
    QSpinBox *TimeoutSpin = nullptr;
    QLineEdit *UserEdit = nullptr;
    QLineEdit *PasswordEdit = nullptr;
    QGroupBox *AuthGroup = nullptr;
    QLabel *PortDefaultLabel = nullptr;
    QLabel *StatusLabel = nullptr;
    QPlainTextEdit *LogMemo = nullptr;
    QPushButton *ConnectButton = nullptr;
    QPushButton *ChooseVariablesButton = nullptr;
    TNotifyEvent OnChooseVariables;
    // The caller's log handler: the warning about a login in clear also goes there.
    TOPCLogEvent CallerLog;
    QLabel *PlainLoginLabel = nullptr;
    QWidget *HostInfoIcon = nullptr;
    QWidget *TimeoutInfoIcon = nullptr;
    QColor ConnectButtonColor;

    // Shows the client's state in the status line, the connect button and the fields; the
    // dialog follows changes made while it is open (a lost link, one restored) through a timer.
    void ShowClientState();
    static constexpr int StateWatchIntervalMs = 300;

private:
    void FollowClientState();
    void RememberShownState();
    void SetStatus(const QString &AText, const QColor &AColor);
    void SetConnectButton(bool AConnected);
    void UpdatePlainLoginWarning();
    QPushButton *OKButton = nullptr;
    QTimer *StateWatch = nullptr;
    int ShownState = -1;          // TOPCState last shown, -1 before Execute
    bool ShownRetrying = false;   // the client's AutoReconnect when last shown
    bool ConnectRunning = false;  // a Connect of this dialog is on the stack
    // The client's link goes to another endpoint than the fields show.
    bool LinkElsewhere() const;
};

// True when the dialog closed with "OK" (only then is AParams written). AClient holds the
// dialog's final client either way: a connection made or a client replaced stays in effect.
bool ShowOPCDialog(QWidget *AOwner, TOPCConnectionParams &AParams, TOPCClientBase *&AClient,
                   TNotifyEvent AOnChooseVariables);
