#pragma once
// The project's OPC bindings in the two forms the acquisition works on: binding lines
// ("installation|object|role=item id") for the binding dialog, and active bindings, which map
// an incoming item id to the variable ("Object.Role") it feeds.
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

class TProjectData;

// Item ids hold "=" themselves ("ns=2;s=L.PV"), so an active binding keeps the item id and the
// variable apart instead of joining them into one "id=variable" text.
struct TActiveBinding {
    QString ItemID;        // trimmed
    QString VarName;       // object, ".", role: of the binding met last
    QStringList VarNames;  // every variable bound to the item id, in project order (a cascade
                           // feeds the master's MV and the slave's SV from one node)
};

// The active bindings in order, with an index by the Latin-lowered item id: every value of
// every poll is looked up here. Filled only through AddActiveBinding, so each id is held once.
class TActiveBindingList {
public:
    qsizetype size() const { return Items.size(); }
    bool isEmpty() const { return Items.isEmpty(); }
    void clear()
    {
        Items.clear();
        Index.clear();
    }
    const TActiveBinding &operator[](qsizetype AIndex) const { return Items[AIndex]; }
    QVector<TActiveBinding>::const_iterator begin() const { return Items.cbegin(); }
    QVector<TActiveBinding>::const_iterator end() const { return Items.cend(); }

private:
    friend void AddActiveBinding(TActiveBindingList &, const QString &, const QString &);
    friend QString ItemIDToVarName(const TActiveBindingList &, const QString &);
    friend const QStringList &ItemIDToVarNames(const TActiveBindingList &, const QString &);
    QVector<TActiveBinding> Items;
    QHash<QString, qsizetype> Index;   // LatinLower(ItemID) -> entry of Items
};

// "%s|%s|%s=%s": installation, object, canonical role key, item id as stored.
QString BindingLine(const QString &AInstallation, const QString &ATag, const QString &ARole,
                    const QString &AItemID);
// Adds the line only when the item id is not empty after trimming.
void AddBindingLine(QStringList &AList, const QString &AInstallation, const QString &ATag,
                    const QString &ARole, const QString &AItemID);

struct TBindingLineParts {
    QString Installation;
    QString Tag;
    QString Role;
    QString ItemID;
};
// Installation, object and role hold neither "|" nor "=" (the model refuses such names), so the
// line splits at its first two "|" and then at the first "="; the item id keeps every "|" and
// "=" of its own.
bool ParseBindingLine(const QString &ALine, TBindingLineParts &AParts);

// Every binding of the project: installations, objects, per object ProcPV, ProcSV, ProcMV,
// then its extra variables, all in order. A null project gives an empty list.
void CollectBindingLines(const TProjectData *AProject, QStringList &AList);
// The bound item ids in the same order, trimmed, empty ones left out, duplicates kept.
void CollectBoundItemIDs(const TProjectData *AProject, QStringList &AList);

// One entry per item id (Latin letters compared without case); a later binding of the same
// item id replaces the variable of the earlier entry, which keeps its place, and is added to
// its VarNames.
void AddActiveBinding(TActiveBindingList &AList, const QString &AItemID, const QString &AVarName);
void BuildActiveBindings(const TProjectData *AProject, TActiveBindingList &AList);
// The variable of the entry whose item id equals the trimmed AItemID (Latin letters a-z without
// case): that of the binding met last, as AddActiveBinding keeps it; empty when none.
QString ItemIDToVarName(const TActiveBindingList &AList, const QString &AItemID);
// Every variable bound to the trimmed AItemID (same comparison), empty when none.
const QStringList &ItemIDToVarNames(const TActiveBindingList &AList, const QString &AItemID);
QStringList ActiveItemIDs(const TActiveBindingList &AList);

// Item ids typed by hand: one per line, or separated by "," or ";". A ";" right after
// "ns=<number>" belongs to the node id ("ns=2;s=X" stays whole).
QStringList SplitManualItemIDs(const QString &AText);
// The lines of "opctags.txt" as a file holds them: UTF-8, a byte order mark dropped wherever
// it starts a line (files joined from several), lines ended by LF, CRLF or a lone CR (files
// saved by Windows and old Mac editors).
QStringList OpcTagsFileLines(const QByteArray &AData);
// The lines of "opctags.txt" reduced to item ids: every blank, control character and byte
// order mark before the text dropped, trimmed, empty and "#" lines removed.
void CleanOpcTagsLines(QStringList &ALines);

// One changed row of the binding dialog.
struct TBindingChange {
    QString Installation;
    QString Tag;
    QString Role;
    QString ItemID;
};
using TBindingChangeList = QVector<TBindingChange>;

// Writes the changes into the project; AChanged and ASkipped count what was applied and what
// was left out because the object lacks that extra variable and AAddMissing is off.
void ApplyBindingChanges(TProjectData *AProject, const TBindingChangeList &AChanges, bool AAddMissing,
                         int &AChanged, int &ASkipped);
