// The written report as a reader sees it: headless Chromium loads the file, a small probe
// script added to a copy reports what the page holds once the images have loaded.
#include "report_host.h"
#include "ui/uHtmlReport.h"
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QFileInfo>
#include <QImage>
#include <QUrl>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Looks for "chromium" and then "chromium-browser" on the search path and returns the first one
// found, or an empty string; REQUIRE_CHROMIUM and RunChromium both rely on that empty result
// meaning no browser.
QString ChromiumPath()
{
    for (const char *name : {"chromium", "chromium-browser"}) {
        const QString p = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!p.isEmpty()) return p;
    }
    return QString();
}

// CI installs chromium, so there its absence fails the test; elsewhere it is skipped.
#define REQUIRE_CHROMIUM()                                                                      \
    do {                                                                                        \
        if (!ChromiumPath().isEmpty()) break;                                                   \
        if (qEnvironmentVariableIsSet("CI")) FAIL() << "chromium is not installed (scripts/setup.sh installs it)"; \
        GTEST_SKIP() << "chromium is not installed";                                            \
    } while (false)

// Runs headless Chromium with a fresh profile; stdout of --dump-dom, or empty on failure.
QByteArray RunChromium(const QString &AProfile, const QStringList &AArgs)
{
    // Separate channels keep Chromium's stderr logging out of the returned stdout, so the dumped
    // DOM reaches the regex without log lines mixed in.
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    // Every run gets the user-data directory the caller names, so the two runs of the first test
    // (profile1, profile2) share no cache or profile state; the other flags keep the headless
    // browser from fetching updates or syncing in the background.
    const QStringList base{"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                           "--disable-background-networking", "--disable-component-update", "--disable-sync",
                           "--user-data-dir=" + AProfile};
    p.start(ChromiumPath(), base + AArgs);
    // 120000 ms is a two-minute limit; on timeout the process is killed and reaped, and the empty
    // result makes the caller's probe regex find nothing, so the test fails with "no probe in the
    // dumped page".
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return QByteArray();
    }
    // The exit code is not checked; callers judge the run only by what stdout or the screenshot
    // file holds.
    return p.readAllStandardOutput();
}

// Runs on the window load event, so images are decoded before it reads complete and the natural
// sizes. It records each image's natural and shown size, each table's row count, the cell count of
// its first row, its rendered height and class, the h4 and h2 texts, every row's first cell and
// the body's innerText. The result is written as JSON into a pre#probe appended to the body;
// innerText is read before that append, so the probe's own text is not part of "text".
const char kProbe[] = R"(<script>
window.addEventListener('load', function () {
  var imgs = Array.prototype.map.call(document.images, function (i) {
    return {complete: i.complete, w: i.naturalWidth, h: i.naturalHeight, shownW: i.width, shownH: i.height};
  });
  var tables = Array.prototype.map.call(document.querySelectorAll('table'), function (t) {
    return {rows: t.rows.length, cols: t.rows.length ? t.rows[0].cells.length : 0,
            height: t.getBoundingClientRect().height, cls: t.className};
  });
  var h4 = Array.prototype.map.call(document.querySelectorAll('h4'), function (e) { return e.textContent; });
  var h2 = Array.prototype.map.call(document.querySelectorAll('h2'), function (e) { return e.textContent; });
  var firstCells = Array.prototype.map.call(document.querySelectorAll('td:first-child'),
                                            function (e) { return e.textContent; });
  var pre = document.createElement('pre');
  pre.id = 'probe';
  pre.textContent = JSON.stringify({title: document.title, imgs: imgs, tables: tables, h4: h4, h2: h2,
                                    cells: firstCells, text: document.body.innerText});
  document.body.appendChild(pre);
});
</script>
)";

} // namespace

