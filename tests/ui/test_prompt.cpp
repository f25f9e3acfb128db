/*
 * Tests the prompt functions with a handler installed in place of real dialogs. Each call hands
 * the handler a TPromptRequest describing the dialog, and the handler's TPromptAnswer stands for
 * the user's reply. Each test records the requests, then clears the handler with an empty function
 * before checking them, so a handler that captures locals is not left installed. The folder test
 * also replaces the project file source and clears the remembered dialog folders at both ends.
 */
#include "ui/uPrompt.h"
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(Prompt, HandlerAnswersInsteadOfADialog)
{
    QList<TPromptRequest> seen;
    SetPromptHandler([&](const TPromptRequest &r) {
        seen << r;
        TPromptAnswer a;
        a.Button = QMessageBox::No;
        // Only save requests get a file name; the open request gets an empty one, which the caller
        // receives as cancelled.
        a.FileName = r.Kind == TPromptRequest::pkSaveFile ? "/tmp/x.mrx" : "";
        return a;
    });
    EXPECT_EQ(AskQuestion(nullptr, "Movrix", "Создать?"), QMessageBox::No);
    EXPECT_EQ(AskSaveFileName(nullptr, "Сохранить", "p.mrx", "Movrix (*.mrx)"), "/tmp/x.mrx");
    EXPECT_EQ(AskOpenFileName(nullptr, "Открыть", "", "*.mrx"), "");
    ShowMessage(nullptr, "Movrix", "Готово");
    SetPromptHandler({});
    // The four requests arrive in call order. The question offers Yes and No, the save request
    // carries its filter, and the plain message uses the information icon.
    ASSERT_EQ(seen.size(), 4);
    EXPECT_EQ(seen[0].Kind, TPromptRequest::pkMessage);
    EXPECT_EQ(seen[0].Buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(seen[1].Filter, "Movrix (*.mrx)");
    EXPECT_EQ(seen[3].Icon, QMessageBox::Information);
}

TEST(Prompt, WarningQuestionHasTheWarningIconWithYesAndNo)
{
    QList<TPromptRequest> seen;
    SetPromptHandler([&](const TPromptRequest &r) {
        seen << r;
        TPromptAnswer a;
        a.Button = QMessageBox::Yes;
        return a;
    });
    EXPECT_EQ(AskWarningQuestion(nullptr, "Удаление записей", "Удалить?"), QMessageBox::Yes);
    EXPECT_EQ(AskQuestion(nullptr, "Movrix", "Создать?"), QMessageBox::Yes);
    SetPromptHandler({});
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].Kind, TPromptRequest::pkMessage);
    // A warning question differs from a plain question only in its icon.
    EXPECT_EQ(seen[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(seen[0].Buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(seen[0].Title, "Удаление записей");
    EXPECT_EQ(seen[0].Text, "Удалить?");
    EXPECT_EQ(seen[1].Icon, QMessageBox::Question);
}

TEST(Prompt, TextInputGivesTheDefaultBackWhenCancelled)
{
    // The handler reads button on each call, so changing it turns the second call into a cancel.
    QMessageBox::StandardButton button = QMessageBox::Ok;
    QList<TPromptRequest> seen;
    SetPromptHandler([&](const TPromptRequest &r) {
        seen << r;
        TPromptAnswer a;
        a.Button = button;
        a.Value = "  Новое  ";
        return a;
    });
    // Accepted text comes back unchanged, with its spaces kept.
    EXPECT_EQ(AskInputText(nullptr, "Переименовать", "Новое имя:", "Старое"), "  Новое  ");
    button = QMessageBox::Cancel;
    // On cancel the default comes back, not the handler's value.
    EXPECT_EQ(AskInputText(nullptr, "Переименовать", "Новое имя:", "Старое"), "Старое");
    SetPromptHandler({});
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].Kind, TPromptRequest::pkInputText);
    EXPECT_EQ(seen[0].Text, "Новое имя:");
    EXPECT_EQ(seen[0].Value, "Старое");
}

