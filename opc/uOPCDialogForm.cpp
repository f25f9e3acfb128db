/*
 * Builds and drives the OPC connection dialog, which edits the caller's TOPCConnectionParams and
 * works on the caller's client variable directly. Execute keeps pointers to both, builds
 * fixed-geometry widgets, loads the params and starts a timer that redraws the status whenever the
 * client's state changes. The connect button either disconnects a client that holds a link, or
 * swaps in a client of the chosen protocol and connects it with the fields' settings. OK writes
 * the fields back to the params. ShowOPCDialog wraps all this and afterwards restores the log
 * handler the dialog redirected.
 */
#include "opc/uOPCDialogForm.h"
#include "opc/uOPCEndpointPolicy.h"
#include "model/uTextUtils.h"
#include "opc/uOPCUAClient.h"
#include "ui/uDialogUtils.h"
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>

namespace {

// Status colours: grey for disconnected, green for connected, red for an error, and orange for a
// link lost or a connection to another server.
const QColor kGrey(128, 128, 128);
const QColor kGreen(0, 100, 0);
const QColor kRed(255, 0, 0);
const QColor kOrange(190, 90, 0);
// Button colours, picked by the action the connect button will take: connect or disconnect.
const QColor kConnectColor(15, 110, 86);
const QColor kDisconnectColor(163, 45, 45);

// Shown under the login fields while OPC UA is chosen and a user name is typed.
const QString kPlainLoginWarning = QStringLiteral(
    "Внимание: канал OPC UA не шифруется — имя пользователя и пароль уходят на сервер открытым текстом "
    "и могут быть перехвачены в сети.");
// Written to the dialog's log and to the caller's log when a user-name connect starts; the
// password is never logged.
const QString kPlainLoginLogLine = QStringLiteral(
    "Вход на сервер OPC UA по имени пользователя идёт по незашифрованному каналу: имя и пароль "
    "передаются открытым текстом.");

// Style sheet colour text, e.g. kConnectColor gives "rgb(15, 110, 86)".
QString Rgb(const QColor &AColor)
{
    return FormatC("rgb(%d, %d, %d)", AColor.red(), AColor.green(), AColor.blue());
}

QSpinBox *Spin(QWidget *AParent, int ALeft, int ATop, int AMin, int AMax, int AStep, int AValue)
{
    auto *s = new QSpinBox(AParent);
    s->setGeometry(ALeft, ATop, 110, 24);
    // The range is set before the value, so the value is clamped into the new range.
    s->setRange(AMin, AMax);
    s->setSingleStep(AStep);
    s->setValue(AValue);
    return s;
}

} // namespace

// The painter is owned by the form, shared by both info icons, and freed in the destructor.
TOPCDialogForm::TOPCDialogForm(QWidget *AOwner) : QDialog(AOwner), IconPainter(new TInfoIconPainter) {}

TOPCDialogForm::~TOPCDialogForm() { delete IconPainter; }

void TOPCDialogForm::Execute(TOPCClientBase *&AClient, TOPCConnectionParams &AParams)
{
    // Both pointers are used by the timer and the click handlers, so the caller's variables must
    // outlive the dialog.
    ClientVar = &AClient;
    ParamsRef = &AParams;
    BuildOPCDialogUI();
    LoadParamsToControls(AParams);
    TOPCClientBase *c = Client();
    // Only connected, error and lost-link states are drawn here; otherwise the built-in "Не
    // подключено" text stays.
    if (c && (c->State == osConnected || c->State == osError || c->State == osLinkLost)) ShowClientState();
    // Recorded so the timer redraws only on a later change.
    RememberShownState();
    // The timer is created once, even if Execute runs again on the same form.
    if (!StateWatch) {
        StateWatch = new QTimer(this);
        StateWatch->setInterval(StateWatchIntervalMs);
        connect(StateWatch, &QTimer::timeout, this, [this] { FollowClientState(); });
    }
    StateWatch->start();
}