// Builds a two-interval report for two objects, checks through the probed copy what a reader sees,
// then screenshots the unprobed file.
TEST(ReportInBrowser, TablesImagesAndTextAsRead)
{
    REQUIRE_CHROMIUM();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    TReportHost h;
    // 600 samples. SV steps from 50 to 60 at i = 300. PV is a decaying oscillation below SV that
    // restarts at each half through i % 300, plus a small ripple. MV follows the error: at i = 0,
    // pv = 50 - 8·1·1 + 0 = 42 and mv = 40 + 0.5·8 = 44.
    const int n = 600;
    QVector<double> pv, sv, mv;
    for (int i = 0; i < n; ++i) {
        const double s = i < n / 2 ? 50 : 60;
        sv << s;
        pv << s - 8 * std::exp(-(i % (n / 2)) / 40.0) * std::cos(i / 9.0) + 0.3 * std::sin(i * 1.7);
        mv << 40 + 0.5 * (s - pv.last());
    }
    // "A<&>" carries all three HTML-special characters, so any missing or doubled escaping shows
    // in the headings, cells and text; both objects get the same series.
    for (const QString &obj : {QStringLiteral("A<&>"), QStringLiteral("TIC2")}) {
        h.Add(obj + QStringLiteral(".PV"), pv);
        h.Add(obj + QStringLiteral(".SV"), sv);
        h.Add(obj + QStringLiteral(".MV"), mv);
    }
    TReportChoice ch;
    ch.Objects = {QStringLiteral("A<&>"), QStringLiteral("TIC2")};
    // The first interval runs from ReportSec(0) to ReportSec(500). Its name and caption hold
    // markup-like text and an ampersand, so the h2 check can see that they are escaped exactly
    // once.
    TReportInterval part;
    part.Active = true;
    part.StartTime = ReportSec(0);
    part.EndTime = ReportSec(n / 2 + 200);
    part.Name = part.Caption = QStringLiteral("Пуск <b>1</b> & проверка");
    TReportInterval whole;
    whole.Caption = QStringLiteral("Весь период данных");
    ch.Intervals = {part, whole};
    ch.Quality = ch.BasicStats = ch.Distribution = ch.Charts = true;
    // A fixed report time instead of the current one.
    const QString doc = BuildHtmlReport(h.Stats, h.Analysis, ch, EncodeDateTime(2024, 5, 6, 7, 8));

    const QString report = dir.filePath(QStringLiteral("report.html"));
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(doc.toUtf8());
    f.close();
    // The probe goes into a copy, leaving report.html byte-for-byte as written for the screenshot
    // run. If the document does not end in exactly "</body></html>", nothing is replaced and the
    // probe assertion below fails.
    QString probed = doc;
    probed.replace(QStringLiteral("</body></html>"), QString::fromLatin1(kProbe) + QStringLiteral("</body></html>"));
    const QString probe = dir.filePath(QStringLiteral("probe.html"));
    QFile pf(probe);
    ASSERT_TRUE(pf.open(QIODevice::WriteOnly));
    pf.write(probed.toUtf8());
    pf.close();

    // --virtual-time-budget lets the page run up to 10000 ms of virtual time before the DOM is
    // dumped, so the load handler has appended the probe.
    const QByteArray dom = RunChromium(dir.filePath(QStringLiteral("profile1")),
                                       {"--virtual-time-budget=10000", "--dump-dom",
                                        QUrl::fromLocalFile(probe).toString()});
    // The lazy match with DotMatchesEverything spans line breaks inside the JSON and stops at the
    // first closing pre.
    static const QRegularExpression preRe(QStringLiteral("<pre id=\"probe\">(.*?)</pre>"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = preRe.match(QString::fromUtf8(dom));
    ASSERT_TRUE(m.hasMatch()) << "no probe in the dumped page";
    // The dump escapes the JSON text as HTML text.
    QString json = m.captured(1);
    // "&amp;" is undone last. A page text holding a literal "&lt;" is dumped as "&amp;lt;": this
    // order yields "&lt;" again, whereas undoing "&amp;" first would turn it into "<".
    json.replace(QStringLiteral("&lt;"), QStringLiteral("<")).replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    json.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    const QJsonObject r = QJsonDocument::fromJson(json.toUtf8()).object();
    // An empty object means the JSON did not parse, so the first 300 characters are printed.
    ASSERT_FALSE(r.isEmpty()) << json.left(300).toStdString();

    EXPECT_EQ(r["title"].toString(), QStringLiteral("Отчёт Movrix"));
    // Per interval: quality, basic statistics, and per object a moments and a charts table.
    const QJsonArray tables = r["tables"].toArray();
    // Two intervals × (quality + basic statistics + two objects × two tables) = 12 tables.
    ASSERT_EQ(tables.size(), 2 * (2 + 2 * 2));
    // Expected rows and first-row cells for the six tables of one interval, in page order; i % 6
    // repeats them for the second interval, e.g. table 6 is again quality with 3 × 14.
    const int rows[] = {3, 7, 5, 4, 5, 4};
    const int cols[] = {14, 9, 6, 2, 6, 2};
    for (int i = 0; i < tables.size(); ++i) {
        const QJsonObject t = tables[i].toObject();
        EXPECT_EQ(t["rows"].toInt(), rows[i % 6]) << i;
        EXPECT_EQ(t["cols"].toInt(), cols[i % 6]) << i;
        // At least 20 px per row, so a table collapsed to zero height fails.
        EXPECT_GT(t["height"].toDouble(), 20.0 * rows[i % 6]) << i;   // laid out, not collapsed
    }
    const QJsonArray imgs = r["imgs"].toArray();
    // 2 intervals × 2 objects × 6 images = 24; each must be decoded at 480×300 and shown at that
    // same size, not scaled.
    ASSERT_EQ(imgs.size(), 2 * 2 * 6);
    for (const QJsonValue &v : imgs) {
        const QJsonObject i = v.toObject();
        EXPECT_TRUE(i["complete"].toBool());
        EXPECT_EQ(i["w"].toInt(), 480);   // the decoded bitmap itself
        EXPECT_EQ(i["h"].toInt(), 300);
        EXPECT_EQ(i["shownW"].toInt(), 480);
        EXPECT_EQ(i["shownH"].toInt(), 300);
    }
    // The reader sees the names as typed: escaped once, never twice.
    EXPECT_EQ(r["h4"].toArray().at(0).toString(), QStringLiteral("A<&>"));
    // The caption's "<b>1</b>" must reach the reader as literal text inside the h2, not as bold
    // markup.
    EXPECT_TRUE(r["h2"].toArray().at(0).toString().startsWith(QStringLiteral("Интервал: Пуск <b>1</b> & проверка (")));
    EXPECT_TRUE(r["cells"].toArray().contains(QStringLiteral("A<&>.PV")));
    const QString text = r["text"].toString();
    EXPECT_TRUE(text.contains(QStringLiteral("Объекты: A<&>, TIC2")));
    EXPECT_FALSE(text.contains(QStringLiteral("&amp;")));
    EXPECT_FALSE(text.contains(QStringLiteral("&lt;")));

    // The unchanged file renders as a page (kept in docs/ when MOVRIX_REPORT_SHOT names a file).
    const QString shot = qEnvironmentVariableIsSet("MOVRIX_REPORT_SHOT")
                             ? qEnvironmentVariable("MOVRIX_REPORT_SHOT")
                             : dir.filePath(QStringLiteral("report.png"));
    // The second run loads the unprobed file with its own profile. Its output is ignored: success
    // is judged by the PNG, which must match the 1280×1900 window exactly.
    RunChromium(dir.filePath(QStringLiteral("profile2")),
                {"--virtual-time-budget=10000", "--hide-scrollbars", "--window-size=1280,1900",
                 "--screenshot=" + QFileInfo(shot).absoluteFilePath(), QUrl::fromLocalFile(report).toString()});
    QImage png(shot);
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), QSize(1280, 1900));
}

