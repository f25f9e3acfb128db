/*
 * Converts the project's OPC bindings between the object model, binding lines, an item-id index
 * used while polling, and item-id lists typed by hand or read from a tags file. ForEachBinding
 * walks installations and objects in project order, visiting ProcPV, ProcSV, ProcMV and then each
 * extra variable. CollectBindingLines, CollectBoundItemIDs and BuildActiveBindings all run on that
 * walk, so their orders match. ParseBindingLine splits what BindingLine joins, and
 * ApplyBindingChanges writes dialog rows back into the project.
 */
#include "opc/uOPCBindings.h"
#include "model/uProjectData.h"
#include "model/uTagRoles.h"
#include "model/uTextUtils.h"
#include <QRegularExpression>

QString BindingLine(const QString &AInstallation, const QString &ATag, const QString &ARole,
                    const QString &AItemID)
{
    // The role goes through RoleKey so every line carries the canonical key; the item id is
    // appended as stored, untrimmed. For example, installation L, object T and item id ns=2;s=X
    // give "L|T|<role key>=ns=2;s=X".
    return AInstallation + QLatin1Char('|') + ATag + QLatin1Char('|') + RoleKey(ARole) +
           QLatin1Char('=') + AItemID;
}

void AddBindingLine(QStringList &AList, const QString &AInstallation, const QString &ATag,
                    const QString &ARole, const QString &AItemID)
{
    // An item id of only blanks or control characters counts as unbound and gives no line,
    // although a kept line holds the untrimmed text.
    if (TrimCtl(AItemID).isEmpty()) return;
    AList.append(BindingLine(AInstallation, ATag, ARole, AItemID));
}

bool ParseBindingLine(const QString &ALine, TBindingLineParts &AParts)
{
    // Reset first so a false return leaves every part empty rather than holding values from an
    // earlier call.
    AParts = TBindingLineParts();
    const qsizetype bar1 = ALine.indexOf(QLatin1Char('|'));
    if (bar1 < 0) return false;
    const qsizetype bar2 = ALine.indexOf(QLatin1Char('|'), bar1 + 1);
    if (bar2 < 0) return false;
    // The "=" is searched for only after the second bar. Example: "A|B|ProcPV=ns=2;s=X" gives
    // bar1=1, bar2=3 and eq=10, so the parts are "A", "B", "ProcPV" and "ns=2;s=X".
    const qsizetype eq = ALine.indexOf(QLatin1Char('='), bar2 + 1);
    if (eq < 0) return false;
    AParts.Installation = ALine.left(bar1);
    AParts.Tag = ALine.mid(bar1 + 1, bar2 - bar1 - 1);
    AParts.Role = ALine.mid(bar2 + 1, eq - bar2 - 1);
    AParts.ItemID = ALine.mid(eq + 1);
    return true;
}

namespace {

// Calls AVisit (installation, tag, role key or variable name, item id, active role) for every
// binding of the project in project order.
template <class F> void ForEachBinding(const TProjectData *AProject, F AVisit)
{
    // A null project visits nothing, so the collectors below return their cleared lists.
    if (!AProject) return;
    for (const auto &inst : AProject->Installations)
        for (const auto &tag : inst->TagConfigs) {
            // For extras the role key and the active role are both the extra's own name.
            const QString name = tag->Variable->name();
            AVisit(*inst, name, QStringLiteral("ProcPV"), tag->Binding.OpcPV, QStringLiteral("PV"));
            AVisit(*inst, name, QStringLiteral("ProcSV"), tag->Binding.OpcSV, QStringLiteral("SV"));
            AVisit(*inst, name, QStringLiteral("ProcMV"), tag->Binding.OpcMV, QStringLiteral("MV"));
            for (const auto &extra : tag->Extras) AVisit(*inst, name, extra->Name, extra->OpcItem, extra->Name);
        }
}

} // namespace

void CollectBindingLines(const TProjectData *AProject, QStringList &AList)
{
    // Cleared first so the list holds only this project's lines.
    AList.clear();
    ForEachBinding(AProject, [&](const TInstallation &AInst, const QString &ATag, const QString &ARole,
                                 const QString &AItem, const QString &) {
        // Empty item ids are dropped inside AddBindingLine.
        AddBindingLine(AList, AInst.Name, ATag, ARole, AItem);
    });
}

void CollectBoundItemIDs(const TProjectData *AProject, QStringList &AList)
{
    AList.clear();
    ForEachBinding(AProject, [&](const TInstallation &, const QString &, const QString &, const QString &AItem,
                                 const QString &) {
        const QString id = TrimCtl(AItem);
        if (!id.isEmpty()) AList.append(id);
    });
}

void AddActiveBinding(TActiveBindingList &AList, const QString &AItemID, const QString &AVarName)
{
    const QString id = TrimCtl(AItemID);
    if (id.isEmpty()) return;
    // The index key is Latin-lowered, so "NS=2;S=X" and "ns=2;s=x" land on one entry.
    const QString key = LatinLower(id);
    const auto found = AList.Index.constFind(key);
    // Cascade example: M.MV bound first and then S.SV to the same id leave VarName "S.SV" and
    // VarNames [M.MV, S.SV], with the entry kept at its first position.
    if (found != AList.Index.cend()) {
        TActiveBinding &b = AList.Items[*found];
        b.VarName = AVarName;
        if (!b.VarNames.contains(AVarName)) b.VarNames.append(AVarName);
        return;
    }
    // The index is stored before the append, so it equals the position the new entry takes.
    AList.Index.insert(key, AList.Items.size());
    AList.Items.append(TActiveBinding{id, AVarName, {AVarName}});
}