TEST(Prompt, TextInputDropsControlCharacters)
{
    SetPromptHandler([](const TPromptRequest &) {
        TPromptAnswer a;
        a.Button = QMessageBox::Ok;
        a.Value = QString::fromUtf8("Кот\x01ёл\x1b 2\t");
        return a;
    });
    // Characters \x01 and \x1b are removed, while the tab stays.
    EXPECT_EQ(AskInputText(nullptr, "Переименовать", "Новое имя:", "Старое"), QString::fromUtf8("Котёл 2\t"));
    SetPromptHandler({});
}

namespace {

// The user's documents folder, or the home folder where a desktop has none.
QString DocumentsFolder()
{
    const QString d = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Falls back to the home folder when the documents location is empty or does not exist.
    return !d.isEmpty() && QDir(d).exists() ? d : QDir::homePath();
}

} // namespace

// Without a folder to start in, a dialog lists the folder the program was started from.
TEST(Prompt, FileDialogsStartInTheChosenTheProjectsOrTheDocumentsFolder)
{
    QTemporaryDir project, chosen;
    QString projectFile;
    // The source captures projectFile by reference, so assigning it later acts as opening a
    // project.
    SetProjectFileSource([&projectFile] { return projectFile; });
    ForgetFileDialogFolders();
    QList<TPromptRequest> seen;
    QString answer;
    SetPromptHandler([&](const TPromptRequest &r) {
        seen << r;
        TPromptAnswer a;
        // An empty answer means the dialog was cancelled.
        a.FileName = answer;
        return a;
    });
    const QString plant = QDir(project.path()).filePath("plant.mrx");
    const QString away = QDir(chosen.path()).filePath("sub");
    ASSERT_TRUE(QDir().mkpath(away));

    AskOpenFileName(nullptr, "Открыть проект", "", "*.mrx");      // a new project
    AskSaveFileName(nullptr, "Сохранить отчёт", "r.html", "*.html");
    projectFile = plant;                                            // a project opened
    AskSaveFileName(nullptr, "Сохранить отчёт", "r.html", "*.html");
    AskSaveFileName(nullptr, "Сохранить проект как", plant, "*.mrx");   // a full path stays
    answer = QDir(away).filePath("r.html");                         // chosen elsewhere
    AskSaveFileName(nullptr, "Сохранить отчёт", "r.html", "*.html");
    answer.clear();
    AskSaveFileName(nullptr, "Сохранить отчёт", "r2.html", "*.html");
    AskSaveFileName(nullptr, "Экспорт в CSV", "A.csv", "*.csv");    // each dialog its own
    AskSaveFileName(nullptr, "Сохранить отчёт", "", "*.html");      // cancelled: the choice before stays
    ASSERT_TRUE(QDir(away).removeRecursively());                    // the chosen folder gone
    AskSaveFileName(nullptr, "Сохранить отчёт", "r3.html", "*.html");
    SetPromptHandler({});
    SetProjectFileSource({});
    ForgetFileDialogFolders();

    // Each entry is the Text of one request in call order: the path the dialog starts at. With no
    // project, dialogs start in documents. With a project open, they start in the project folder,
    // and a full path stays as given. A file chosen in away makes the same dialog start there next
    // time, while a different dialog still starts in the project folder. An empty name shows the
    // folder alone, and once away is removed the dialog falls back to the project folder.
    const QStringList expected = {
        DocumentsFolder(),
        QDir(DocumentsFolder()).filePath("r.html"),
        QDir(project.path()).filePath("r.html"),
        plant,
        QDir(project.path()).filePath("r.html"),
        QDir(away).filePath("r2.html"),
        QDir(project.path()).filePath("A.csv"),
        away,
        QDir(project.path()).filePath("r3.html"),
    };
    QStringList texts;
    for (const TPromptRequest &r : seen) texts << r.Text;
    EXPECT_EQ(texts, expected);
}
