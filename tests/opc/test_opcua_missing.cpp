// Binding a libopen62541.so that lacks one name: the loader names the first missing one,
// unloads, and a later attempt starts again. The test is run once per incomplete library;
// MOVRIX_MISSING_NAME says which name the library on the loader's path lacks, or
// MOVRIX_MISSING_TYPE which type description its UA_TYPES lacks.
#include "opc/uOPCUAClient.h"
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

QString Env(const char *AName)
{
    const char *value = std::getenv(AName);
    return value ? QString::fromLatin1(value) : QString();
}

QString MissingName()
{
    return Env("MOVRIX_MISSING_NAME").isEmpty() ? Env("MOVRIX_MISSING_TYPE") : Env("MOVRIX_MISSING_NAME");
}

QString Expected()
{
    const QString tail = QString::fromUtf8("\nПодключение по протоколу OPC UA не доступно.");
    if (!Env("MOVRIX_MISSING_TYPE").isEmpty())
        return QString::fromUtf8("Ошибка: тип %1 не найден в UA_TYPES. ").arg(MissingName()) + tail;
    return QString::fromUtf8("Ошибка: процедура %1 не загружена. ").arg(MissingName()) + tail;
}

TEST(OPCUAMissingName, LoaderNamesTheFirstMissingNameAndUnloads)
{
    ASSERT_FALSE(MissingName().isEmpty()) << "neither MOVRIX_MISSING_NAME nor MOVRIX_MISSING_TYPE is set";
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            LoadOpen62541();
            FAIL() << "an incomplete library was bound";
        } catch (const EOPCUALibError &e) {
            EXPECT_EQ(e.Message, Expected());
        }
        EXPECT_EQ(Open62541UseCount(), 0);
        // Nothing of the closed library stays callable.
        EXPECT_EQ(OPCUA::UA_TYPES, nullptr);
        EXPECT_EQ(OPCUA::UA_Client_new, nullptr);
        EXPECT_EQ(OPCUA::UA_clear, nullptr);
        ASSERT_EQ(OPCUA::UA_StatusCode_name, nullptr);
        EXPECT_EQ(StatusCodeText(0x80020000u), "($80020000) ");
    }
}

TEST(OPCUAMissingName, ConnectFailsWithTheLoaderText)
{
    TOPCUAClient c;
    QStringList levels;
    c.OnLog = [&](const QString &, const QString &l) { levels << l; };
    TOPCConnectionParams p;
    p.Host = "127.0.0.1";
    EXPECT_FALSE(c.Connect(p));
    EXPECT_EQ(c.State, osError);
    EXPECT_EQ(c.LastError, Expected());
    EXPECT_EQ(levels, QStringList({"ERROR"}));
    EXPECT_FALSE(c.LibLoaded);
}

} // namespace
