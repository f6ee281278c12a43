// A proxy with a call time-out never waits longer than that for a server that
// stops answering: the call fails as if the server were gone, and so does every
// later call on that connection.
#include <gtest/gtest.h>

#include <string>

#include "Interface/ZevaComClient.h"
#include "ZevaServerFixture.h"

namespace zevatest {
namespace {

struct SilentServerCase {
    const char* name;
    std::string sentFirst; // what the server writes before it goes quiet
};

class ZevaComClientTimeout : public ::testing::TestWithParam<SilentServerCase> {};

TEST_P(ZevaComClientTimeout, OverdueReplyGivesTheConnectionUp) {
    plat::LocalSocket client;
    plat::LocalSocket served;
    ASSERT_TRUE(plat::LocalSocket::CreatePair(client, served));
    const std::string& first = GetParam().sentFirst;
    if (!first.empty()) {
        ASSERT_TRUE(served.SendAll(first.data(), first.size()));
    }
    auto proxy = ZevaComClient::Attach(std::move(client));
    proxy->SetCallTimeout(200);

    ZEVALOGININFO login{};
    EXPECT_EQ(proxy->ZEVAGetLoginInfomation(&login), RPC_E_DISCONNECTED);
    EXPECT_FALSE(proxy->IsConnected());
    ZEVAAGENTINFO agent{};
    EXPECT_EQ(proxy->ZEVAGetAgentInfo(&agent), RPC_E_DISCONNECTED);
}

INSTANTIATE_TEST_SUITE_P(Servers, ZevaComClientTimeout,
                         ::testing::Values(SilentServerCase{"Silent", ""},
                                           SilentServerCase{"HalfAHeader", std::string("ZCOM\x01\x00", 6)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZevaComClientTimeoutAnswered, ReplyInTimeKeepsTheConnection) {
    ZevaServerFixture fixture;
    auto proxy = fixture.Connect();
    proxy->SetCallTimeout(60000);
    ZEVALOGININFO login{};
    EXPECT_EQ(proxy->ZEVAGetLoginInfomation(&login), SampleResult(*FindZevaMethod(27)));
    EXPECT_TRUE(proxy->IsConnected());
    EXPECT_EQ(proxy->ZEVAGetLoginInfomation(&login), SampleResult(*FindZevaMethod(27)));
}

} // namespace
} // namespace zevatest
