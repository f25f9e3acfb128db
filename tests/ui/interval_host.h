/*
 * Builds a bare window holding the interval bar's widgets at fixed positions, collects them in
 * Bar, and creates a TIntervalController over the inherited view state. Every callback the
 * controller receives appends a name or a message to Calls, Info, Warnings or Errors, so a test
 * can check which actions were requested and in what order. The load callback also keeps the
 * requested range in LoadFrom and LoadTo and then forwards it to OnLoad when a test has set one.
 * MakeController can be called again to replace the controller with a fresh one over the same
 * widgets.
 */
#pragma once
// A stand-in main window for the interval controller: the interval bar's widgets, the view
// state, and callbacks that record what the controller asked for.
#include "model/uMainWindowState.h"
#include "ui/uIntervalController.h"
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QToolButton>
#include <QWidget>
#include <memory>

struct TIntervalHost : TMainWindowState {
    TIntervalHost()
    {
        Window.resize(1100, 140);
        // Each edit is placed at 10 plus AX. This gives x = 10, 128 and 246 for the start, end and
        // name edits, each 110 px wide.
        auto edit = [this](int AX) {
            auto *e = new QLineEdit(&Window);
            e->setGeometry(10 + AX, 27, 110, 24);
            return e;
        };
        Bar.StartEdit = edit(0);
        Bar.EndEdit = edit(118);
        Bar.NameEdit = edit(236);
        auto *star = new QToolButton(&Window);
        star->setText(QStringLiteral("★"));
        star->setGeometry(364, 25, 42, 28);
        Bar.SaveButton = star;
        Bar.IntervalCheck = new QCheckBox(QStringLiteral("вкл."), &Window);
        Bar.IntervalCheck->setGeometry(626, 21, 60, 16);
        Bar.CaptionLabel = new QLabel(&Window);
        Bar.CaptionLabel->setGeometry(398, 88, 620, 20);
        Bar.AutoSVCheck = new QCheckBox(QStringLiteral("Автоматически по SV"), &Window);
        Bar.AutoSVCheck->setGeometry(718, 5, 160, 16);
        auto *prev = new QToolButton(&Window);
        prev->setText(QStringLiteral("←"));
        prev->setGeometry(718, 31, 40, 24);
        Bar.PrevButton = prev;
        auto *next = new QToolButton(&Window);
        next->setText(QStringLiteral("→"));
        next->setGeometry(762, 31, 40, 24);
        Bar.NextButton = next;
        Bar.StepsLabel = new QLabel(QStringLiteral("скачки не найдены"), &Window);
        Bar.StepsLabel->setGeometry(810, 35, 246, 20);
        MakeController();
    }

    void MakeController()
    {
        // The controller gets the addresses of State, StepWindowOn, StepWindowLead and
        // IntervalFromDB, so a test changes what it sees by assigning to the host's fields.
        Ctrl = std::make_unique<TIntervalController>(
            &Window, &State, Bar, &StepWindowOn, &StepWindowLead, &IntervalFromDB,
            [this](const QString &A) { Info << A; }, [this](const QString &A) { Warnings << A; },
            [this](const QString &A) { Errors << A; }, [this] { Calls << QStringLiteral("Refresh"); },
            [this] { Calls << QStringLiteral("MarkDirty"); },
            [this](TDateTime AFrom, TDateTime ATo) {
                Calls << QStringLiteral("LoadInterval");
                LoadFrom = AFrom;
                LoadTo = ATo;
                // The range is recorded before OnLoad runs, so LoadFrom and LoadTo are already set
                // when a test's handler looks at them.
                if (OnLoad) OnLoad(AFrom, ATo);
            },
            [this] { Calls << QStringLiteral("LoadHistory"); },
            [this] { Calls << QStringLiteral("BeginBusy"); }, [this] { Calls << QStringLiteral("EndBusy"); });
        Ctrl->InstallHandlers();
        Ctrl->IntervalCaption();
    }

    QWidget Window;
    TIntervalBarControls Bar;
    bool IntervalFromDB = false;
    QStringList Calls, Info, Warnings, Errors;
    TDateTime LoadFrom = 0, LoadTo = 0;
    std::function<void(TDateTime, TDateTime)> OnLoad;
    // Declared last, so it is destroyed first, while Window's widgets and Bar still exist.
    std::unique_ptr<TIntervalController> Ctrl;
};
