/*
 * Holds the process-wide project: installations that own tag configurations, saved intervals, the
 * list of active OPC items, and the connection and application settings. Every object sits behind
 * a unique_ptr, so a returned raw pointer stays valid until that object is deleted or a load
 * replaces the lists. Name lookups compare with SameTextLatin and return the first match, while
 * deletion removes the last match. Saving builds the whole XML in memory, puts a non-empty user's
 * password in the secret store, then replaces the file through QSaveFile. Loading checks nesting
 * depth first, parses into a fresh project, and moves the result into this one only at the end.
 */
#include "model/uProjectData.h"
#include "model/uDiskSync.h"
#include "model/uSecretStore.h"
#include "model/uTextUtils.h"

#include <QDomDocument>
#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>

// Set and cleared only by g_projectLifetime below, so it is null before that object is constructed
// and after it is destroyed.
TProjectData *CurrentProject = nullptr;

namespace {
// Created before the main window and freed at exit, like the history store.
struct ProjectLifetime {
    TProjectData project;
    // Publishing the address here, during static initialisation, means code run from main can use
    // CurrentProject. The destructor resets it so it never points at a destroyed project.
    ProjectLifetime() { CurrentProject = &project; }
    ~ProjectLifetime() { CurrentProject = nullptr; }
} g_projectLifetime;

// Scans from the back and erases only the last element the predicate accepts, which frees it
// through its unique_ptr. On an empty list, i-- > 0 is false at once, so the unsigned index is
// never used after wrapping. With three elements it checks indices 2, 1, 0.
template <class T, class Pred>
void DeleteLastMatch(std::vector<std::unique_ptr<T>> &AList, Pred APred)
{
    for (auto i = AList.size(); i-- > 0;)
        if (APred(*AList[i])) {
            AList.erase(AList.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}
} // namespace

// ---- model ----

bool InstallationNameAllowed(const QString &AName)
{
    // For example, "Boiler=1" and "A|B" are refused, while "Unit.2" passes here.
    return !AName.contains(QLatin1Char('|')) && !AName.contains(QLatin1Char('='));
}

// Adds the '.' rule, so "Unit.2" is allowed as an installation name but refused as a tag name.
bool ObjectNameAllowed(const QString &AName)
{
    return InstallationNameAllowed(AName) && !AName.contains(QLatin1Char('.'));
}

// Variable is created before the body runs, so it is never null for a constructed tag. The name
// lives in the variable, not in a field of this class.
TTagConfig::TTagConfig(const QString &AName) : Variable(std::make_unique<TTagVariable>())
{
    Variable->SetName(AName);
}

TTagExtraVar *TTagConfig::FindExtra(const QString &AName) const
{
    for (const auto &e : Extras)
        if (SameTextLatin(e->Name, AName)) return e.get();
    return nullptr;
}

// A case-insensitive match updates only OpcItem and keeps the stored spelling of Name. This method
// therefore never adds a second extra with the same name.
TTagExtraVar *TTagConfig::SetExtra(const QString &AName, const QString &AOpcItem)
{
    if (TTagExtraVar *e = FindExtra(AName)) {
        e->OpcItem = AOpcItem;
        return e;
    }
    Extras.push_back(std::make_unique<TTagExtraVar>(AName, AOpcItem));
    return Extras.back().get();
}

// Duplicates are not checked. With two tags of one name, FindTagConfig returns the first one, but
// DeleteTagConfig removes the second.
TTagConfig *TInstallation::AddTagConfig(const QString &AName)
{
    if (!ObjectNameAllowed(AName)) return nullptr;
    TagConfigs.push_back(std::make_unique<TTagConfig>(AName));
    return TagConfigs.back().get();
}

TTagConfig *TInstallation::FindTagConfig(const QString &AName) const
{
    for (const auto &t : TagConfigs)
        if (SameTextLatin(t->Variable->name(), AName)) return t.get();
    return nullptr;
}

void TInstallation::DeleteTagConfig(const QString &AName)
{
    DeleteLastMatch(TagConfigs, [&](const TTagConfig &t) { return SameTextLatin(t.Variable->name(), AName); });
}

// Only the three lists are emptied; OPCParams and Config keep their values.
void TProjectData::Clear()
{
    Installations.clear();
    Intervals.clear();
    ActiveOPCItems.clear();
}

// Duplicate names are accepted, and names containing '.' are allowed here.
TInstallation *TProjectData::NewInstallation(const QString &AName)
{
    if (!InstallationNameAllowed(AName)) return nullptr;
    Installations.push_back(std::make_unique<TInstallation>(AName));
    return Installations.back().get();
}

TInstallation *TProjectData::FindInstallation(const QString &AName) const
{
    for (const auto &i : Installations)
        if (SameTextLatin(i->Name, AName)) return i.get();
    return nullptr;
}

void TProjectData::DeleteInstallation(const QString &AName)
{
    DeleteLastMatch(Installations, [&](const TInstallation &i) { return SameTextLatin(i.Name, AName); });
}

// The out parameter is written on both paths, so a caller never reads a stale installation after a
// miss.
TTagConfig *TProjectData::LocateTag(const QString &ATagName, TInstallation **AInstallation) const
{
    for (const auto &i : Installations)
        if (TTagConfig *t = i->FindTagConfig(ATagName)) {
            if (AInstallation) *AInstallation = i.get();
            return t;
        }
    if (AInstallation) *AInstallation = nullptr;
    return nullptr;
}

// Start and end are stored as given; nothing checks that start comes before end.
TSavedInterval *TProjectData::AddInterval(const QString &AName, TDateTime AStart, TDateTime AEnd)
{
    Intervals.push_back(std::make_unique<TSavedInterval>(AName, AStart, AEnd));
    return Intervals.back().get();
}

// An index out of range is ignored. Otherwise the intervals after it move down by one index.
void TProjectData::DeleteInterval(int AIndex)
{
    if (AIndex < 0 || AIndex >= static_cast<int>(Intervals.size())) return;
    Intervals.erase(Intervals.begin() + AIndex);
}

// ---- file ----

namespace {
// Attributes are written in ascending order of their names by character code.
class TElementWriter {
public:
    // A text XML cannot hold (a control character pasted into a comment) would fail the save.
    void Set(const QString &AName, const QString &AValue) { fAttrs.emplace_back(AName, DropControlChars(AValue)); }
    void SetFloat(const QString &AName, double AValue) { Set(AName, FloatToStrDot(AValue)); }
    void SetInt(const QString &AName, int AValue) { Set(AName, QString::number(AValue)); }
    // Reading accepts "True" in any letter case, so these two spellings round-trip.
    void SetBool(const QString &AName, bool AValue) { Set(AName, AValue ? "True" : "False"); }
    void Start(QXmlStreamWriter &W, const QString &AElement)
    {
        W.writeStartElement(AElement);
        // Sorting at Start makes the attribute order independent of the order of the Set calls.
        // The same project therefore always writes the same text.
        std::sort(fAttrs.begin(), fAttrs.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &[n, v] : fAttrs) W.writeAttribute(n, v);
        // Start opens the element but does not close it, so the caller must call writeEndElement.
        // Clearing lets the writer be reused for the next element.
        fAttrs.clear();
    }
private:
    std::vector<std::pair<QString, QString>> fAttrs;
};

// Missing or empty attributes give the default.
QString GetAttr(const QDomElement &E, const QString &AName, const QString &ADefault)
{
    // An attribute that is present but empty counts as missing, so name="" reads back as the
    // default name.
    const QString v = E.attribute(AName);
    return v.isEmpty() ? ADefault : v;
}
double GetFloat(const QDomElement &E, const QString &AName, double ADefault)
{
    return StrToFloatDotDef(E.attribute(AName), ADefault);
}
int GetInt(const QDomElement &E, const QString &AName, int ADefault)
{
    return StrToIntDef(E.attribute(AName), ADefault);
}
bool GetBool(const QDomElement &E, const QString &AName, bool ADefault)
{
    // Empty means missing. Any other text except "true" in some letter case reads as false; for
    // example, "1" gives false.
    const QString v = E.attribute(AName);
    if (v.isEmpty()) return ADefault;
    return SameTextLatin(v, "True");
}

void WriteCheck(QXmlStreamWriter &W, TTagRole ARole, const TVarCheck &C)
{
    TElementWriter e;
    e.Set("role", TagRoleText(ARole));
    e.SetBool("useValid", C.usevalid);
    e.SetBool("useLimit", C.uselimit);
    e.SetBool("useFreze", C.usefreze);
    e.SetBool("useAccel", C.useaccel);
    e.SetFloat("validH", C.validh);
    e.SetFloat("validL", C.validl);
    e.SetFloat("limitMax", C.limitmax);
    e.SetFloat("limitMin", C.limitmin);
    e.SetFloat("timeLimit", C.timelimit);
    e.SetFloat("minDev", C.mindev);
    e.SetFloat("timerMinDev", C.timermindev);
    e.SetFloat("maxDev", C.maxdev);
    e.SetBool("varEssential", C.varessential);
    // Written as a number; ReadCheck maps numbers outside wdIgnore..wdShedPID back to wdIgnore.
    e.SetInt("wdAction", static_cast<int>(C.wdaction));
    e.Start(W, "Check");
    W.writeEndElement();
}

void WriteTag(QXmlStreamWriter &W, const TTagConfig &T)
{
    const TTagVariable &v = *T.Variable;
    TElementWriter e;
    e.Set("name", v.name());
    e.Set("comment", v.comment);
    e.SetFloat("validH", v.GetValidH());
    e.SetFloat("validL", v.GetValidL());
    e.SetFloat("limitMax", v.GetLimitMax());
    e.SetFloat("limitMin", v.GetLimitMin());
    e.SetFloat("kp", v.kp);
    e.SetFloat("ki", v.ki);
    e.SetFloat("kd", v.kd);
    e.SetInt("timeD", v.timed);
    e.SetFloat("timeMon", v.timemon);
    e.SetFloat("svDev", v.svdev);
    e.SetFloat("errDev", v.errdev());
    e.SetFloat("errTime", v.errtime());
    e.SetBool("errDevPercent", v.errdevpercent);
    e.Set("opcPV", T.Binding.OpcPV);
    e.Set("opcSV", T.Binding.OpcSV);
    e.Set("opcMV", T.Binding.OpcMV);
    // Start must come after every Set and before the Check and Extra children, because XML
    // attributes must precede child elements.
    e.Start(W, "Tag");
    for (int r = 0; r < TagRoleCount; ++r)
        WriteCheck(W, static_cast<TTagRole>(r), v.GetCheck(static_cast<TTagRole>(r)));
    for (const auto &x : T.Extras) {
        TElementWriter xe;
        xe.Set("name", x->Name);
        xe.Set("opcItem", x->OpcItem);
        xe.Start(W, "Extra");
        W.writeEndElement();
    }
    W.writeEndElement();
}

void ReadCheck(const QDomElement &E, TTagVariable &V)
{
    // A Check without a role is read as the PV role.
    const TTagRole role = ParseTagRole(GetAttr(E, "role", "PV"), rolePV);
    const TVarCheck d = DefaultVarCheck(role);
    TVarCheck c = d;
    // The five flags default to false when missing. The numeric limits below fall back to the
    // defaults for this role instead.
    c.usevalid = GetBool(E, "useValid", false);
    c.uselimit = GetBool(E, "useLimit", false);
    c.usefreze = GetBool(E, "useFreze", false);
    c.useaccel = GetBool(E, "useAccel", false);
    c.varessential = GetBool(E, "varEssential", false);
    c.validh = GetFloat(E, "validH", d.validh);
    c.validl = GetFloat(E, "validL", d.validl);
    c.limitmax = GetFloat(E, "limitMax", d.limitmax);
    c.limitmin = GetFloat(E, "limitMin", d.limitmin);
    c.timelimit = GetFloat(E, "timeLimit", d.timelimit);
    c.mindev = GetFloat(E, "minDev", d.mindev);
    c.timermindev = GetFloat(E, "timerMinDev", d.timermindev);
    c.maxdev = GetFloat(E, "maxDev", d.maxdev);
    // An action number outside the enumeration (a hand-edited file) is kept as "ignore".
    const int wd = GetInt(E, "wdAction", 0);
    c.wdaction = (wd >= wdIgnore && wd <= wdShedPID) ? static_cast<TWDAction>(wd) : wdIgnore;
    V.SetCheck(role, c);
}

void ReadTag(const QDomElement &E, TInstallation &AInst)
{
    // Names are read as written, even ones a new name may not hold: nothing of a file is lost.
    AInst.TagConfigs.push_back(std::make_unique<TTagConfig>(GetAttr(E, "name", "Тег")));
    TTagConfig *t = AInst.TagConfigs.back().get();
    TTagVariable &v = *t->Variable;
    v.comment = GetAttr(E, "comment", "");
    v.SetValidH(GetFloat(E, "validH", 10000));
    v.SetValidL(GetFloat(E, "validL", 0));
    v.SetLimitMax(GetFloat(E, "limitMax", 0));
    v.SetLimitMin(GetFloat(E, "limitMin", 10000));
    v.kp = GetFloat(E, "kp", 0);
    v.ki = GetFloat(E, "ki", 0);
    v.kd = GetFloat(E, "kd", 0);
    // Only the low 8 bits are kept; for example, timeD="300" gives 300 & 0xFF = 44.
    v.timed = static_cast<uint8_t>(GetInt(E, "timeD", 1) & 0xFF);
    v.timemon = GetFloat(E, "timeMon", 10);
    v.svdev = GetFloat(E, "svDev", 1);
    v.SetErrDev(GetFloat(E, "errDev", 0));
    v.SetErrTime(GetFloat(E, "errTime", 1));
    v.errdevpercent = GetBool(E, "errDevPercent", true);
    t->Binding.OpcPV = GetAttr(E, "opcPV", "");
    t->Binding.OpcSV = GetAttr(E, "opcSV", "");
    t->Binding.OpcMV = GetAttr(E, "opcMV", "");
    // Children are read in document order, and unknown element names are skipped. Repeated Extra
    // names collapse through SetExtra, so the last opcItem wins.
    for (QDomElement c = E.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
        if (c.tagName() == "Extra") t->SetExtra(GetAttr(c, "name", ""), GetAttr(c, "opcItem", ""));
        else if (c.tagName() == "Check") ReadCheck(c, v);
    }
}

void ReadSettings(const QDomElement &S, TOPCConnectionParams &P, TAppConfig &C)
{
    // Present text attributes are taken as they are, even when empty.
    auto text = [&](const char *AName, QString &AField) {
        // Missing attributes leave P and C as given, which LoadFromFile seeds with the current
        // settings.
        if (S.hasAttribute(AName)) AField = S.attribute(AName);
    };
    const int proto = GetInt(S, "opcProtocol", 0);
    // A protocol number the program never writes falls back to DA, the default.
    P.Protocol = proto == protoUA ? protoUA : protoDA;
    text("opcHost", P.Host);
    text("opcServer", P.Server);
    P.Port = GetInt(S, "opcPort", P.Port);
    P.PollInterval = GetInt(S, "opcPoll", P.PollInterval);
    P.Timeout = GetInt(S, "opcTimeout", P.Timeout);
    text("opcUser", P.User);
    C.WindowSize = GetInt(S, "cfgWindowSize", C.WindowSize);
    text("cfgWindowUnit", C.WindowUnit);
    C.ChartRefreshMs = GetInt(S, "cfgChartRefreshMs", C.ChartRefreshMs);
    // A file written before the bound may hold more than memory can keep.
    C.MaxPointsPerTag = std::min(GetInt(S, "cfgMaxPointsPerTag", C.MaxPointsPerTag), kMaxPointsPerTagBound);
    // A plaintext opcPassword in the file takes precedence, although SaveToFile never writes it.
    // With no user the password is cleared. Otherwise the secret store is read under the cleaned
    // key.
    const QString legacyPassword = S.attribute("opcPassword");
    if (!legacyPassword.isEmpty()) P.Password = legacyPassword;
    else if (P.User.isEmpty()) P.Password.clear();
    else {
        const QString key = SecretStore::EntryKey(P.Host, P.Port, P.User);
        P.Password = SecretStore::ReadPassword(key);
        const QString raw = SecretStore::RawEntryKey(P.Host, P.Port, P.User);
        // When cleaning changed the host or user and nothing was found, the entry under the key
        // built from the text as typed is tried as well.
        if (P.Password.isEmpty() && raw != key) P.Password = SecretStore::ReadPassword(raw);
    }
}
// A project file is a few levels deep. A document nested far deeper is refused before any
// tree of it is built: building and freeing such a tree takes quadratic time and recursion
// deep enough to overflow the stack.
const int MaxElementDepth = 64;

// One pass of the stream reader, stopped at the first element past the limit. Malformed XML
// is left to the document reader, which reports it as always.
void CheckElementDepth(const QByteArray &AData)
{
    // If the XML is malformed, atEnd becomes true on the error, so the loop ends quietly and
    // leaves the report to setContent.
    QXmlStreamReader r(AData);
    int depth = 0;
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::StartElement:
            // Throws at the 65th nested start element; the sibling elements at one level never add
            // up, because each end element decrements depth.
            if (++depth > MaxElementDepth)
                throw EProjectFileError(
                    QStringLiteral("Слишком глубокая вложенность элементов: больше %1 уровней (строка %2, столбец %3)")
                        .arg(MaxElementDepth)
                        .arg(r.lineNumber())
                        .arg(r.columnNumber()));
            break;
        case QXmlStreamReader::EndElement: --depth; break;
        default: break;
        }
    }
}
} // namespace