void TOPCDialogForm::ShowClientState()
{
    TOPCClientBase *c = Client();
    if (c == nullptr) return;
    switch (c->State) {
    case osConnected:
        // The fields keep the caller's settings: a link kept from others (a project opened
        // meanwhile) is named here, so that "OK" never makes its server the project's.
        if (LinkElsewhere())
            SetStatus(QStringLiteral("Подключено к %1, а не к серверу проекта").arg(EndpointUrlFor(c->Params)), kOrange);
        else
            SetStatus(QStringLiteral("Подключено: ") + c->Params.Server, kGreen);
        SetConnectButton(true);
        SetConnectedUI(true);
        break;
    case osLinkLost:
        // The client still holds its settings and, while acquisition runs, retries them:
        // "Отключить" ends that.
        SetStatus(c->AutoReconnect ? QStringLiteral("Нет связи с сервером, переподключение…")
                                   : QStringLiteral("Нет связи с сервером"),
                  kOrange);
        SetConnectButton(true);
        SetConnectedUI(true);
        break;
    case osError:
        SetStatus(QStringLiteral("Ошибка: ") + c->LastError, kRed);
        SetConnectButton(false);
        SetConnectedUI(false);
        break;
    case osDisconnected:
        SetStatus(QStringLiteral("Отключено"), kGrey);
        SetConnectButton(false);
        SetConnectedUI(false);
        break;
    // A connect in progress leaves the display as it is; the click handler draws the outcome.
    case osConnecting:
        break;
    }
}

void TOPCDialogForm::RememberShownState()
{
    TOPCClientBase *c = Client();
    // -1 never equals a state, so a client showing up later always counts as a change.
    ShownState = c ? int(c->State) : -1;
    ShownRetrying = c && c->AutoReconnect;
}

void TOPCDialogForm::FollowClientState()
{
    TOPCClientBase *c = Client();
    // States are not followed during a connect, which the click handler finishes itself.
    if (c == nullptr || c->State == osConnecting) return;
    // Nothing is redrawn while the state and the retry flag match what was last shown.
    if (int(c->State) == ShownState && c->AutoReconnect == ShownRetrying) return;
    ShowClientState();
    RememberShownState();
}

