// The server and the proxy together over socket pairs: refusal of malformed
// frames, events, slow clients, broken connections and re-entrant sinks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Interface/ZevaWireMessages.h"
#include "Interface/ZevaWireWriter.h"
#include "ZevaServerFixture.h"

namespace zevatest {
namespace {

using namespace std::chrono_literals;

struct ReceivedEvent {
    std::int32_t id;
    std::int32_t subId;
    std::u16string message;
    friend bool operator==(const ReceivedEvent&, const ReceivedEvent&) = default;
};

// Records each event under a lock, because events arrive on the proxy's thread while the test
// reads from its own. Count takes a full copy of the list.
class RecordingSink final : public IZevaAgentComEvents {
public:
    HRESULT ZEVAEvent(std::int32_t id, std::int32_t subId, const BSTR& message) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back({id, subId, message});
        return S_OK;
    }
    std::vector<ReceivedEvent> Events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::size_t Count() const { return Events().size(); }

private:
    mutable std::mutex m_mutex;
    std::vector<ReceivedEvent> m_events;
};

// Little-endian: 100 becomes the bytes 0x64, 0, 0, 0.
std::string Le32(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// A payloadLength of 0xFFFFFFFF is a marker meaning "use payload.size()". Any other value is
// written as given, so a header can announce more or fewer bytes than follow. Because of the
// marker, 0xFFFFFFFF itself cannot be announced.
std::string Frame(ZevaFrameKind kind, DISPID dispId, const std::string& payload,
                  std::uint32_t payloadLength = 0xFFFFFFFFu) {
    std::string frame(kZevaFrameHeaderSize, '\0');
    WriteZevaFrameHeader(
        frame.data(),
        {kind, 1, dispId,
         payloadLength == 0xFFFFFFFFu ? static_cast<std::uint32_t>(payload.size()) : payloadLength});
    return frame + payload;
}

std::string Tagged(ZevaParamKind kind, const std::string& body) {
    return std::string(1, static_cast<char>(kind)) + body;
}

// A record of exactly sizeof(ZEVAAUTHINFO) bytes, every byte set to fill. With 'A' no text field
// contains a zero, which produces the "without its terminating zero" case.
std::string AuthRecord(char fill) {
    return Tagged(ZevaParamKind::Record,
                  Le32(sizeof(ZEVAAUTHINFO)) + std::string(sizeof(ZEVAAUTHINFO), fill));
}

// The end of the connection reaches the client: whatever was still queued for it,
// then the close.
bool ClosedByServer(plat::LocalSocket& socket) {
    // Reads one byte at a time until a read fails, so data queued before the close is drained
    // first. Only 20 s with nothing readable returns false.
    char byte;
    for (;;) {
        if (socket.WaitReadable(20000) != WAIT_OBJECT_0)
            return false;
        if (socket.ReceiveAll(&byte, 1) != plat::ReceiveResult::Ok)
            return true;
    }
}

struct MalformedFrame {
    const char* name;
    std::string bytes;
    const char* logged;
};

// Bytes 3 and 4 are overwritten to break the magic and the version. The DISPID 0 and 38 cases, the
// stray "x" byte, and the reply and advise frames all pass the header checks and fail later. After
// each case, the long-lived proxy must still be answered, and at the end only it remains
// connected.
TEST(ZevaComServer, MalformedFrameClosesItsConnectionAndTheServerGoesOn) {
    std::string badMagic = Frame(ZevaFrameKind::Call, 4, "");
    badMagic[3] = 'X';
    std::string badVersion = Frame(ZevaFrameKind::Call, 4, "");
    badVersion[4] = 2;
    const MalformedFrame cases[] = {
        {"wrong magic", badMagic, "wrong magic"},
        {"wrong version", badVersion, "unsupported version"},
        {"length over 1 MiB, payload never sent", Frame(ZevaFrameKind::Call, 4, "", kZevaMaxPayloadSize + 1),
         "over the size limit"},
        {"unknown DISPID", Frame(ZevaFrameKind::Call, 38, ""), "unknown DISPID"},
        {"DISPID 0 called", Frame(ZevaFrameKind::Call, 0, ""), "unknown DISPID"},
        {"text where an int belongs",
         Frame(ZevaFrameKind::Call, 6,
               Tagged(ZevaParamKind::Bstr, Le32(0)) + Tagged(ZevaParamKind::Int32, Le32(0))),
         "value of the wrong kind"},
        {"BSTR longer than the payload",
         Frame(ZevaFrameKind::Call, 9, Tagged(ZevaParamKind::Bstr, Le32(100)) + std::string(10, 'a')),
         "value truncated"},
        {"record one byte short",
         Frame(ZevaFrameKind::Call, 5,
               Tagged(ZevaParamKind::Record,
                      Le32(sizeof(ZEVAAUTHINFO) - 1) + std::string(sizeof(ZEVAAUTHINFO) - 1, 0))),
         "record of the wrong size"},
        {"record text without terminator", Frame(ZevaFrameKind::Call, 5, AuthRecord('A')),
         "without its terminating zero"},
        {"byte after the last value", Frame(ZevaFrameKind::Call, 4, "x"), "bytes after the last value"},
        {"reply sent by a client", Frame(ZevaFrameKind::Reply, 4, Tagged(ZevaParamKind::Int32, Le32(0))),
         "does not send replies"},
        {"advise with a payload", Frame(ZevaFrameKind::Advise, 0, "x"), "not allowed for the frame kind"},
    };

    ZevaServerFixture fixture;
    auto proxy = fixture.Connect();
    ASSERT_TRUE(fixture.Object(0));
    for (const MalformedFrame& c : cases) {
        SCOPED_TRACE(c.name);
        plat::LocalSocket raw = fixture.ConnectRaw();
        ASSERT_TRUE(raw.SendAll(c.bytes.data(), c.bytes.size()));
        EXPECT_TRUE(ClosedByServer(raw));
        EXPECT_TRUE(WaitUntil([&] { return fixture.LogContains(c.logged); })) << fixture.LogText();

        ZEVALOGININFO login{};
        EXPECT_EQ(proxy->ZEVAGetLoginInfomation(&login), SampleResult(*FindZevaMethod(27)));
    }
    EXPECT_TRUE(WaitUntil([&] { return fixture.Server().ConnectionCount() == 1; }));
}

// Client and server run in this one process, so the logged uid and pid must be the test's own.
TEST(ZevaComServer, LogsEachClientsUidAndPid) {
    ZevaServerFixture fixture;
    auto proxy = fixture.Connect();
    ASSERT_TRUE(fixture.Object(0));
    const std::string expected =
        "client connected: uid=" + std::to_string(getuid()) + " pid=" + std::to_string(getpid());
    EXPECT_TRUE(fixture.LogContains(expected)) << fixture.LogText();
}

// Both sinks share the proxy's single registration at the agent, so SinkCount stays 1. The proxy
// itself hands each event to the sinks advised when it arrives. The agent-side sink goes away only
// with the last Unadvise. A cookie already unadvised is refused with CONNECT_E_NOCONNECTION.
TEST(ZevaComServer, EventsFlowOnlyBetweenAdviseAndUnadvise) {
    ZevaServerFixture fixture;
    auto proxy = fixture.Connect();
    auto object = fixture.Object(0);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->Fire(1, 0, u"before advise"), 0);

    auto first = std::make_shared<RecordingSink>();
    auto second = std::make_shared<RecordingSink>();
    DWORD firstCookie = 0;
    DWORD secondCookie = 0;
    ASSERT_EQ(proxy->Advise(first, &firstCookie), S_OK);
    EXPECT_EQ(object->SinkCount(), 1u);
    EXPECT_EQ(object->Fire(2, 0, u"DOMAIN\\taro\\1"), 1);
    ASSERT_TRUE(WaitUntil([&] { return first->Count() == 1; }));
    ASSERT_EQ(proxy->Advise(second, &secondCookie), S_OK);
    EXPECT_EQ(object->SinkCount(), 1u) << "one connection, one sink at the agent";
    EXPECT_EQ(object->Fire(8, 5, u""), 1);

    const std::vector<ReceivedEvent> both = {{2, 0, u"DOMAIN\\taro\\1"}, {8, 5, u""}};
    ASSERT_TRUE(WaitUntil([&] { return first->Count() == 2 && second->Count() == 1; }));
    EXPECT_EQ(first->Events(), both);
    EXPECT_EQ(second->Events(), std::vector<ReceivedEvent>{both[1]});

    EXPECT_EQ(proxy->Unadvise(firstCookie), S_OK);
    EXPECT_EQ(object->SinkCount(), 1u);
    EXPECT_EQ(proxy->Unadvise(secondCookie), S_OK);
    EXPECT_EQ(object->SinkCount(), 0u);
    EXPECT_EQ(object->Fire(7, 0, u"after unadvise"), 0);
    EXPECT_EQ(proxy->Unadvise(secondCookie), CONNECT_E_NOCONNECTION);
}

TEST(ZevaComServer, ClientThatStopsReadingIsDroppedWithoutStallingOthers) {
    ZevaComServerOptions options;
    options.maxQueuedBytes = 16 * 1024;
    ZevaServerFixture fixture(options);

    plat::LocalSocket stalled = fixture.ConnectRaw();
    auto stalledObject = fixture.Object(0);
    std::string advise;
    // A bare Advise control frame gives the agent a sink for the raw connection, whose client
    // never reads.
    ASSERT_EQ(EncodeZevaControl(ZevaFrameKind::Advise, 1, advise), ZevaWireError::None);
    ASSERT_TRUE(stalled.SendAll(advise.data(), advise.size()));
    ASSERT_TRUE(WaitUntil([&] { return stalledObject->SinkCount() == 1; }));

    auto proxy = fixture.Connect();
    auto readingObject = fixture.Object(1);
    auto sink = std::make_shared<RecordingSink>();
    DWORD cookie = 0;
    ASSERT_EQ(proxy->Advise(sink, &cookie), S_OK);

    // Fires as the agent does, from one thread, to both clients; the stalled
    // client never reads a byte.
    const std::u16string message(200, u'm');
    constexpr int kLimit = 100000;
    auto firing = std::async(std::launch::async, [&] {
        int fired = 0;
        // The loop ends when Fire reaches no sink on the stalled connection, meaning the server
        // dropped it, or after kLimit events. Every 64 events, it waits for the reading client to
        // catch up so that client's queue never reaches the limit.
        while (fired < kLimit && stalledObject->Fire(3, fired, message) == 1) {
            readingObject->Fire(3, fired, u"x");
            if (++fired % 64 == 0)
                WaitUntil([&] { return sink->Count() == static_cast<std::size_t>(fired); });
        }
        return fired;
    });
    // If Fire blocked on the stalled socket, the thread would never finish and wait_for would time
    // out.
    ASSERT_EQ(firing.wait_for(60s), std::future_status::ready) << "the firing thread waited on a socket";
    const int fired = firing.get();
    EXPECT_LT(fired, kLimit);
    EXPECT_TRUE(fixture.LogContains("dropped: client does not read")) << fixture.LogText();
    EXPECT_TRUE(WaitUntil([&] { return stalledObject->SinkCount() == 0; })) << "the dropped connection ended";
    EXPECT_TRUE(ClosedByServer(stalled));

    // Every event fired before the drop still reaches the reading client, and its connection keeps
    // working.
    EXPECT_TRUE(WaitUntil([&] { return sink->Count() == static_cast<std::size_t>(fired); }));
    EXPECT_EQ(readingObject->Fire(4, 0, u"still here"), 1);
    ZEVALOGININFO login{};
    EXPECT_EQ(proxy->ZEVAGetLoginInfomation(&login), SampleResult(*FindZevaMethod(27)));
}

TEST(ZevaComServer, PendingAndLaterCallsFailWithDisconnectedWhenTheServerGoesAway) {
    ZevaServerFixture fixture;
    auto proxy = fixture.Connect();
    auto object = fixture.Object(0);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The handler signals that the call has entered, then blocks. Stop runs on its own thread
    // because it may wait for this handler.
    object->SetHandler(4, [&](ZevaArgs&) {
        entered.set_value();
        released.wait();
        return S_OK;
    });

    auto pending = std::async(std::launch::async, [&] { return proxy->ZEVALoginCancelNotify(); });
    entered.get_future().wait();
    auto stopping = std::async(std::launch::async, [&] { fixture.Server().Stop(); });
    // The pending call must fail while the handler is still blocked. Only then is it released, so
    // that Stop can finish.
    ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(pending.get(), RPC_E_DISCONNECTED);
    release.set_value();
    stopping.get();

    EXPECT_FALSE(proxy->IsConnected());
    ZEVAAUTHINFO auth{};
    std::memcpy(auth.userId, u"keep", sizeof(u"keep"));
    // Filled with 0x55 so the checks below can tell cleared output from untouched memory.
    ZEVALOGININFO login;
    std::memset(&login, 0x55, sizeof(login));
    ZEVAERRORINFO error;
    std::memset(&error, 0x55, sizeof(error));
    EXPECT_EQ(proxy->ZEVAUserAuthenticate(&auth, &login, &error), RPC_E_DISCONNECTED);
    EXPECT_EQ(std::u16string(auth.userId), u"keep") << "an in/out record keeps what the caller put in";
    EXPECT_EQ(login.loginSeq, 0) << "an out record never holds stale memory";
    EXPECT_EQ(error.errId, 0);
    DWORD cookie = 0;
    EXPECT_EQ(proxy->Advise(std::make_shared<RecordingSink>(), &cookie), RPC_E_DISCONNECTED);
}

TEST(ZevaComServer, ConcurrentCallsOnOneProxyGetTheirOwnReplies) {
    ZevaServerFixture fixture;
    auto proxy = fixture.Connect();
    auto object = fixture.Object(0);
    // The reply is built from the first argument: the tag returns as the sessionId of the record,
    // and twice the tag as the error id. For example, thread 3, call 7 sends 3007 and expects 3007
    // and 6014. Tags are unique across threads, so a reply delivered to the wrong caller is
    // counted.
    object->SetHandler(8, [](ZevaArgs& args) {
        ZEVALOGININFO login{};
        login.sessionId = std::get<std::int32_t>(args[0]);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&login);
        args[2] = ZevaRecordBytes(bytes, bytes + sizeof(login));
        args[3] = login.sessionId * 2;
        return S_OK;
    });

    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::int32_t tag = t * 1000 + i;
                ZEVALOGININFO login{};
                std::int32_t errId = 0;
                if (proxy->ZEVAGetUserDetail(tag, u"user", &login, &errId) != S_OK ||
                    login.sessionId != tag || errId != tag * 2)
                    ++wrong;
            }
        });
    }
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(wrong, 0);
}

