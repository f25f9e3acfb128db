#pragma once
// The main window's connection, tag picker and binding dialogs, built for real and driven
// through their code without a modal loop: connect over OPC UA to 127.0.0.1 on Port(), tick the
// items of Loop1 among those the browse found, bind the loop L1's roles to them.
#include "app/desktop.h"
#include "opc/uOPCDialog.h"
#include "opc/uOPCDialogForm.h"
#include "opc/uOPCMappingDialog.h"
#include "opc/uOPCTagPickerDialog.h"
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPair>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QCheckBox>
#include <functional>

// What the binding dialog gets for each role of the loop.
inline const QList<QPair<QString, QString>> kLoopRoleItems = {
    {"ProcPV", "ns=1;s=Loop1.PV"}, {"ProcSV", "ns=1;s=Loop1.SV"}, {"ProcMV", "ns=1;s=Loop1.MV"},
    {"KP", "ns=1;s=Loop1.KP"},     {"KI", "ns=1;s=Loop1.KI"},     {"Mod", "ns=1;s=Loop1.Mod"}};

struct TDrivenDialogs {
    std::function<int()> Port;
    int PollMs = 200;
    // What the dialogs showed or were given, for the checks.
    int ConnectionDialogs = 0;
    QString DialogStatus, DialogLog;
    QStringList Browsed, MappingServerItems;

    void Install(TfMain *AWindow)
    {
        AWindow->Dialogs.OPCConnection = [this](QWidget *AOwner, TOPCConnectionParams &AParams,
                                                TOPCClientBase *&AClient, TNotifyEvent AChoose) {
            ++ConnectionDialogs;
            // As the modal entry does: the caller's log handler is back once the form is gone.
            const TOPCLogEvent callerLog = AClient ? AClient->OnLog : TOPCLogEvent();
            bool accepted = false;
            {
                TOPCDialogForm form(AOwner);
                form.CallerLog = callerLog;
                form.Execute(AClient, AParams);
                form.OnChooseVariables = std::move(AChoose);
                if (form.ConnectButton->text() == "Отключить") form.ConnectButtonClick();
                form.RadioUA->click();
                form.HostEdit->setText("opc.tcp://127.0.0.1:" + QString::number(Port()));
                form.HostEditExit();
                form.PollSpin->setValue(PollMs);
                form.ConnectButtonClick();
                DialogStatus = form.StatusLabel->text();
                DialogLog = form.LogMemo->toPlainText();
                form.OKClick();
                accepted = form.result() == QDialog::Accepted;
            }
            if (AClient) AClient->OnLog = callerLog;
            return accepted;
        };
        AWindow->Dialogs.TagPicker = [this](QWidget *AOwner, const QStringList &AAvailable, QStringList &ASelected) {
            Browsed = AAvailable;
            TTagPickerForm form(AOwner);
            form.Load(AAvailable, ASelected);
            form.UntickVisible();
            form.FilterEdit->setText("Loop1.");
            form.ApplyFilter("Loop1.");
            form.TickVisible();
            ASelected = form.Ticked();
            return true;
        };
        AWindow->Dialogs.Mapping = [this](QWidget *AOwner, const QStringList &AInstTags, const QStringList &ALines,
                                          const QStringList &AServer, TRoleMappingList &AChanges, bool &AAddMissing) {
            MappingServerItems = AServer;
            TMappingForm form(AOwner);
            form.Setup(AInstTags, ALines, AServer);
            for (int i = 0; i < form.Rows.size(); ++i)
                for (const auto &[role, item] : kLoopRoleItems)
                    if (form.Rows[i].Tag == "L1" && form.Rows[i].Role == role) form.SetItemID(i, item);
            form.AddMissingCheck->setChecked(true);
            form.accept();
            form.CollectChanges(&AChanges);
            AAddMissing = form.AddMissingCheck->isChecked();
            return true;
        };
    }
};