void TOPCDialogForm::BuildOPCDialogUI()
{
    setWindowTitle(QStringLiteral("Подключение OPC"));
    setSizeGripEnabled(true);
    resize(FitToScreen(parentWidget(), QSize(560, 800)));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = FixedHeightPanel(this, 48);
    header->setAutoFillBackground(true);
    QPalette hp = header->palette();
    hp.setColor(QPalette::Window, QColor(95, 58, 30));
    header->setPalette(hp);
    QLabel *title = PlacedLabel(header, QStringLiteral("Настройка подключения OPC"), 14, 12, 400, 24);
    QFont tf = title->font();
    tf.setBold(true);
    tf.setPointSize(11);
    title->setFont(tf);
    SetTextColor(title, Qt::white);
    layout->addWidget(header);

    // The content keeps fixed 560x694 geometry inside a scroll area, so the dialog can shrink on
    // small screens and scroll vertically.
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(false);
    auto *content = new QWidget;
    content->setFixedSize(560, 694);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    auto *protoGroup = new QGroupBox(QStringLiteral("Протокол"), content);
    protoGroup->setGeometry(10, 10, 540, 85);
    RadioDA = new QRadioButton(QStringLiteral("OPC DA 2.0  (COM / DCOM)"), protoGroup);
    RadioDA->setGeometry(10, 26, 230, 26);
    RadioUA = new QRadioButton(QStringLiteral("OPC UA  (TCP)"), protoGroup);
    RadioUA->setGeometry(260, 26, 230, 26);
    // clicked fires only on user action, so loading the params does not re-run the protocol
    // update.
    connect(RadioDA, &QRadioButton::clicked, this, [this] { UpdateProtocolControls(); });
    connect(RadioUA, &QRadioButton::clicked, this, [this] { UpdateProtocolControls(); });

    auto *connGroup = new QGroupBox(QStringLiteral("Параметры соединения"), content);
    connGroup->setGeometry(10, 86, 540, 238);
    PlacedLabel(connGroup, QStringLiteral("Хост / IP:"), 8, 28, 90, 20);
    HostEdit = new QLineEdit(connGroup);
    HostEdit->setGeometry(140, 25, 240, 24);
    HostEdit->setPlaceholderText(QStringLiteral("localhost"));
    connect(HostEdit, &QLineEdit::editingFinished, this, [this] { HostEditExit(); });
    HostInfoIcon = new TInfoIcon(connGroup, IconPainter);
    HostInfoIcon->setGeometry(388, 28, 18, 18);
    HostInfoIcon->setToolTip(WrapTextToWidth(
        fontMetrics(),
        QStringLiteral("Порт отдельно указывать не обязательно: если ввести в это поле полный адрес вида "
                       "opc.tcp://хост:порт, порт из него попадёт в поле «Порт (UA)»."),
        300));
    PlacedLabel(connGroup, QStringLiteral("Имя / URL:"), 8, 60, 90, 20);
    ServerEdit = new QLineEdit(connGroup);
    ServerEdit->setGeometry(140, 57, 240, 24);
    connect(ServerEdit, &QLineEdit::editingFinished, this, [this] { ServerEditExit(); });
    PlacedLabel(connGroup, QStringLiteral("Порт (UA):"), 8, 94, 90, 20);
    // Port 1..65535, default 4840.
    PortSpin = Spin(connGroup, 140, 91, 1, 65535, 1, 4840);
    PortDefaultLabel = PlacedLabel(connGroup, QStringLiteral("(по умолчанию 4840)"), 260, 94, 180, 20);
    SetTextColor(PortDefaultLabel, kGrey);
    PlacedLabel(connGroup, QStringLiteral("Период опроса:"), 8, 128, 116, 20);
    // Poll period in milliseconds, 100..60000 in steps of 100; the unit combo switches to seconds.
    PollSpin = Spin(connGroup, 140, 125, 100, 60000, 100, 1000);
    PollUnitCombo = new QComboBox(connGroup);
    PollUnitCombo->setGeometry(256, 125, 70, 24);
    PollUnitCombo->addItems({QStringLiteral("мс"), QStringLiteral("сек")});
    PollUnitCombo->setCurrentIndex(0);
    connect(PollUnitCombo, &QComboBox::activated, this, [this] { PollUnitChange(); });
    PlacedLabel(connGroup, QStringLiteral("Таймаут:"), 8, 162, 80, 20);
    TimeoutSpin = Spin(connGroup, 140, 159, 1, 120, 1, 10);
    PlacedLabel(connGroup, QStringLiteral("сек"), 260, 162, 30, 20);
    TimeoutInfoIcon = new TInfoIcon(connGroup, IconPainter);
    TimeoutInfoIcon->setGeometry(388, 162, 18, 18);
    TimeoutInfoIcon->setToolTip(WrapTextToWidth(
        fontMetrics(),
        QStringLiteral("Таймаут сохраняется вместе с параметрами подключения проекта. Клиент OPC UA этой версии "
                       "его не применяет: сколько ждать ответа сервера, решает библиотека OPC UA."),
        300));

    AuthGroup = new QGroupBox(QStringLiteral("Авторизация (OPC UA)"), content);
    AuthGroup->setGeometry(10, 334, 540, 150);
    PlacedLabel(AuthGroup, QStringLiteral("Пользователь:"), 8, 28, 108, 20);
    UserEdit = new QLineEdit(AuthGroup);
    UserEdit->setGeometry(120, 25, 220, 24);
    UserEdit->setPlaceholderText(QStringLiteral("оставьте пустым — анонимно"));
    // Refreshes the plain-login warning on every keystroke in the user field.
    connect(UserEdit, &QLineEdit::textChanged, this, [this] { UpdatePlainLoginWarning(); });
    PlacedLabel(AuthGroup, QStringLiteral("Пароль:"), 8, 64, 108, 20);
    PasswordEdit = new QLineEdit(AuthGroup);
    PasswordEdit->setGeometry(120, 61, 220, 24);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    PasswordEdit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    PlainLoginLabel = PlacedLabel(AuthGroup, kPlainLoginWarning, 8, 94, 522, 48);
    PlainLoginLabel->setWordWrap(true);
    PlainLoginLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetTextColor(PlainLoginLabel, QColor(128, 0, 0));
    // Stays hidden until UpdatePlainLoginWarning decides.
    PlainLoginLabel->hide();

    auto *statusGroup = new QGroupBox(QStringLiteral("Статус"), content);
    statusGroup->setGeometry(10, 494, 540, 200);
    StatusLabel = PlacedLabel(statusGroup, QStringLiteral("Не подключено"), 8, 24, 514, 22);
    QFont sf = StatusLabel->font();
    sf.setBold(true);
    StatusLabel->setFont(sf);
    SetTextColor(StatusLabel, kGrey);
    LogMemo = new QPlainTextEdit(statusGroup);
    LogMemo->setGeometry(8, 52, 522, 100);
    LogMemo->setReadOnly(true);
    LogMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mf(QStringLiteral("Courier New"), 8);
    mf.setStyleHint(QFont::Monospace);
    LogMemo->setFont(mf);
    QPalette mp = LogMemo->palette();
    mp.setColor(QPalette::Base, QColor(244, 244, 244));
    LogMemo->setPalette(mp);

    auto *buttons = FixedHeightPanel(this, 52);
    ConnectButton = new QPushButton(QStringLiteral("Подключить"), buttons);
    ConnectButton->setGeometry(10, 12, 120, 30);
    // Not auto-default, so Enter triggers OK, the only default button.
    ConnectButton->setAutoDefault(false);
    ConnectButton->setFlat(true);
    connect(ConnectButton, &QPushButton::clicked, this, [this] { ConnectButtonClick(); });
    SetConnectButton(false);
    ChooseVariablesButton = new QPushButton(QStringLiteral("Выбрать переменные…"), buttons);
    ChooseVariablesButton->setGeometry(138, 12, 170, 30);
    ChooseVariablesButton->setAutoDefault(false);
    ChooseVariablesButton->setFlat(true);
    ChooseVariablesButton->setStyleSheet(
        QStringLiteral("QPushButton { background-color: rgb(241, 240, 238); color: rgb(44, 44, 42); border: none; }"
                       "QPushButton:disabled { color: rgb(160, 160, 160); }"));
    connect(ChooseVariablesButton, &QPushButton::clicked, this, [this] { ChooseVariablesButtonClick(); });
    OKButton = new QPushButton(QStringLiteral("OK"), buttons);
    OKButton->setGeometry(338, 12, 100, 30);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, [this] { OKClick(); });
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), buttons);
    cancel->setGeometry(446, 12, 100, 30);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Choose Variables starts enabled only for a connected client, Connect for any client.
    TOPCClientBase *c = Client();
    ConnectButton->setEnabled(c != nullptr);
    ChooseVariablesButton->setEnabled(c != nullptr && c->State == osConnected);
}

