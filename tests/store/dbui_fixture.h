#pragma once
// A history file in a temporary directory behind HistoryDB, an empty project, and every
// message box answered and recorded.
#include "model/uProjectData.h"
#include "store/uDatabase.h"
#include "ui/uPrompt.h"
#include "ui/uDateTimeDialog.h"
#include "tests/modal_answer.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <functional>
#include <ostream>

inline void PrintTo(const QString &AText, std::ostream *AOut) { *AOut << '"' << AText.toStdString() << '"'; }

inline TDateTime At(int ADay, int AHour, int AMinute, int ASecond = 0, int AMSec = 0)
{
    return EncodeDateTime(2024, 3, ADay, AHour, AMinute, ASecond, AMSec);
}

// A second connection to look at what the store holds.
class TRawDb {
public:
    explicit TRawDb(const QString &APath) { sqlite3_open(APath.toUtf8().constData(), &FDb); }
    ~TRawDb() { sqlite3_close(FDb); }
    int Int(const QString &ASql)
    {
        sqlite3_stmt *s = nullptr;
        int r = -1;
        if (sqlite3_prepare_v2(FDb, ASql.toUtf8().constData(), -1, &s, nullptr) == SQLITE_OK
            && sqlite3_step(s) == SQLITE_ROW)
            r = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        return r;
    }
    bool Exec(const QString &ASql)
    {
        return sqlite3_exec(FDb, ASql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3 *FDb = nullptr;
};

class THistoryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FPath = FDir.filePath(QStringLiteral("history.vreldata.db"));
        ASSERT_TRUE(HistoryDB->Open(FPath));
        CurrentProject->Installations.clear();
        SetPromptHandler([this](const TPromptRequest &R) {
            Prompts.push_back(R);
            TPromptAnswer a;
            a.Button = Answer;
            a.FileName = SaveName;
            return a;
        });
    }
    void TearDown() override
    {
        SetPromptHandler({});
        HistoryDB->Close();
        CurrentProject->Installations.clear();
    }
    // Rows a minute apart from AFrom, PV = AFirst + i, SV = 2 * PV, MV = -PV.
    void AddRows(const QString &ATag, TDateTime AFrom, int ACount, double AFirst = 1)
    {
        for (int i = 0; i < ACount; ++i) {
            const double pv = AFirst + i;
            HistoryDB->InsertSnapshot(ATag, AFrom + i / 1440.0, pv, 2 * pv, -pv);
        }
    }
    QString LastText() const { return Prompts.empty() ? QString() : Prompts.back().Text; }

    QTemporaryDir FDir;
    QString FPath;
    std::vector<TPromptRequest> Prompts;
    QMessageBox::StandardButton Answer = QMessageBox::Yes;
    QString SaveName;
};

// Answers the date-time picker once it is shown modally.
inline void AnswerPicker(std::function<void(TDateTimeDialog *)> AAnswer)
{
    AnswerWhenShown<TDateTimeDialog>(std::move(AAnswer));
}