// Calls the agent from inside ZEVAEvent through the proxy that delivered the event.
class CallingSink final : public IZevaAgentComEvents {
public:
    // A weak_ptr, so the sink does not own the proxy it calls through.
    explicit CallingSink(std::weak_ptr<IZevaAgentCom> agent) : m_agent(std::move(agent)) {}
    HRESULT ZEVAEvent(std::int32_t, std::int32_t, const BSTR&) override {
        ZEVALOGININFO login{};
        // The call is made on the thread delivering the event; the result is stored under the lock
        // that Done() reads.
        const HRESULT hr = m_agent.lock()->ZEVAGetLoginInfomation(&login);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result = hr;
        m_userId = login.userId;
        m_done = true;
        return S_OK;
    }
    bool Done() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_done;
    }
    // Read by the test only after Done() returns true.
    HRESULT m_result = E_FAIL;
    std::u16string m_userId;

private:
    std::weak_ptr<IZevaAgentCom> m_agent;
    std::mutex m_mutex;
    bool m_done = false;
};

TEST(ZevaComServer, SinkMayCallTheAgentFromInsideAnEvent) {
    ZevaServerFixture fixture;
    std::shared_ptr<IZevaAgentCom> proxy = fixture.Connect();
    auto object = fixture.Object(0);
    // A raw pointer, because a shared_ptr captured in a handler stored inside the same object
    // would make the object own itself.
    FakeZevaAgentCom* agent = object.get();
    object->SetHandler(16, [agent](ZevaArgs&) {
        agent->Fire(7, 0, u"");
        return S_OK;
    });
    object->SetHandler(27, [](ZevaArgs& args) {
        ZEVALOGININFO login{};
        std::memcpy(login.userId, u"sato", sizeof(u"sato"));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&login);
        args[0] = ZevaRecordBytes(bytes, bytes + sizeof(login));
        return S_OK;
    });
    auto sink = std::make_shared<CallingSink>(proxy);
    DWORD cookie = 0;
    ASSERT_EQ(proxy->Advise(sink, &cookie), S_OK);

    // The handler for 16 fires an event during the call. The sink answers it with a call for 27,
    // whose handler puts "sato" into the login record.
    ASSERT_EQ(proxy->ZEVAStopAllProduct(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return sink->Done(); }));
    EXPECT_EQ(sink->m_result, S_OK);
    EXPECT_EQ(sink->m_userId, u"sato");
}