void TOPCDialogForm::SetStatus(const QString &AText, const QColor &AColor)
{
    StatusLabel->setText(AText);
    SetTextColor(StatusLabel, AColor);
}

void TOPCDialogForm::SetConnectButton(bool AConnected)
{
    // The colour follows the action: disconnect colour while connected, connect colour otherwise.
    ConnectButtonColor = AConnected ? kDisconnectColor : kConnectColor;
    ConnectButton->setText(AConnected ? QStringLiteral("Отключить") : QStringLiteral("Подключить"));
    const QString bg = Rgb(ConnectButtonColor);
    ConnectButton->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; font-weight: bold; "
                                                "border: none; } QPushButton:hover { color: black; }")
                                     .arg(bg));
}

void TOPCDialogForm::LoadParamsToControls(const TOPCConnectionParams &AParams)
{
    {
        // Blocked in their own scope, so setting the radios emits nothing.
        const QSignalBlocker b1(RadioDA), b2(RadioUA);
        RadioDA->setChecked(AParams.Protocol == protoDA);
        RadioUA->setChecked(AParams.Protocol == protoUA);
    }
    const QSignalBlocker b3(HostEdit), b4(ServerEdit), b5(UserEdit), b6(PasswordEdit), b7(PortSpin), b8(PollSpin),
        b9(PollUnitCombo), b10(TimeoutSpin);
    HostEdit->setText(AParams.Host);
    ServerEdit->setText(AParams.Server);
    UserEdit->setText(AParams.User);
    PasswordEdit->setText(AParams.Password);
    PortSpin->setValue(AParams.Port);
    // The unit is reset to milliseconds with its range before the value is set, so a stored 50 ms
    // becomes 100.
    PollUnitCombo->setCurrentIndex(0);
    PollInSeconds = false;
    PollSpin->setRange(100, 60000);
    PollSpin->setSingleStep(100);
    PollSpin->setValue(AParams.PollInterval);
    TimeoutSpin->setValue(AParams.Timeout);
    // Run once at the end because the signals were blocked while the fields were filled.
    UpdateProtocolControls();
}