void BuildActiveBindings(const TProjectData *AProject, TActiveBindingList &AList)
{
    AList.clear();
    ForEachBinding(AProject, [&](const TInstallation &, const QString &ATag, const QString &, const QString &AItem,
                                 const QString &AActiveRole) {
        // The variable is object plus "." plus the active role, e.g. TIC1 bound on ProcPV gives
        // "TIC1.PV".
        AddActiveBinding(AList, AItem, ATag + QLatin1Char('.') + AActiveRole);
    });
}

QString ItemIDToVarName(const TActiveBindingList &AList, const QString &AItemID)
{
    // The lookup key is built as AddActiveBinding builds it (trimmed, then Latin-lowered), or ids
    // would not match.
    const auto found = AList.Index.constFind(LatinLower(TrimCtl(AItemID)));
    return found == AList.Index.cend() ? QString() : AList.Items[*found].VarName;
}

const QStringList &ItemIDToVarNames(const TActiveBindingList &AList, const QString &AItemID)
{
    // The static empty list lets a miss return a reference; a reference to an entry's list points
    // into AList's vector.
    static const QStringList none;
    const auto found = AList.Index.constFind(LatinLower(TrimCtl(AItemID)));
    return found == AList.Index.cend() ? none : AList.Items[*found].VarNames;
}

QStringList ActiveItemIDs(const TActiveBindingList &AList)
{
    QStringList result;
    result.reserve(AList.size());
    for (const TActiveBinding &b : AList) result.append(b.ItemID);
    return result;
}

QStringList SplitManualItemIDs(const QString &AText)
{
    // Matches a piece that so far is only "ns=<digits>", with optional blanks, in any case.
    static const QRegularExpression nsPrefix(QStringLiteral("^\\s*ns\\s*=\\s*\\d+\\s*$"),
                                             QRegularExpression::CaseInsensitiveOption);
    QStringList result;
    QString piece;
    auto flush = [&]() {
        const QString id = TrimCtl(piece);
        if (!id.isEmpty()) result.append(id);
        piece.clear();
    };
    // Trace of "ns=2;s=A;B": at the first ";" the piece "ns=2" matches and keeps the ";", and at
    // the second ";" "ns=2;s=A" does not match and is flushed, so the result is ["ns=2;s=A", "B"].
    for (const QChar c : AText) {
        if (c == QLatin1Char(',') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            flush();
        } else if (c == QLatin1Char(';')) {
            if (nsPrefix.match(piece).hasMatch()) piece.append(c);
            else flush();
        } else {
            piece.append(c);
        }
    }
    // Flushes the text after the last separator.
    flush();
    return result;
}

QStringList OpcTagsFileLines(const QByteArray &AData)
{
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    // "\r\n" comes first in the alternation, so a CRLF ending splits once and leaves no empty
    // line.
    QStringList lines = QString::fromUtf8(AData).split(lineEnd);
    // Files saved with a byte order mark and joined carry one at the start of a later line too.
    for (QString &line : lines)
        if (line.startsWith(QChar(0xFEFF))) line.remove(0, 1);
    return lines;
}

namespace {

// The line without what stands before its text: blanks, control characters and byte order
// marks in any mix (a mark after a blank stays when files are joined by a tool), then trimmed.
QString LineText(const QString &ALine)
{
    qsizetype from = 0;
    while (from < ALine.size() && (ALine[from].unicode() <= 32 || ALine[from] == QChar(0xFEFF))) ++from;
    return TrimCtl(ALine.mid(from));
}

} // namespace

void CleanOpcTagsLines(QStringList &ALines)
{
    // Walking backwards keeps removeAt from shifting lines not yet visited.
    for (qsizetype i = ALines.size() - 1; i >= 0; --i) {
        const QString line = LineText(ALines[i]);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) ALines.removeAt(i);
        else ALines[i] = line;
    }
}

void ApplyBindingChanges(TProjectData *AProject, const TBindingChangeList &AChanges, bool AAddMissing,
                         int &AChanged, int &ASkipped)
{
    AChanged = 0;
    ASkipped = 0;
    if (!AProject) return;
    for (const TBindingChange &ch : AChanges) {
        // A row whose installation or object is not found is dropped and counted in neither total.
        TInstallation *inst = AProject->FindInstallation(ch.Installation);
        TTagConfig *tag = inst ? inst->FindTagConfig(ch.Tag) : nullptr;
        if (!tag) continue;
        const QString key = RoleKey(ch.Role);
        const int role = FindRole(key);
        // Roles 0, 1 and 2 are the OpcPV, OpcSV and OpcMV slots, written even with an empty id,
        // which unbinds them.
        if (role >= 0 && role <= 2) {
            QString &slot = role == 0 ? tag->Binding.OpcPV : role == 1 ? tag->Binding.OpcSV : tag->Binding.OpcMV;
            slot = ch.ItemID;
            ++AChanged;
        } else if (TrimCtl(ch.ItemID).isEmpty()) {
            for (auto it = tag->Extras.begin(); it != tag->Extras.end(); ++it)
                if (SameTextLatin((*it)->Name, key)) {
                    tag->Extras.erase(it);
                    break;
                }
            ++AChanged;
        } else if (tag->FindExtra(key) || AAddMissing) {
            tag->SetExtra(key, ch.ItemID);
            ++AChanged;
        } else {
            ++ASkipped;
        }
    }
}