// A plant-week of minute samples gives the quality table its widest numbers: every table of
// the report, the fourteen columns too, fits a page 1280 pixels wide without a side scroll.
TEST(ReportInBrowser, TablesFitAPage1280PixelsWide)
{
    REQUIRE_CHROMIUM();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TReportHost h;
    // 7 × 1440 = 10080 samples, one per 1/1440 day, i.e. per minute.
    const int n = 7 * 1440;
    QVector<TDateTime> t;
    QVector<double> pv, sv, mv;
    for (int i = 0; i < n; ++i) {
        t << ReportT0() + i / 1440.0;
        // SV cycles through 100, 140 and 180 every 700 samples: at i = 1400, (1400 / 700) % 3 = 2
        // gives 180. PV restarts its decaying swing at each step through i % 700.
        const double s = 100 + 40 * ((i / 700) % 3);
        sv << s;
        pv << s - 30 * std::exp(-(i % 700) / 60.0) * std::cos(i / 7.0) + 3 * std::sin(i * 1.7);
        mv << 40 + 0.5 * (s - pv.last());
    }
    TReportChoice ch;
    // A long Cyrillic object name widens the name columns next to the wide numbers.
    for (const QString &obj : {QStringLiteral("Котёл1_TIC1017"), QStringLiteral("FIC2041")}) {
        h.AddSeries(obj + QStringLiteral(".PV"), t, pv);
        h.AddSeries(obj + QStringLiteral(".SV"), t, sv);
        h.AddSeries(obj + QStringLiteral(".MV"), t, mv);
        ch.Objects << obj;
    }
    TReportInterval whole;
    whole.Caption = QStringLiteral("Весь период данных");
    ch.Intervals = {whole};
    ch.Quality = ch.BasicStats = ch.Distribution = ch.Charts = true;
    QString doc = BuildHtmlReport(h.Stats, h.Analysis, ch, EncodeDateTime(2024, 5, 6, 7, 8));
    // Requires a cell of ten or more integer digits with a dot or comma decimal, so the width
    // check below really meets wide numbers. On failure it prints 300 characters from the FIC2041
    // cell, with newlines flattened.
    ASSERT_TRUE(doc.contains(QRegularExpression(QStringLiteral("<td>\\d{10,}[.,]\\d+</td>"))))
        << "no ITAE of a week: " << doc.mid(doc.indexOf(QStringLiteral("<td>FIC2041</td>")), 300).replace(QLatin1Char('\n'), QLatin1Char(' ')).toStdString();
    // Records each table's right edge together with the root element's client and scroll widths.
    const char probe[] = R"(<script>
window.addEventListener('load', function () {
  var rights = Array.prototype.map.call(document.querySelectorAll('table'), function (t) {
    return t.getBoundingClientRect().right;
  });
  var pre = document.createElement('pre');
  pre.id = 'probe';
  pre.textContent = JSON.stringify({rights: rights, client: document.documentElement.clientWidth,
                                    scroll: document.documentElement.scrollWidth});
  document.body.appendChild(pre);
});
</script>
)";
    doc.replace(QStringLiteral("</body></html>"), QString::fromLatin1(probe) + QStringLiteral("</body></html>"));
    const QString page = dir.filePath(QStringLiteral("probe.html"));
    QFile f(page);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(doc.toUtf8());
    f.close();
    // Scrollbars are hidden, so clientWidth is the full 1280 and any overflow shows as scrollWidth
    // above it.
    const QByteArray dom = RunChromium(dir.filePath(QStringLiteral("profile")),
                                       {"--virtual-time-budget=10000", "--hide-scrollbars", "--window-size=1280,900",
                                        "--dump-dom", QUrl::fromLocalFile(page).toString()});
    static const QRegularExpression preRe(QStringLiteral("<pre id=\"probe\">(.*?)</pre>"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = preRe.match(QString::fromUtf8(dom));
    ASSERT_TRUE(m.hasMatch()) << "no probe in the dumped page";
    // Unlike the first test, no entity decoding is needed: the JSON holds only numbers and key
    // names, with no <, > or &.
    const QJsonObject r = QJsonDocument::fromJson(m.captured(1).toUtf8()).object();
    EXPECT_EQ(r["client"].toInt(), 1280);
    EXPECT_LE(r["scroll"].toInt(), 1280);
    const QJsonArray rights = r["rights"].toArray();
    // One interval: quality + basic statistics + 2 objects × 2 tables = 6.
    ASSERT_EQ(rights.size(), 2 + 2 * 2);
    // Each table must end at 1248 px or less, leaving 32 px of the 1280 free on the right.
    for (int i = 0; i < rights.size(); ++i) EXPECT_LE(rights[i].toDouble(), 1280 - 32) << "table " << i;
}
