// Saving a project with an OPC password while no secret service answers: the log says once
// that the password lasts only until the program ends, and neither the log nor the file
// holds the password.
#include "app/desktop.h"
#include "desktop_fixture.h"
#include "model/uProjectData.h"
#include "model/uSecretStore.h"
#include <QFile>
#include <gtest/gtest.h>

namespace {

// The exact notice that Notices() counts. If the program's wording changes, this text must change
// with it, or every count drops to zero.
const QString kNotice = QStringLiteral(
    "[WARNING] Хранилище паролей недоступно: пароль OPC хранится только до завершения программы. "
    "При следующем запуске введите его снова (Настройки → Подключение OPC).");

QString ReadAll(const QString &APath)
{
    QFile f(APath);
    // Returns an empty string when the file cannot be opened.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class PasswordNoticeTest : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        // Resets the store, then disables its service, so every test here saves with no secret
        // service answering.
        SecretStore::ResetForTests();
        SecretStore::DisableServiceForTests();
    }
    void TearDown() override
    {
        DesktopTest::TearDown();
        // Resets the store after the base teardown so the next test starts from a reset store.
        SecretStore::ResetForTests();
    }
    // Counts whole occurrences of the notice in the log, so a total of 1 after two saves means the
    // second save added none.
    int Notices() const { return LogText().count(kNotice); }
};

}  // namespace

TEST_F(PasswordNoticeTest, TwoSavesWithAPasswordWarnOnce)
{
    Create();
    CurrentProject->NewInstallation("Установка 1");
    Window->Acq.OPCParams.Host = "plc1";
    Window->Acq.OPCParams.User = "operator";
    Window->Acq.OPCParams.Password = "Pa55-word";
    const QString file = Dir.filePath("plant.mrx");
    NextFileName = file;
    ASSERT_TRUE(Window->SaveProjectAs());
    EXPECT_EQ(Notices(), 1);
    // After the line of the save it belongs to.
    EXPECT_LT(LogText().indexOf("Проект сохранён как: " + file), LogText().indexOf(kNotice));
    // A second save to the same file must not repeat the notice.
    ASSERT_TRUE(Window->SaveProject());
    EXPECT_EQ(Notices(), 1);
    EXPECT_FALSE(LogText().contains("Pa55-word"));
    const QString text = ReadAll(file);
    EXPECT_TRUE(text.contains("opcUser=\"operator\"")) << text.toStdString();
    EXPECT_FALSE(text.contains("opcPassword"));
    EXPECT_FALSE(text.contains("Pa55-word"));
    // The password lives on in memory for this run.
    TProjectData back;
    back.LoadFromFile(file);
    EXPECT_EQ(back.OPCParams.Password, "Pa55-word");
}

TEST_F(PasswordNoticeTest, NoPasswordNoWarning)
{
    Create();
    Window->Acq.OPCParams.User = "operator";
    NextFileName = Dir.filePath("plant.mrx");
    ASSERT_TRUE(Window->SaveProjectAs());
    // A user with an empty password: the save logs its line and no notice.
    EXPECT_EQ(Notices(), 0);
    EXPECT_TRUE(LogText().contains("Проект сохранён как: "));
}

TEST_F(PasswordNoticeTest, ALegacyFileWithThePasswordWarnsAtItsSave)
{
    const QString file = Dir.filePath("legacy.mrx");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // An older-format file that holds the password as a plain opcPassword attribute.
        f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Movrix><Settings opcHost=\"plc1\" opcPort=\"4840\" "
                "opcUser=\"operator\" opcPassword=\"Old-Secret\"/><Installation name=\"I\"/></Movrix>");
    }
    Create();
    NextFileName = file;
    Window->OpenProject();
    ASSERT_EQ(Window->ProjectFileName, file);
    EXPECT_EQ(Window->Acq.OPCParams.Password, "Old-Secret");
    // Opening alone gives no notice. It comes at the save below, which drops the attribute from
    // the file.
    EXPECT_EQ(Notices(), 0);
    ASSERT_TRUE(Window->SaveProject());
    EXPECT_EQ(Notices(), 1);
    EXPECT_FALSE(LogText().contains("Old-Secret"));
    const QString text = ReadAll(file);
    EXPECT_FALSE(text.contains("opcPassword")) << text.toStdString();
    EXPECT_FALSE(text.contains("Old-Secret"));
}