void TProjectData::SaveToFile(const QString &AFileName)
{
    // Building into memory first means an XML error is thrown before the file on disk is touched.
    QByteArray data;
    {
        // The writer lives in this block, so it is finished before data is written to disk.
        QXmlStreamWriter w(&data);
        w.setAutoFormatting(true);
        w.writeStartDocument();
        w.writeStartElement("Movrix");

        // Settings are written without the password; it goes to the secret store below.
        TElementWriter s;
        s.SetInt("opcProtocol", static_cast<int>(OPCParams.Protocol));
        s.Set("opcHost", OPCParams.Host);
        s.Set("opcServer", OPCParams.Server);
        s.SetInt("opcPort", OPCParams.Port);
        s.SetInt("opcPoll", OPCParams.PollInterval);
        s.SetInt("opcTimeout", OPCParams.Timeout);
        s.Set("opcUser", OPCParams.User);
        s.SetInt("cfgWindowSize", Config.WindowSize);
        s.Set("cfgWindowUnit", Config.WindowUnit);
        s.SetInt("cfgChartRefreshMs", Config.ChartRefreshMs);
        s.SetInt("cfgMaxPointsPerTag", Config.MaxPointsPerTag);
        s.Start(w, "Settings");
        w.writeEndElement();

        for (const auto &inst : Installations) {
            TElementWriter ie;
            ie.Set("name", inst->Name);
            ie.Start(w, "Installation");
            for (const auto &t : inst->TagConfigs) WriteTag(w, *t);
            w.writeEndElement();
        }
        for (const auto &iv : Intervals) {
            TElementWriter e;
            e.Set("name", iv->Name);
            e.SetFloat("start", iv->StartTime);
            // Interval times are stored as floating-point numbers and read back with GetFloat.
            e.SetFloat("end", iv->EndTime);
            e.Start(w, "Interval");
            w.writeEndElement();
        }
        for (const QString &id : ActiveOPCItems) {
            TElementWriter e;
            e.Set("id", id);
            e.Start(w, "ActiveOPCItem");
            w.writeEndElement();
        }
        w.writeEndElement();
        w.writeEndDocument();
        if (w.hasError()) throw EProjectFileError(QStringLiteral("Ошибка формирования XML"));
    }

    // This runs before the file is written, so the store is updated even if the file write then
    // fails. An empty password removes the entry through WritePassword.
    if (!OPCParams.User.isEmpty())
        SecretStore::WritePassword(SecretStore::EntryKey(OPCParams.Host, OPCParams.Port, OPCParams.User),
                                   OPCParams.Password);

    // The old file is replaced only once the whole new one is on disk. Unbuffered, so that a
    // short write (full disk, size limit) shows here instead of vanishing in a buffered flush.
    QSaveFile f(AFileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) throw EProjectFileError(f.errorString());
    // A short write is treated as an error even when the device reports no error. cancelWriting
    // keeps the old file in place.
    if (f.write(data) != data.size()) {
        const QString err = f.error() != QFileDevice::NoError ? f.errorString()
                                                               : QStringLiteral("Не удалось записать файл целиком");
        f.cancelWriting();
        throw EProjectFileError(err);
    }
    QString err;
    if (!CommitToDisk(f, err)) throw EProjectFileError(err);
}

