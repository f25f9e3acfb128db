#pragma once
// One node-opcua test server for a whole suite of tests, and the login it accepts.
#include "opcua_test_server.h"
#include <gtest/gtest.h>

inline constexpr const char *USER = "operator";
inline constexpr const char *PASSWORD = "s3cret-Pa55";

// ABase: ::testing::Test, or a TestWithParam for a table of cases.
template <class ABase = ::testing::Test>
class TOPCUAServerSuite : public ABase {
protected:
    static void SetUpTestSuite()
    {
        Server = new TOPCUATestServer;
        if (!Server->Start(StartError)) StartError = "test server: " + StartError;
    }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(StartError.isEmpty()) << StartError.toStdString(); }

    inline static TOPCUATestServer *Server = nullptr;
    inline static QString StartError;
};

using OPCUAServer = TOPCUAServerSuite<>;
