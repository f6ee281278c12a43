// Agent events across processes: who receives them, the service host's
// session logon raising event 2, and a client that never reads its events.
#include <gtest/gtest.h>

#include <unistd.h>

#include "AgentInterfaceFixture.h"

namespace {

using namespace agentit;

using Events = std::vector<EventRecorder::Event>;

class EventsTest : public AgentMachineTest {};

TEST_F(EventsTest, EventsReachActiveInstancesOnly) {
    Boot();
    std::shared_ptr<IZevaAgentCom> active = Connect();
    std::shared_ptr<IZevaAgentCom> stranger = Connect();
    std::shared_ptr<IZevaAgentCom> leaving = Connect();
    std::shared_ptr<IZevaAgentCom> logger = Connect();
    ASSERT_TRUE(active && stranger && leaving && logger);
    auto activeEvents = Listen(*active);
    auto strangerEvents = Listen(*stranger); // connected, never initialised
    auto leavingEvents = Listen(*leaving);
    ASSERT_EQ(Handshake(*active, u"201"), S_OK);
    ASSERT_EQ(Handshake(*leaving, u"202"), S_OK);

    // Product 301 leaving with its event flag raises event 8 with its event id.
    ASSERT_EQ(Handshake(*logger, u"301"), S_OK);
    ASSERT_EQ(logger->ZEVAInterfaceUnInitialize(u"301", 1, 41), S_OK);
    ASSERT_TRUE(activeEvents->WaitForCount(1));
    ASSERT_TRUE(leavingEvents->WaitForCount(1));

    // Any other product leaving raises nothing, and receives nothing afterwards.
    ASSERT_EQ(leaving->ZEVAInterfaceUnInitialize(u"202", 1, 0), S_OK);
    ASSERT_EQ(Handshake(*logger, u"301"), S_OK);
    ASSERT_EQ(logger->ZEVAInterfaceUnInitialize(u"301", 1, 42), S_OK);
    ASSERT_EQ(active->ZEVAStopAllProduct(), S_OK);
    ASSERT_TRUE(activeEvents->WaitForCount(3));

    // The events went out in order through each client's one connection, so
    // what the others have not received by now was never sent to them.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(activeEvents->Events(), (Events{{8, 41, u""}, {8, 42, u""}, {7, 0, u""}}));
    EXPECT_EQ(leavingEvents->Events(), (Events{{8, 41, u""}}));
    EXPECT_TRUE(strangerEvents->Events().empty());

    // After leaving, the active client is out of the events too.
    ASSERT_EQ(active->ZEVAInterfaceUnInitialize(u"201", 0, 0), S_OK);
    auto loggerEvents = Listen(*logger);
    ASSERT_EQ(Handshake(*logger, u"301"), S_OK);
    ASSERT_EQ(logger->ZEVAStopAllProduct(), S_OK);
    ASSERT_TRUE(loggerEvents->WaitForCount(1));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(activeEvents->Events().size(), 3u);
}

TEST_F(EventsTest, ASessionWithoutAProductLogonLeavesTheLoginAlone) {
    Boot();
    std::shared_ptr<IZevaAgentCom> product = Connect();
    ASSERT_TRUE(product);
    auto events = Listen(*product);
    ASSERT_EQ(Handshake(*product, u"201"), S_OK);

    zevatest::ProgramResult result =
        zevatest::RunProgram("zevahost", {"session", "logon", "bob", "--domain", "DOM"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string sessionText = result.out.substr(0, result.out.find('\n'));

    // Nobody passed the product login on this machine: the session is not the
    // login's, and the products hear of no login.
    EXPECT_TRUE(WaitFor([] { return Traced("not the login's session: the login keeps session 0"); }));
    EXPECT_FALSE(events->WaitForCount(1, std::chrono::milliseconds(300)));
    ZEVALOGININFO login{};
    ASSERT_EQ(product->ZEVAGetLoginInfomation(&login), S_OK);
    EXPECT_EQ(login.sessionId, 0);

    // The session is remembered with its own account; its logoff is handed to
    // the logout notification, which finds another user than the login's.
    result = zevatest::RunProgram("zevahost", {"session", "logoff", sessionText});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(WaitFor([] { return Traced("<<< ZEVALogoutNotify(): other user logout"); }));
    EXPECT_FALSE(TracedNow("_ComManager->GetSessionInfo() failed"));
    EXPECT_FALSE(TracedNow("ptrObject->ZEVALogoutNotify() failed"));
}

TEST_F(EventsTest, AClientThatNeverReadsIsDroppedWithoutStallingOthers) {
    // Sped up 100 times, a client whose connection takes nothing for 30 s is
    // dropped after 0.3 s.
    Boot({}, {"ZEVA_TIME_SCALE=0.01"});
    std::shared_ptr<IZevaAgentCom> reader = Connect();
    std::shared_ptr<IZevaAgentCom> logger = Connect();
    ASSERT_TRUE(reader && logger);
    auto readerEvents = Listen(*reader);
    ASSERT_EQ(Handshake(*reader, u"201"), S_OK);

    BareClient sleeper(ConnectSocket());
    ASSERT_EQ(Handshake(sleeper, u"202"), S_OK);
    ASSERT_EQ(sleeper.Advise(), S_OK);
    // From here on the sleeper reads nothing.

    const std::string dropped = "dropped: client does not read";
    size_t raised = 0;
    for (bool gone = false; !gone && raised < 20000;) {
        ASSERT_EQ(Handshake(*logger, u"301"), S_OK);
        ASSERT_EQ(logger->ZEVAInterfaceUnInitialize(u"301", 1, static_cast<std::int32_t>(raised)), S_OK);
        ++raised;
        if (raised % 200 == 0)
            gone = Traced(dropped);
    }
    ASSERT_TRUE(WaitFor([&] { return Traced(dropped); }));

    // The reading client got every event, in order.
    ASSERT_TRUE(readerEvents->WaitForCount(raised));
    const Events received = readerEvents->Events();
    ASSERT_EQ(received.size(), raised);
    for (size_t i = 0; i < raised; ++i)
        ASSERT_EQ(received[i].subId, static_cast<std::int32_t>(i));
    // The sleeper's connection was closed by the agent.
    EXPECT_TRUE(sleeper.DrainUntilClosed(10s));
    ZEVALOGININFO login;
    EXPECT_EQ(reader->ZEVAGetLoginInfomation(&login), S_OK);
}

} // namespace