void TProjectData::LoadFromFile(const QString &AFileName)
{
    QFile f(AFileName);
    if (!f.open(QIODevice::ReadOnly)) throw EProjectFileError(f.errorString());
    const QByteArray data = f.readAll();
    // readAll gives no failure return of its own, so the device error is checked here.
    if (f.error() != QFileDevice::NoError) throw EProjectFileError(f.errorString());
    // Must run before setContent, which would otherwise build the deep tree.
    CheckElementDepth(data);
    QDomDocument doc;
    QString msg;
    int line = 0, column = 0;
    if (!doc.setContent(data, &msg, &line, &column))
        throw EProjectFileError(QStringLiteral("%1 (строка %2, столбец %3)").arg(msg).arg(line).arg(column));

    // Read into a fresh project and take it over only when the whole file was read.
    TProjectData fresh;
    // Seeding with the current settings makes attributes missing from the file keep their present
    // values.
    fresh.OPCParams = OPCParams;
    fresh.Config = Config;
    const QDomElement root = doc.documentElement();
    if (!root.isNull()) {
        // Only the first Settings element is read, and it is read before the other children
        // wherever it appears. The loop below ignores Settings elements.
        const QDomElement settings = root.firstChildElement("Settings");
        if (!settings.isNull()) ReadSettings(settings, fresh.OPCParams, fresh.Config);
        for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            const QString n = e.tagName();
            if (n == "Installation") {
                // Installation names are taken without InstallationNameAllowed, as tag names are
                // in ReadTag.
                fresh.Installations.push_back(std::make_unique<TInstallation>(GetAttr(e, "name", "Установка")));
                TInstallation *inst = fresh.Installations.back().get();
                // Only Tag children are read; other children of an Installation are skipped.
                for (QDomElement t = e.firstChildElement("Tag"); !t.isNull(); t = t.nextSiblingElement("Tag"))
                    ReadTag(t, *inst);
            } else if (n == "Interval") {
                fresh.AddInterval(GetAttr(e, "name", "Интервал"), GetFloat(e, "start", 0), GetFloat(e, "end", 0));
            } else if (n == "ActiveOPCItem") {
                const QString id = e.attribute("id");
                // Items with an empty or missing id are dropped.
                if (!id.isEmpty()) fresh.ActiveOPCItems.append(id);
            }
        }
    }
    // Replacing the lists frees the old installations, tags and intervals. Pointers obtained from
    // them before the load no longer point at live objects.
    Installations = std::move(fresh.Installations);
    Intervals = std::move(fresh.Intervals);
    ActiveOPCItems = std::move(fresh.ActiveOPCItems);
    OPCParams = fresh.OPCParams;
    Config = fresh.Config;
}
