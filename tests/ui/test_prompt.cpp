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
