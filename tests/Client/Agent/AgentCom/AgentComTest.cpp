// The agent's interface object in the test process: the instance guard as the
// method table states it, the challenge handshake, events to active instances,
// the login record for initialised and other callers, the products' answers,
// and the service host's own objects on session logon and logoff.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "Client/Agent/AgentCom/AgentComTestFixture.h"
#include "Interface/ZevaMethodBinding.h"
#include "Platform/Services.h"

namespace {

using namespace agentcom_test;
using namespace plat::svc;
using namespace std::chrono_literals;

constexpr char16_t kVersionKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// ZEVAAddUser tells an uninitialised caller by its count of 0, with S_OK.
constexpr DISPID kAddUserDispId = 7;

template <size_t N> void Put(WCHAR (&field)[N], const std::u16string& text) {
    ASSERT_LT(text.size(), N);
    std::copy(text.begin(), text.end(), field);
}

ZEVALOGININFO BobsLogin() {
    ZEVALOGININFO login{};
    login.loginSeq = ZEVACOM_LOGINSEQ_LOGIN;
    Put(login.userId, u"Taro");
    Put(login.winDomainName, u"DOM");
    Put(login.winUserName, u"bob");
    Put(login.policyName, u"営業部ポリシー");
    login.sessionId = 4;
    login.auth = 2;
    return login;
}

TEST_F(AgentComTest, AFreshInstanceServesOnlyWhatItsGuardAllows) {
    CZevaAgentCom object;
    // Refusals happen before the agent lock: they answer while another thread holds it.
    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([&] {
        std::lock_guard agentLock(_Module.AgentLock());
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    size_t refused = 0;
    for (const ZevaMethodEntry& method : kZevaMethods) {
        ZevaArgs args = DefaultZevaArgs(method);
        if (method.guard == ZevaGuardClass::Initialized) {
            EXPECT_EQ(InvokeZevaMethod(object, method, args),
                      method.dispId == kAddUserDispId ? S_OK : S_FALSE)
                << method.name;
            ++refused;
        }
    }
    release.set_value();
    holder.join();
    EXPECT_EQ(refused, 34u);
    EXPECT_EQ(TraceCount("not initialized."), refused);

    // The handshake methods and the limited login query serve a fresh instance.
    BSTR challenge;
    EXPECT_EQ(object.ZEVAGetInterfaceID(&challenge), S_OK);
    EXPECT_FALSE(challenge.empty());
    ZEVALOGININFO login;
    EXPECT_EQ(object.ZEVAGetLoginInfomation(&login), S_OK);
}

TEST_F(AgentComTest, HandshakeWithTheInstallationsKey) {
    CZevaAgentCom object;
    EXPECT_FALSE(ifManager.IsInterfaceCompleted());

    // Without a challenge there is nothing to answer, not even its empty text.
    ZEVAINTERFACEIDINFO idInfo = Digest(u"", clientKey);
    EXPECT_EQ(object.ZEVAInterfaceInitialize(&idInfo, u"201"), S_FALSE);

    // The right challenge under another key.
    BSTR challenge;
    ASSERT_EQ(object.ZEVAGetInterfaceID(&challenge), S_OK);
    EXPECT_TRUE(Traced("<<< ZEVAGetInterfaceID() id:" + Utf8(challenge)));
    idInfo = Digest(challenge, comKey);
    EXPECT_EQ(object.ZEVAInterfaceInitialize(&idInfo, u"201"), S_FALSE);
    EXPECT_EQ(TraceCount("no match id."), 2u);

    // A second challenge replaces the first: only its digest is accepted.
    const std::u16string first = challenge;
    std::this_thread::sleep_for(5ms); // the challenge is the tick count
    BSTR second;
    ASSERT_EQ(object.ZEVAGetInterfaceID(&second), S_OK);
    ASSERT_NE(second, first);
    idInfo = Digest(first, clientKey);
    EXPECT_EQ(object.ZEVAInterfaceInitialize(&idInfo, u"201"), S_FALSE);
    idInfo = Digest(second, clientKey);
    EXPECT_EQ(object.ZEVAInterfaceInitialize(&idInfo, u"201"), S_OK);
    EXPECT_TRUE(TracedInOrder({">>> ZEVAInterfaceInitialize(productID:201)", "id was matched.ok",
                               "<<< ZEVAInterfaceInitialize()"}));
    // Product 201 is connected now; 301 is still missing.
    EXPECT_FALSE(ifManager.IsInterfaceCompleted());
    EXPECT_EQ(ifManager.GetErrorDetail(), u"263");

    // Initialised: no further challenge, no second initialisation.
    BSTR again;
    EXPECT_EQ(object.ZEVAGetInterfaceID(&again), S_FALSE);
    EXPECT_EQ(object.ZEVAInterfaceInitialize(&idInfo, u"301"), S_FALSE);

    // Uninitialising disconnects the product and needs a new handshake.
    EXPECT_EQ(object.ZEVAInterfaceUnInitialize(u"201", 0, 0), S_OK);
    ZEVAPOLICYINFO policyInfo;
    std::int32_t errId = -1;
    EXPECT_EQ(object.ZEVAGetPolicyInfo(u"x.zea", &policyInfo, &errId), S_FALSE);
    EXPECT_EQ(object.ZEVAInterfaceUnInitialize(u"201", 0, 0), S_FALSE);
    EXPECT_EQ(Handshake(object, u"301"), S_OK);
    ifManager.Connect(u"201");
    EXPECT_TRUE(ifManager.IsInterfaceCompleted());
    ASSERT_EQ(object.ZEVAInterfaceUnInitialize(u"301", 0, 0), S_OK);
    EXPECT_FALSE(ifManager.IsInterfaceCompleted());
}

TEST_F(AgentComTest, EventsReachActiveInstancesOnly) {
    CZevaAgentCom active, fresh, left, logger;
    auto activeSink = Listen(active);
    auto freshSink = Listen(fresh);
    auto leftSink = Listen(left);
    auto loggerSink = Listen(logger);
    ASSERT_EQ(Handshake(active, u"201"), S_OK);
    ASSERT_EQ(Handshake(left, u"202"), S_OK);
    ASSERT_EQ(Handshake(logger, u"301"), S_OK);
    ASSERT_EQ(left.ZEVAInterfaceUnInitialize(u"202", 1, 5), S_OK);

    CZevaAgentCom::ZEVAEventBroadcast(ZEVACOM_EVENT_POLICY, 0, u"");
    EXPECT_TRUE(TracedInOrder(
        {"Pre Fire_ZEVAEvent(productid=201 id=5, subId=0, message: pCom:", "Fire_ZEVAEvent(productid=201"}));

    // Event 8 comes only from product 301 asking for it; the caller no longer
    // receives events itself.
    ASSERT_EQ(logger.ZEVAInterfaceUnInitialize(u"301", 0, 7), S_OK);
    ASSERT_EQ(Handshake(logger, u"301"), S_OK);
    ASSERT_EQ(logger.ZEVAInterfaceUnInitialize(u"301", 1, 9), S_OK);
    EXPECT_TRUE(Traced("ZEVAEventBroadcast(ZEVACOM_EVENT_LOGSTOP, 9)"));

    const std::vector<RecordingSink::Event> expected = {{ZEVACOM_EVENT_POLICY, 0, u""},
                                                        {ZEVACOM_EVENT_LOGSTOP, 9, u""}};
    EXPECT_EQ(activeSink->Events(), expected);
    EXPECT_TRUE(freshSink->Events().empty());
    EXPECT_TRUE(leftSink->Events().empty());
    EXPECT_EQ(loggerSink->Events(), (std::vector<RecordingSink::Event>{{ZEVACOM_EVENT_POLICY, 0, u""}}));
}

TEST_F(AgentComTest, EverySinkOfAnInstanceGetsTheEvent) {
    CZevaAgentCom object;
    ASSERT_EQ(Handshake(object, u"201"), S_OK);
    // A sink that fails does not keep the event from the others.
    auto failing = std::make_shared<RecordingSink>(E_FAIL);
    auto second = std::make_shared<RecordingSink>();
    auto removed = std::make_shared<RecordingSink>();
    DWORD failingCookie = 0, secondCookie = 0, removedCookie = 0;
    ASSERT_EQ(object.Advise(failing, &failingCookie), S_OK);
    ASSERT_EQ(object.Advise(removed, &removedCookie), S_OK);
    ASSERT_EQ(object.Advise(second, &secondCookie), S_OK);
    EXPECT_EQ(object.Advise(nullptr, &secondCookie), E_POINTER);
    ASSERT_EQ(object.Unadvise(removedCookie), S_OK);
    EXPECT_EQ(object.Unadvise(removedCookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(object.Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(object.Unadvise(99), CONNECT_E_NOCONNECTION);

    CZevaAgentCom::ZEVAEventBroadcast(ZEVACOM_EVENT_AUTH, 0, u"Taro");
    const std::vector<RecordingSink::Event> expected = {{ZEVACOM_EVENT_AUTH, 0, u"Taro"}};
    EXPECT_EQ(failing->Events(), expected);
    EXPECT_EQ(second->Events(), expected);
    EXPECT_TRUE(removed->Events().empty());

    // A freed slot is used again.
    DWORD reused = 0;
    ASSERT_EQ(object.Advise(removed, &reused), S_OK);
    EXPECT_EQ(reused, removedCookie);
}

TEST_F(AgentComTest, TheLoginRecordInFullOrLimited) {
    ZEVALOGININFO stored = BobsLogin();
    ASSERT_TRUE(_ComManager->SetLoginUserInfo(stored));

    CZevaAgentCom object;
    ZEVALOGININFO login;
    std::memset(&login, 0xCC, sizeof login);
    ASSERT_EQ(object.ZEVAGetLoginInfomation(&login), S_OK);
    EXPECT_TRUE(Traced("<<< ZEVAGetLoginInfomation() : returned limited."));
    ZEVALOGININFO limited{};
    Put(limited.userId, u"Taro");
    Put(limited.winDomainName, u"DOM");
    Put(limited.winUserName, u"bob");
    EXPECT_EQ(std::memcmp(&login, &limited, sizeof login), 0);

    ASSERT_EQ(Handshake(object, u"201"), S_OK);
    ASSERT_EQ(object.ZEVAGetLoginInfomation(&login), S_OK);
    EXPECT_EQ(std::memcmp(&login, &stored, sizeof login), 0);
}

TEST_F(AgentComTest, ProductAnswersReachTheInterfaceManager) {
    CZevaAgentCom provider, logger;
    ASSERT_EQ(Handshake(provider, u"201"), S_OK);
    ASSERT_EQ(Handshake(logger, u"301"), S_OK);

    struct Case {
        std::int32_t cont201;
        std::int32_t cont301;
        bool approved;
    } cases[] = {{1, 1, true}, {1, 0, false}, {5, 1, true}};
    for (const auto& c : cases) {
        ASSERT_EQ(ifManager.Notify(CZAI_REQ_AUTH), 0u);
        // The waiting side does not hold the agent lock; the answers take it.
        std::future<DWORD> waiting =
            std::async(std::launch::async, [this] { return ifManager.Wait(CZAI_REQ_AUTH); });
        EXPECT_EQ(provider.ZEVAUserAuthenticateResponse(u"201", c.cont201), S_OK);
        EXPECT_EQ(logger.ZEVAUserAuthenticateResponse(u"301", c.cont301), S_OK);
        ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(waiting.get() == 0, c.approved) << c.cont201 << "/" << c.cont301;
    }

    ASSERT_EQ(ifManager.Notify(CZAI_REQ_LOGOFF), 0u);
    // An answer for a product the agent does not wait for changes nothing.
    EXPECT_EQ(provider.ZEVALogoutNotificationResponse(u"999"), S_OK);
    EXPECT_EQ(provider.ZEVALogoutNotificationResponse(u"201"), S_OK);
    EXPECT_FALSE(ifManager.IsRequestable());
    EXPECT_EQ(logger.ZEVALogoutNotificationResponse(u"301"), S_OK);
    EXPECT_TRUE(ifManager.IsRequestable());
    EXPECT_EQ(ifManager.Wait(CZAI_REQ_LOGOFF), 0u);
}

TEST_F(AgentComTest, MethodsRefuseOnceTheAgentHasEnded) {
    CZevaAgentCom object;
    ASSERT_EQ(Handshake(object, u"201"), S_OK);
    delete _ComManager;
    _ComManager = nullptr;
    ZEVALOGININFO login;
    EXPECT_EQ(object.ZEVAGetLoginInfomation(&login), S_FALSE);
    EXPECT_EQ(object.ZEVAStopAllProduct(), S_FALSE);
    BSTR profile;
    EXPECT_EQ(object.ZEVAGetProfile(&profile), S_FALSE);
    EXPECT_EQ(TraceCount("agent is not running."), 3u);
    // A new client cannot pass the handshake without the agent's key.
    CZevaAgentCom late;
    EXPECT_EQ(Handshake(late, u"201"), S_FALSE);
    EXPECT_TRUE(Traced("GetHashedID() failed"));
}

TEST_F(AgentComTest, SessionLogonOnWindows7StoresTheSessionAndTellsTheProducts) {
    ASSERT_TRUE(_ComManager->SetLoginUserInfo(BobsLogin()));
    CZevaAgentCom product;
    auto sink = Listen(product);
    ASSERT_EQ(Handshake(product, u"201"), S_OK);
    servicehost_test::SetValue(kVersionKey, u"CurrentVersion", std::u16string(u"6.1"));

    WTSSESSION_NOTIFICATION notification{sizeof(WTSSESSION_NOTIFICATION), 7};
    _Module.HandlerEx(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOGON, &notification);
    // The service host's object passes the handshake like any client.
    EXPECT_TRUE(TracedInOrder({"OS is Windows7.", ">>> ZEVAInterfaceInitialize(productID:ZevaClientAgent)",
                               "id was matched.ok", "winUserName = [bob],sessionId = [7]"}));
    EXPECT_EQ(sink->Events(), (std::vector<RecordingSink::Event>{{ZEVACOM_EVENT_LOGIN, 0, u"DOM\\bob\\7"}}));
    ZEVALOGININFO stored{};
    ASSERT_TRUE(_ComManager->GetLoginUserInfo(stored));
    EXPECT_EQ(stored.sessionId, 7);
    EXPECT_EQ(stored.loginSeq, ZEVACOM_LOGINSEQ_LOGIN);
    ZEVASESSIONINFO si;
    si.sessionId = 7;
    ASSERT_TRUE(_ComManager->GetSessionInfo(si));
    EXPECT_EQ(si.winUserName, u"bob");
    EXPECT_EQ(si.winDomainName, u"DOM");

    // When the last login did not change the Windows user, the products hear nothing.
    gWinUserChanged = 0;
    notification.dwSessionId = 8;
    _Module.HandlerEx(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOGON, &notification);
    EXPECT_EQ(sink->Events().size(), 1u);
    si.sessionId = 8;
    EXPECT_TRUE(_ComManager->GetSessionInfo(si));
}

TEST_F(AgentComTest, SessionLogoffHandsTheLogoutToTheInterface) {
    ZEVASESSIONINFO si;
    si.sessionId = 5;
    si.winDomainName = u"DOM";
    si.winUserName = u"carol";
    ASSERT_TRUE(_ComManager->SetSessionInfo(si));
    WTSSESSION_NOTIFICATION notification{sizeof(WTSSESSION_NOTIFICATION), 5};
    _Module.HandlerEx(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOGOFF, &notification);
    // The handler's own object passes the handshake and hands the logoff on;
    // carol is not the logged-on Windows user, so nothing else changes.
    EXPECT_TRUE(TracedInOrder({"Windows domain/userame session query [DOM/carol]", "id was matched.ok",
                               ">>> ZEVALogoutNotify()", "<<< ZEVALogoutNotify(): other user logout"}));
    EXPECT_FALSE(Traced("ptrObject->ZEVALogoutNotify() failed"));
}

} // namespace
