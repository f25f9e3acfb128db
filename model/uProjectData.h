#pragma once
// The project: installations, control loops with their settings and OPC bindings, saved
// intervals, the saved selection of polled items and the settings; and its XML file.
#include "model/uAppState.h"
#include "model/uTagVariable.h"
#include "opc/uOPCTypesCommon.h"
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>
#include <vector>

// Error of reading or writing the project file; the message is the reader's or writer's.
class EProjectFileError : public std::runtime_error {
public:
    explicit EProjectFileError(const QString &AMessage)
        : std::runtime_error(AMessage.toStdString()), Message(AMessage) {}
    QString Message;
};

struct TTagOPCBinding {
    QString OpcPV;
    QString OpcSV;
    QString OpcMV;
};

class TTagExtraVar {
public:
    TTagExtraVar(const QString &AName, const QString &AOpcItem) : Name(AName), OpcItem(AOpcItem) {}
    QString Name;
    QString OpcItem;
};

// A new name never holds "|" or "=": the binding lines and the Installation|Tag list are
// split there. An object's name also never holds ".", where its variables' names split.
bool InstallationNameAllowed(const QString &AName);
bool ObjectNameAllowed(const QString &AName);

class TTagConfig {
public:
    explicit TTagConfig(const QString &AName);
    TTagExtraVar *FindExtra(const QString &AName) const;
    TTagExtraVar *SetExtra(const QString &AName, const QString &AOpcItem);

    std::unique_ptr<TTagVariable> Variable;
    TTagOPCBinding Binding;
    std::vector<std::unique_ptr<TTagExtraVar>> Extras;
};

class TInstallation {
public:
    explicit TInstallation(const QString &AName) : Name(AName) {}
    // None when the name is not allowed (ObjectNameAllowed).
    TTagConfig *AddTagConfig(const QString &AName);
    TTagConfig *FindTagConfig(const QString &AName) const;
    void DeleteTagConfig(const QString &AName);

    QString Name;
    std::vector<std::unique_ptr<TTagConfig>> TagConfigs;
};

class TSavedInterval {
public:
    TSavedInterval(const QString &AName, TDateTime AStart, TDateTime AEnd)
        : Name(AName), StartTime(AStart), EndTime(AEnd) {}
    QString Name;
    TDateTime StartTime;
    TDateTime EndTime;
};

class TProjectData {
public:
    void Clear();
    // None when the name is not allowed (InstallationNameAllowed).
    TInstallation *NewInstallation(const QString &AName);
    TInstallation *FindInstallation(const QString &AName) const;
    void DeleteInstallation(const QString &AName);
    // The first tag of that name in installation order, and its installation (or none).
    TTagConfig *LocateTag(const QString &ATagName, TInstallation **AInstallation = nullptr) const;
    TSavedInterval *AddInterval(const QString &AName, TDateTime AStart, TDateTime AEnd);
    void DeleteInterval(int AIndex);

    // Both raise EProjectFileError. A failed load leaves the project as it was.
    void SaveToFile(const QString &AFileName);
    void LoadFromFile(const QString &AFileName);

    std::vector<std::unique_ptr<TInstallation>> Installations;
    std::vector<std::unique_ptr<TSavedInterval>> Intervals;
    QStringList ActiveOPCItems;
    TOPCConnectionParams OPCParams;
    TAppConfig Config;
};

// The process-wide project.
extern TProjectData *CurrentProject;