// Holds the last reference to its proxy and lets it go while handling an event.
class ReleasingSink final : public IZevaAgentComEvents {
public:
    // Releasing m_agent here drops the last reference to the proxy while the proxy is still
    // delivering this event.
    HRESULT ZEVAEvent(std::int32_t, std::int32_t, const BSTR&) override {
        m_agent.reset();
        m_released = true;
        return S_OK;
    }
    std::shared_ptr<IZevaAgentCom> m_agent;
    std::atomic<bool> m_released{false};
};

TEST(ZevaComServer, ProxyReleasedInsideItsOwnEventEndsTheConnection) {
    ZevaServerFixture fixture;
    auto sink = std::make_shared<ReleasingSink>();
    {
        // After the move, the sink holds the only reference to the proxy.
        auto proxy = fixture.Connect();
        DWORD cookie = 0;
        ASSERT_EQ(proxy->Advise(sink, &cookie), S_OK);
        sink->m_agent = std::move(proxy);
    }
    auto object = fixture.Object(0);
    EXPECT_EQ(object->Fire(6, 0, u""), 1);
    EXPECT_TRUE(WaitUntil([&] { return sink->m_released.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return object->SinkCount() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return fixture.Server().ConnectionCount() == 0; }));
}

TEST(ZevaComServer, CallsOverTheFrameLimitOrFaultingFailButTheConnectionStays) {
    ZevaServerFixture fixture;
    auto proxy = fixture.Connect();
    auto object = fixture.Object(0);
    // Handler 22 answers with kZevaMaxFrameSize / 2 UTF-16 units, kZevaMaxFrameSize bytes of text
    // alone, so its reply cannot fit into a frame. Handler 26 throws.
    object->SetHandler(22, [](ZevaArgs& args) {
        args[0] = std::u16string(kZevaMaxFrameSize / 2, u'p');
        return S_OK;
    });
    object->SetHandler(26, [](ZevaArgs&) -> HRESULT { throw std::runtime_error("broken"); });

    std::int32_t errId = 0;
    // An argument of the same size makes the proxy refuse the call with E_INVALIDARG before
    // anything is sent.
    EXPECT_EQ(proxy->ZEVADeleteUser(std::u16string(kZevaMaxFrameSize / 2, u'u'), &errId), E_INVALIDARG);
    BSTR profile = u"stale";
    EXPECT_EQ(proxy->ZEVAGetProfile(&profile), RPC_E_SERVERFAULT);
    // After a failed call, the out string is reset, not left with the caller's old value.
    EXPECT_EQ(profile, u"");
    BSTR list;
    EXPECT_EQ(proxy->ZEVAGetAPStatusList(&list), RPC_E_SERVERFAULT);
    EXPECT_TRUE(fixture.LogContains("does not fit into a frame"));
    EXPECT_TRUE(fixture.LogContains("exception: broken"));

    EXPECT_TRUE(proxy->IsConnected());
    EXPECT_EQ(proxy->ZEVADeleteUser(std::u16string(1000, u'u'), &errId), SampleResult(*FindZevaMethod(9)));
    // Three calls: the two that failed at the server and the final small DeleteUser.
    EXPECT_EQ(object->Calls().size(), 3u) << "the oversized call never reached the object";
}

TEST(ZevaComServer, ConnectionWithoutAnObjectIsClosed) {
    // The factory returns no object for any peer, so every served connection has nothing to call.
    ZevaComServer server([](const plat::PeerCredentials&) { return std::shared_ptr<IZevaAgentCom>(); });
    plat::LocalSocket client;
    plat::LocalSocket served;
    ASSERT_TRUE(plat::LocalSocket::CreatePair(client, served));
    server.Serve(std::move(served));
    auto proxy = ZevaComClient::Attach(std::move(client));
    EXPECT_EQ(proxy->ZEVALoginCancelNotify(), RPC_E_DISCONNECTED);
}

} // namespace
} // namespace zevatest