bool TOPCDialogForm::LinkElsewhere() const
{
    const TOPCClientBase *c = Client();
    if (c == nullptr) return false;
    TOPCConnectionParams shown;
    SaveControlsToParams(shown);
    // True when the client's protocol or endpoint differs from what the fields would save, e.g. a
    // link kept to another host.
    return c->Params.Protocol != shown.Protocol || !SameEndpoint(EndpointUrlFor(c->Params), EndpointUrlFor(shown));
}

void TOPCDialogForm::SaveControlsToParams(TOPCConnectionParams &AParams) const
{
    AParams.Protocol = RadioUA->isChecked() ? protoUA : protoDA;
    // As the project file will hold them: the password's key is made from the same text.
    AParams.Host = CleanTypedText(HostEdit->text());
    AParams.Server = CleanTypedText(ServerEdit->text());
    AParams.User = CleanTypedText(UserEdit->text());
    AParams.Port = PortSpin->value();
    // In seconds mode the value is scaled, so 5 s is stored as 5000 ms.
    AParams.PollInterval = PollInSeconds ? PollSpin->value() * 1000 : PollSpin->value();
    AParams.Timeout = TimeoutSpin->value();
    // The password is taken as typed, without cleaning.
    AParams.Password = PasswordEdit->text();
}

void TOPCDialogForm::UpdateProtocolControls()
{
    const bool ua = RadioUA->isChecked();
    // DA uses none of the port, user or password fields.
    PortSpin->setEnabled(ua);
    AuthGroup->setEnabled(ua);
    UserEdit->setEnabled(ua);
    PasswordEdit->setEnabled(ua);
    PortDefaultLabel->setEnabled(ua);
    ServerEdit->setPlaceholderText(ua ? QStringLiteral("opc.tcp://192.168.0.10:4840")
                                      : QStringLiteral("ProgID, напр.: Matrikon.OPC.Simulation.1"));
    UpdatePlainLoginWarning();
}

bool TOPCDialogForm::PlainLoginWarned() const { return RadioUA->isChecked() && !TrimCtl(UserEdit->text()).isEmpty(); }

void TOPCDialogForm::UpdatePlainLoginWarning()
{
    // The null check covers calls made before the label is built.
    if (PlainLoginLabel) PlainLoginLabel->setVisible(PlainLoginWarned());
}

void TOPCDialogForm::SetConnectedUI(bool AConnected)
{
    RadioDA->setEnabled(!AConnected);
    RadioUA->setEnabled(!AConnected);
    HostEdit->setEnabled(!AConnected);
    ServerEdit->setEnabled(!AConnected);
    // Connected locks the endpoint and login fields; unlocking goes through UpdateProtocolControls
    // so that DA keeps the OPC UA fields disabled.
    if (AConnected) {
        PortSpin->setEnabled(false);
        UserEdit->setEnabled(false);
        PasswordEdit->setEnabled(false);
        AuthGroup->setEnabled(false);
    } else {
        UpdateProtocolControls();
    }
}

void TOPCDialogForm::PollUnitChange()
{
    // Milliseconds are computed with the old unit before PollInSeconds changes.
    const int ms = PollInSeconds ? PollSpin->value() * 1000 : PollSpin->value();
    PollInSeconds = PollUnitCombo->currentIndex() == 1;
    // Blocked so the range and value changes emit nothing.
    const QSignalBlocker block(PollSpin);
    if (PollInSeconds) {
        PollSpin->setRange(1, 60);
        PollSpin->setSingleStep(1);
        // nearbyint rounds halves to the even number (1500 ms and 2500 ms both give 2 s)
        PollSpin->setValue(std::max(1, int(std::nearbyint(ms / 1000.0))));
    } else {
        PollSpin->setRange(100, 60000);
        PollSpin->setSingleStep(100);
        PollSpin->setValue(std::max(100, ms));
    }
}

