// A first hour in the window with every Qt message caught: start, New, a loop added through
// the real dialogs, every tab shown, the project saved and opened again, a report with charts.
// The program's own drawing (null pixmaps and the like) may not warn; the platform plugin's
// notices are no concern of the program's.
#include "app/desktop.h"
#include "desktop_fixture.h"
#include "model/uProjectData.h"
#include "ui/uComboInputDialog.h"
#include "ui/uReportDialog.h"
#include "ui/uTagAttrDialog.h"
#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

QStringList g_warnings;
QtMessageHandler g_previous = nullptr;

// Notices of the platform plugin and of the test machine's environment, not of the program.
bool IsPlatformNotice(const QMessageLogContext &AContext, const QString &AText)
{
    const QLatin1String category(AContext.category ? AContext.category : "");
    return category.startsWith(QLatin1String("qt.qpa")) || AText.startsWith(QLatin1String("This plugin does not support")) ||
           AText.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"));
}

void CatchMessage(QtMsgType AType, const QMessageLogContext &AContext, const QString &AText)
{
    if (AType != QtDebugMsg && AType != QtInfoMsg && !IsPlatformNotice(AContext, AText)) g_warnings << AText;
    if (g_previous) g_previous(AType, AContext, AText);
}

class DrawingWarningsTest : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        g_warnings.clear();
        g_previous = qInstallMessageHandler(CatchMessage);
        // File dialogs are built and shown as the program builds them, then answered.
        SetPromptHandler([this](const TPromptRequest &ARequest) {
            Prompts.append(ARequest);
            TPromptAnswer a;
            a.Button = QMessageBox::Yes;
            if (ARequest.Kind == TPromptRequest::pkOpenFile || ARequest.Kind == TPromptRequest::pkSaveFile) {
                QFileDialog dlg(ARequest.Parent, ARequest.Title, Dir.path(), ARequest.Filter);
                PrepareFileDialog(dlg);
                dlg.show();
                QApplication::processEvents();
                dlg.grab();
                dlg.close();
                a.FileName = NextFileName;
            }
            return a;
        });
        // Answers whatever modal dialog comes up: the names asked for, the report with charts.
        Answerer.setInterval(20);
        QObject::connect(&Answerer, &QTimer::timeout, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            // Marked on the dialog itself: a later dialog may take the address of one gone.
            if (!modal || modal->property("answered").toBool()) return;
            modal->setProperty("answered", true);
            modal->grab();
            if (auto *combo = dynamic_cast<TComboInputDialog *>(modal)) {
                combo->Combo->setEditText(NextName);
                combo->accept();
            } else if (auto *attr = dynamic_cast<TTagAttrDialog *>(modal)) {
                attr->accept();
            } else if (auto *report = dynamic_cast<TReportDialogForm *>(modal)) {
                for (QCheckBox *c : {report->QualityCheck, report->BasicStatsCheck, report->DistributionCheck,
                                     report->ChartsCheck})
                    c->setChecked(true);
                report->grab();
                report->accept();
            }
        });
        Answerer.start();
    }
    void TearDown() override
    {
        Answerer.stop();
        DesktopTest::TearDown();
        qInstallMessageHandler(g_previous);
        g_previous = nullptr;
    }

    void Paint()
    {
        QApplication::processEvents();
        Window->grab();
        QApplication::processEvents();
    }
    void Select(QTreeWidgetItem *AItem)
    {
        ASSERT_NE(AItem, nullptr);
        Window->TreeView2->setCurrentItem(AItem);
    }

    QTimer Answerer;
    QString NextName;
};

} // namespace

TEST_F(DrawingWarningsTest, AFirstHourDrawsWithoutAWarning)
{
    Create();
    Window->resize(1280, 860);
    Window->show();
    Paint();
    EXPECT_TRUE(g_warnings.isEmpty()) << "start-up: " << g_warnings.join('\n').toStdString();
    g_warnings.clear();

    Window->NewProject();
    Select(Window->TreeView2->topLevelItem(0));
    NextName = QStringLiteral("Котельная");
    Window->AddInstallation();
    ASSERT_EQ(CurrentProject->Installations.size(), 1u);
    Select(Window->TreeView2->topLevelItem(0)->child(0));
    NextName = QStringLiteral("TIC101");
    Window->AddObject();
    ASSERT_EQ(CurrentProject->Installations[0]->TagConfigs.size(), 1u);
    AddLoop(QStringLiteral("TIC101"), 600);
    Window->View.DataLoaded = true;
    Window->View.CurrentTag = QStringLiteral("TIC101");
    Window->MarkAllTabsDirty();
    Window->RefreshViews();
    for (int i = 0; i < Window->Pages->count(); ++i) {
        Window->Pages->setCurrentIndex(i);
        Paint();
    }
    Window->Pages->setCurrentIndex(0);

    NextFileName = Dir.filePath(QStringLiteral("plant.mrx"));
    ASSERT_TRUE(Window->SaveProjectAs());
    Window->OpenProject();
    EXPECT_EQ(Window->ProjectFileName, NextFileName);
    Paint();
    EXPECT_TRUE(g_warnings.isEmpty()) << "first project: " << g_warnings.join('\n').toStdString();
    g_warnings.clear();

    AddLoop(QStringLiteral("TIC101"), 600);
    Window->View.DataLoaded = true;
    NextFileName = Dir.filePath(QStringLiteral("report.html"));
    Window->ReportHTMLClick();
    QFile report(NextFileName);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    EXPECT_TRUE(report.readAll().contains("data:image/bmp;base64,"));   // the charts were drawn
    Paint();
    EXPECT_TRUE(g_warnings.isEmpty()) << "report: " << g_warnings.join('\n').toStdString();
}
