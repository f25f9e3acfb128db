// Binding a libopen62541.so that lacks one name: the loader names the first missing one,
// unloads, and a later attempt starts again. The test is run once per incomplete library;
// MOVRIX_MISSING_NAME says which name the library on the loader's path lacks.
#include "opc/uOPCUAClient.h"
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

QString MissingName()
{
    const char *name = std::getenv("MOVRIX_MISSING_NAME");
    return name ? QString::fromLatin1(name) : QString();
}

QString Expected()
{
    return QString::fromUtf8("Ошибка: процедура %1 не загружена. \nПодключение по протоколу OPC UA не доступно.")
        .arg(MissingName());
}

TEST(OPCUAMissingName, LoaderNamesTheFirstMissingNameAndUnloads)
{
    ASSERT_FALSE(MissingName().isEmpty()) << "MOVRIX_MISSING_NAME is not set";
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            LoadOpen62541();
            FAIL() << "an incomplete library was bound";
        } catch (const EOPCUALibError &e) {
            EXPECT_EQ(e.Message, Expected());
        }
        EXPECT_EQ(Open62541UseCount(), 0);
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
