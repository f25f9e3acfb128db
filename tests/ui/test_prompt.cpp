#include "ui/uPrompt.h"
#include <gtest/gtest.h>

TEST(Prompt, HandlerAnswersInsteadOfADialog)
{
    QList<TPromptRequest> seen;
    SetPromptHandler([&](const TPromptRequest &r) {
        seen << r;
        TPromptAnswer a;
        a.Button = QMessageBox::No;
        a.FileName = r.Kind == TPromptRequest::pkSaveFile ? "/tmp/x.mrx" : "";
        return a;
    });
    EXPECT_EQ(AskQuestion(nullptr, "Movrix", "Создать?"), QMessageBox::No);
    EXPECT_EQ(AskSaveFileName(nullptr, "Сохранить", "p.mrx", "Movrix (*.mrx)"), "/tmp/x.mrx");
    EXPECT_EQ(AskOpenFileName(nullptr, "Открыть", "", "*.mrx"), "");
    ShowMessage(nullptr, "Movrix", "Готово");
    SetPromptHandler({});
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
    EXPECT_EQ(seen[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(seen[0].Buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(seen[0].Title, "Удаление записей");
    EXPECT_EQ(seen[0].Text, "Удалить?");
    EXPECT_EQ(seen[1].Icon, QMessageBox::Question);
}

TEST(Prompt, TextInputGivesTheDefaultBackWhenCancelled)
{
    QMessageBox::StandardButton button = QMessageBox::Ok;
    QList<TPromptRequest> seen;
    SetPromptHandler([&](const TPromptRequest &r) {
        seen << r;
        TPromptAnswer a;
        a.Button = button;
        a.Value = "  Новое  ";
        return a;
    });
    EXPECT_EQ(AskInputText(nullptr, "Переименовать", "Новое имя:", "Старое"), "  Новое  ");
    button = QMessageBox::Cancel;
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
    EXPECT_EQ(AskInputText(nullptr, "Переименовать", "Новое имя:", "Старое"), QString::fromUtf8("Котёл 2\t"));
    SetPromptHandler({});
}
