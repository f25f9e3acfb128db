/*
 * Acquisition tests build a TAcqHost, which is a TMainWindowState whose TAcquisitionCallbacks only
 * count calls, keep the log and read the test's tag list. Make must come after the test has set up
 * Cb and InstTags, because it builds the TAcquisition over A, the host itself and Cb. The
 * RebuildTree callback calls into Acq, so it is only valid once Make has run. TGlobalsScope points
 * the process-wide CurrentProject and HistoryDB at its own members for its lifetime, which is also
 * what CheckMappingReady reads.
 */
#pragma once
// A stand-in main window for the acquisition tests: the view and acquisition records, the
// callbacks recorded, the log kept, message boxes answered.
#include "model/uProjectData.h"
#include "opc/uAcquisition.h"
#include "opc/uOPCDialog.h"
#include "store/uDatabase.h"
#include "ui/uPrompt.h"
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <memory>

struct TAcqHost : TMainWindowState {
    TAcquisitionState A;
    QStringList LogLines, LogLevels;
    QVector<TPromptRequest> Prompts;
    // Used only when a prompt offers Yes; a prompt without Yes, such as a plain Ok box, is
    // answered Ok.
    QMessageBox::StandardButton Answer = QMessageBox::Yes;
    // Each counter goes up by one per call of its matching callback in Cb.
    int RefreshValuesCount = 0, RedrawCount = 0, EmptyStateCount = 0, FollowCount = 0, RebuildTreeCount = 0,
        RootCaptionCount = 0, IntervalClearCount = 0;
    QStringList InstTags;
    QPushButton Button;
    QLabel Clock;
    TAcquisitionCallbacks Cb;
    // Null until Make.
    std::unique_ptr<TAcquisition> Acq;

    TAcqHost()
    {
        State.BindFlags(&SeparateCharts, &A.Running);
        // Every prompt is kept in Prompts; the destructor removes the handler so no later prompt
        // reaches a destroyed host.
        SetPromptHandler([this](const TPromptRequest &ARequest) {
            Prompts.append(ARequest);
            TPromptAnswer a;
            a.Button = ARequest.Buttons.testFlag(QMessageBox::Yes) ? Answer : QMessageBox::Ok;
            return a;
        });
        // The window's message boxes, answered by the prompt handler above.
        Cb.ShowMessage = [](const QString &ACaption, const QString &AText, QMessageBox::Icon AIcon) {
            ::ShowMessage(nullptr, ACaption, AText, AIcon);
        };
        Cb.Confirm = [](const QString &ACaption, const QString &AText) {
            return ::AskQuestion(nullptr, ACaption, AText, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        };
        // LogLines and LogLevels grow together, so index i of both describes the same message.
        Cb.LogMessage = [this](const QString &AMsg, const QString &ALevel) {
            LogLines << AMsg;
            LogLevels << ALevel;
        };
        Cb.InstallationTagList = [this] { return InstTags; };
        Cb.RefreshValues = [this] { ++RefreshValuesCount; };
        Cb.RebuildTree = [this] {
            ++RebuildTreeCount;
            // Dereferences Acq, so a rebuild requested before Make would crash.
            Acq->RebuildActiveBindings();
        };
        Cb.RefreshRootCaption = [this] { ++RootCaptionCount; };
        Cb.UpdateEmptyState = [this] { ++EmptyStateCount; };
        Cb.RedrawShownViews = [this] { ++RedrawCount; };
        Cb.FollowNewestStep = [this] { ++FollowCount; };
        Cb.ClearIntervalFromDB = [this] { ++IntervalClearCount; };
        // Ready unless nothing is bound; incomplete when some object lacks PV, SV or MV.
        Cb.CheckMappingReady = [](const QStringList &, const QStringList &ALines, QString &AExplanation) {
            // Cleared first so text from an earlier call never survives.
            AExplanation.clear();
            if (ALines.isEmpty()) {
                AExplanation = "Нет ни одной связи.";
                return false;
            }
            // A missing PV, SV or MV does not make the check fail; it returns true with an
            // explanation. When several objects lack a binding, the explanation names only the
            // last one in project order.
            if (CurrentProject)
                for (const auto &i : CurrentProject->Installations)
                    for (const auto &t : i->TagConfigs)
                        if (t->Binding.OpcPV.isEmpty() || t->Binding.OpcSV.isEmpty() || t->Binding.OpcMV.isEmpty())
                            AExplanation = "Не хватает связей: " + t->Variable->name();
            return true;
        };
    }
    ~TAcqHost() { SetPromptHandler(nullptr); }

    void Make()
    {
        Acq = std::make_unique<TAcquisition>(A, *this, Cb, nullptr, &Button, &Clock);
        Acq->InstallClientHandlers();
    }
    int CountLog(const QString &AText) const
    {
        // Counts lines, not occurrences: a line containing AText twice adds one.
        int n = 0;
        for (const QString &l : LogLines)
            if (l.contains(AText)) ++n;
        return n;
    }
    const TLoadedSeries *Find(const QString &AName) const
    {
        // IndexOf gives a negative index for an unknown name, which yields nullptr; the index is
        // used directly into Series.
        const int i = A.SeriesIndex.IndexOf(AName);
        return i >= 0 ? &Series[i] : nullptr;
    }
};

// Puts a fresh project and a history store in a temporary directory in place of the
// process-wide ones, and gives them back at the end.
struct TGlobalsScope {
    TProjectData Project;
    TVrelDatabase DB;
    QTemporaryDir Dir;
    TProjectData *OldProject;
    TVrelDatabase *OldDB;
    // The old globals are saved before the constructor body replaces them, so the destructor can
    // put them back.
    TGlobalsScope() : OldProject(CurrentProject), OldDB(HistoryDB)
    {
        CurrentProject = &Project;
        HistoryDB = &DB;
    }
    ~TGlobalsScope()
    {
        // The store is closed before HistoryDB goes back to the old pointer.
        DB.Close();
        CurrentProject = OldProject;
        HistoryDB = OldDB;
        ReplaceOPCClient(nullptr);
    }
    // The file lies inside Dir and goes away with it.
    QString DbPath() const { return Dir.filePath("history.db"); }
    void OpenDB() { DB.Open(DbPath()); }
    TTagConfig *AddLoop(const QString &AInst, const QString &ATag, const QString &APV, const QString &ASV,
                        const QString &AMV)
    {
        // Finds or creates the installation, so several loops with the same installation name
        // share one installation.
        TInstallation *i = Project.FindInstallation(AInst);
        if (!i) i = Project.NewInstallation(AInst);
        TTagConfig *t = i->AddTagConfig(ATag);
        t->Binding.OpcPV = APV;
        t->Binding.OpcSV = ASV;
        t->Binding.OpcMV = AMV;
        return t;
    }
};