void TOPCDialogForm::HostEditExit()
{
    const QString text = CleanTypedText(HostEdit->text());
    if (LatinLower(text.left(10)) != QLatin1String("opc.tcp://")) return;
    QString rest = text.mid(10);
    const int slash = rest.indexOf(QLatin1Char('/'));
    if (slash >= 0) rest = rest.left(slash);
    const int colon = rest.indexOf(QLatin1Char(':'));
    // Without a colon only the host is replaced and the port spin keeps its value.
    if (colon < 0) {
        const QString host = TrimCtl(rest);
        if (!host.isEmpty()) HostEdit->setText(host);
        return;
    }
    const QString host = TrimCtl(rest.left(colon));
    int port = -1;
    if (!TryStrToInt(TrimCtl(rest.mid(colon + 1)), port)) port = -1;
    // An empty host or an unreadable or out-of-range port leaves both fields untouched.
    if (host.isEmpty() || port < PortSpin->minimum() || port > PortSpin->maximum()) return;
    HostEdit->setText(host);
    PortSpin->setValue(port);
    LogToMemo(QStringLiteral("Адрес разобран из поля «Хост / IP»: хост=%1, порт=%2.").arg(host, QString::number(port)),
              QStringLiteral("INFO"));
}

void TOPCDialogForm::ServerEditExit()
{
    // The OPC UA client connects where «Хост / IP» says: an endpoint typed here with the host
    // left empty would otherwise reach localhost:4840, not the server typed.
    if (!RadioUA->isChecked() || !CleanTypedText(HostEdit->text()).isEmpty()) return;
    const QString text = CleanTypedText(ServerEdit->text());
    if (LatinLower(text.left(10)) != QLatin1String("opc.tcp://")) return;
    // The URL is copied into the host field and split there; the server field keeps the URL.
    HostEdit->setText(text);
    HostEditExit();
}

void TOPCDialogForm::EnsureClientKind()
{
    TOPCClientBase *old = Client();
    if (old == nullptr) return;
    // The current kind is read from the object's type, not from the stored params.
    const bool isUA = dynamic_cast<TOPCUAClient *>(old) != nullptr;
    if (RadioUA->isChecked() == isUA) return;
    // A connected old client is disconnected before it is freed.
    if (old->State == osConnected) old->Disconnect();
    TOPCClientBase *fresh = RadioUA->isChecked() ? static_cast<TOPCClientBase *>(new TOPCUAClient)
                                                 : static_cast<TOPCClientBase *>(new TOPCDirectClient);
    // The new client keeps the old one's log handler.
    fresh->OnLog = old->OnLog;
    // Timers read the caller's variable while the dialog is open: it must never hold a freed client.
    *ClientVar = fresh;
    delete old;
}

