#pragma once
// A main window built in a temporary copy of the executable's directory, with the prompts
// answered by the test and a loop's samples put into memory on demand.
#include "app/desktop.h"
#include "model/uProjectData.h"
#include "model/uTextUtils.h"
#include "ui/uPrompt.h"
#include <QDir>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include "tests/sqlite_count.h"
#include <memory>

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(true);
        ASSERT_TRUE(TempDir.isValid());
        Dir = QDir(TempDir.path());
        CurrentProject->Clear();
        ForgetFileDialogFolders();
        SetPromptHandler([this](const TPromptRequest &ARequest) {
            Prompts.append(ARequest);
            TPromptAnswer a;
            a.Button = NextAnswer;
            a.FileName = NextFileName;
            return a;
        });
    }
    void TearDown() override
    {
        Window.reset();
        SetPromptHandler(nullptr);
        CurrentProject->Clear();
    }

    void Create() { Window = std::make_unique<TfMain>(TempDir.path()); }
    QString LogText() const { return Window->memLog->toPlainText(); }

    // PV, SV and MV of one loop, one sample a second, a setpoint step half way.
    void AddLoop(const QString &AName, int ACount)
    {
        QVector<TDateTime> t;
        QVector<double> pv, sv, mv;
        const TDateTime t0 = EncodeDateTime(2026, 12, 1, 10);
        for (int i = 0; i < ACount; ++i) {
            t << t0 + i / 86400.0;
            const double s = i < ACount / 2 ? 50 : 60;
            sv << s;
            pv << s - 10 * std::exp(-(i % (ACount / 2 + 1)) / 10.0) + 0.1 * std::sin(i);
            mv << 30 + 0.2 * i;
        }
        Window->View.AddSeries(AName + ".PV", t, pv);
        Window->View.AddSeries(AName + ".SV", t, sv);
        Window->View.AddSeries(AName + ".MV", t, mv);
        Window->View.SelectedVars << AName + ".PV" << AName + ".SV" << AName + ".MV";
    }

    QTemporaryDir TempDir;
    QDir Dir;
    std::unique_ptr<TfMain> Window;
    QVector<TPromptRequest> Prompts;
    QMessageBox::StandardButton NextAnswer = QMessageBox::Yes;
    QString NextFileName;
};