void TOPCDialogForm::ConnectButtonClick()
{
    // A connect waits with the event loop running. The wait keeps the user's input away; a
    // call from code meanwhile must not start a second one either.
    if (Client() == nullptr || ConnectRunning) return;
    // A connected client is only disconnected: the protocol buttons are locked while it is
    // connected (and show the client's protocol, whatever the stored settings say).
    // A client whose link is lost is still bound to its settings: it is disconnected as well.
    const bool holdsLink = Client()->State == osConnected || Client()->State == osLinkLost;
    // The client is swapped only when no link is held, since the protocol radios are locked then
    // anyway.
    if (!holdsLink) EnsureClientKind();
    TOPCClientBase *c = Client();
    if (holdsLink) {
        c->Disconnect();
        SetStatus(QStringLiteral("Отключено"), kGrey);
        LogToMemo(QStringLiteral("Соединение разорвано."), QStringLiteral("INFO"));
        SetConnectButton(false);
        SetConnectedUI(false);
        RememberShownState();
        return;
    }
    // Copies an endpoint typed only into the server field into the host field first.
    ServerEditExit();
    // Starts from the stored params so that settings the dialog has no field for are kept; with no
    // params, defaults.
    TOPCConnectionParams temp = ParamsRef ? *ParamsRef : TOPCConnectionParams();
    SaveControlsToParams(temp);
    // Client messages go to the memo while the dialog is open; ShowOPCDialog restores the caller's
    // handler.
    c->OnLog = [this](const QString &AMessage, const QString &ALevel) { LogToMemo(AMessage, ALevel); };
    if (temp.Protocol == protoUA && !temp.User.isEmpty()) {
        // The client offers no encrypted channel: say so, never the password itself.
        LogToMemo(kPlainLoginLogLine, QStringLiteral("WARNING"));
        if (CallerLog) CallerLog(kPlainLoginLogLine, QStringLiteral("WARNING"));
    }
    bool ok = false;
    QString thrown;
    // Set around the waiting call to block a second connect and Choose Variables.
    ConnectRunning = true;
    // Both catch blocks fall through to the restore, so the cursor is restored on every path.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        ok = c->Connect(temp);
    } catch (const std::exception &e) {
        thrown = QString::fromUtf8(e.what());
    } catch (...) {
        thrown = QStringLiteral("Подключение не удалось.");
    }
    QApplication::restoreOverrideCursor();
    ConnectRunning = false;
    // The client may have been replaced while the connect waited, and the one that waited
    // freed: only the client in the variable is read from here on.
    const bool replaced = Client() != c;
    if (!thrown.isEmpty()) {
        // The error is stored only on a client that was not replaced.
        if (!replaced) c->LastError = thrown;
        LogToMemo(thrown, QStringLiteral("ERROR"));
    }
    if (replaced) {
        ShowClientState();
    } else if (ok) {
        // Same text as ShowClientState draws for a project server.
        SetStatus(QStringLiteral("Подключено: ") + temp.Server, kGreen);
        SetConnectButton(true);
        SetConnectedUI(true);
    } else if (c->State == osConnected || c->State == osLinkLost || (c->State == osDisconnected && c->LastError.isEmpty())) {
        // Connected, or disconnected, by someone else meanwhile: not a failure of this one.
        ShowClientState();
    } else {
        SetStatus(QStringLiteral("Ошибка: ") + c->LastError, kRed);
        // What the user must change on the server or in the fields, in the program's log too.
        if (CallerLog && c->LastError.startsWith(UserNameOnlyEncryptedText()))
            CallerLog(c->LastError, QStringLiteral("ERROR"));
    }
    // Recorded so the timer does not redraw what was just shown.
    RememberShownState();
}

void TOPCDialogForm::OKClick()
{
    // The fields reach the params only on OK; Cancel leaves the params, but not a client swapped
    // or connected meanwhile.
    if (ParamsRef) SaveControlsToParams(*ParamsRef);
    accept();
}

void TOPCDialogForm::ChooseVariablesButtonClick()
{
    // Ignored while a connect is waiting.
    if (OnChooseVariables && !ConnectRunning) OnChooseVariables(this);
}

void TOPCDialogForm::LogToMemo(const QString &AMessage, const QString &ALevel)
{
    // Lines read "[LEVEL] message", e.g. "[INFO] Соединение разорвано.".
    LogMemo->appendPlainText(QStringLiteral("[%1] %2").arg(ALevel, AMessage));
    LogMemo->moveCursor(QTextCursor::End);
    LogMemo->ensureCursorVisible();
}

bool ShowOPCDialog(QWidget *AOwner, TOPCConnectionParams &AParams, TOPCClientBase *&AClient,
                   TNotifyEvent AOnChooseVariables)
{
    // The caller's handler is kept before the dialog redirects it, and is also passed on so
    // warnings reach the program's log.
    TOPCLogEvent remembered;
    if (AClient) remembered = AClient->OnLog;
    bool ok = false;
    {
        // The form lives in its own scope, so it and its timer are destroyed before the handler is
        // restored.
        TOPCDialogForm form(AOwner);
        form.CallerLog = remembered;
        form.Execute(AClient, AParams);
        form.OnChooseVariables = std::move(AOnChooseVariables);
        ok = form.exec() == QDialog::Accepted;
    }
    // Restored on whatever client the variable now holds, which may be a client the dialog
    // created.
    if (AClient) AClient->OnLog = remembered;
    return ok;
}
