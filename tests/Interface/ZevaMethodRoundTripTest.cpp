// Every method of the table through the real proxy, wire and stub: what the
// caller passes is what the object receives, and what the object answers is
// what the caller gets back, for every parameter kind and direction.
#include <gtest/gtest.h>

#include <cstring>

#include "Interface/ZevaMethodBinding.h"
#include "ZevaServerFixture.h"

namespace zevatest {
namespace {

// Builds the label for a failed check from the method name and one parameter's name, so a mismatch
// inside the loop says which argument went wrong.
std::string Describe(const ZevaMethodEntry& method, std::size_t index) {
    return std::string(method.name) + " parameter " + std::string(method.params[index].name);
}

// Sends every entry of kZevaMethods over one connection. Each call must leave exactly one record
// in the fake object's call history, and the final count depends on that.
TEST(ZevaMethodRoundTrip, EveryMethodCarriesItsValuesBothWays) {
    ZevaServerFixture fixture;
    auto proxy = fixture.Connect();
    // Object(0) waits for the object the server made for the first connection and comes back empty
    // if the wait runs out, so the assert stops the test instead of dereferencing nothing.
    auto object = fixture.Object(0);
    ASSERT_TRUE(object);

    for (const ZevaMethodEntry& method : kZevaMethods) {
        SCOPED_TRACE(std::string(method.name));
        // Seeding with the method's DISPID gives each method its own inputs, and a rerun sends the
        // same ones.
        const ZevaArgs sent = SampleInputs(method, static_cast<std::uint32_t>(method.dispId));
        // The call overwrites the Out and InOut slots of args with the answer, so sent keeps the
        // outgoing values for the check on the object's side.
        ZevaArgs args = sent;
        // The proxy is called through its C++ methods, exactly as a product calls it.
        const HRESULT hr = InvokeZevaMethod(*proxy, method, args);
        // SampleResult picks S_OK, S_FALSE or E_NOTIMPL by DISPID modulo 3, so failure results
        // must cross the wire unchanged too; DISPID 4, for example, expects S_FALSE.
        EXPECT_EQ(hr, SampleResult(method));

        const auto calls = object->Calls();
        ASSERT_FALSE(calls.empty());
        // The calls are made one at a time and each returns before the next, so the newest record
        // is the call just made.
        const auto& received = calls.back();
        ASSERT_EQ(received.dispId, method.dispId);

        // Rebuilds the fake's answer from the same seed and the same fill, so the values that came
        // back can be compared without reading the fake's internals.
        ZevaArgs answered = DefaultZevaArgs(method);
        FillSampleOutputs(method, FakeZevaAgentCom::OutputSeed(method), answered);
        for (std::size_t i = 0; i < method.params.size(); ++i) {
            const ZevaParamDirection direction = method.params[i].direction;
            // An Out parameter carries nothing to the callee, so the object must see its default.
            // In and InOut slots must arrive exactly as sent.
            const ZevaValue expectedThere =
                direction == ZevaParamDirection::Out ? DefaultZevaValue(method.params[i]) : sent[i];
            EXPECT_EQ(received.args[i], expectedThere) << Describe(method, i);
            if (direction != ZevaParamDirection::In) {
                EXPECT_EQ(args[i], answered[i]) << Describe(method, i);
            }
        }
    }
    // One recorded call per table entry: no method was sent twice and none was dropped.
    EXPECT_EQ(object->Calls().size(), kZevaMethods.size());
}

TEST(ZevaMethodRoundTrip, TypedRecordsArriveWholeAndInOutRecordsComeBackChanged) {
    ZevaServerFixture fixture;
    auto proxy = fixture.Connect();
    auto object = fixture.Object(0);
    ASSERT_TRUE(object);
    // The handler for DISPID 1 is what ZEVAUserAuthenticate reaches in this test. It reads the
    // records the caller sent, then replaces all three with its own.
    object->SetHandler(1, [](ZevaArgs& args) {
        ZEVAAUTHINFO auth;
        // Records travel as raw byte copies of the struct, so copying the bytes back into a struct
        // reads every field at its own offset.
        std::memcpy(&auth, std::get<ZevaRecordBytes>(args[0]).data(), sizeof(auth));
        EXPECT_EQ(std::u16string(auth.userId), u"yamada");
        EXPECT_EQ(auth.sessionId, -1);
        // A negative sessionId and a single set byte deep in mediaId show that the whole record
        // arrived with its signs intact, not just a prefix.
        EXPECT_EQ(auth.mediaId[31], 0xA5);
        auth.useSSO = 1;
        std::memcpy(auth.winUserName, u"taro", sizeof(u"taro"));
        ZEVALOGININFO login{};
        login.loginSeq = ZEVACOM_LOGINSEQ_AUTH;
        login.deviceName[127] = ZEVA_NETWORKUSE_AUTOLOGIN;
        ZEVAERRORINFO error{};
        std::memcpy(error.agentErrCode, u"00100", sizeof(u"00100"));
        const auto* a = reinterpret_cast<const std::uint8_t*>(&auth);
        const auto* l = reinterpret_cast<const std::uint8_t*>(&login);
        const auto* e = reinterpret_cast<const std::uint8_t*>(&error);
        args[0] = ZevaRecordBytes(a, a + sizeof(auth));
        args[1] = ZevaRecordBytes(l, l + sizeof(login));
        args[2] = ZevaRecordBytes(e, e + sizeof(error));
        return S_OK;
    });

    ZEVAAUTHINFO auth{};
    std::memcpy(auth.userId, u"yamada", sizeof(u"yamada"));
    auth.sessionId = -1;
    auth.mediaId[31] = 0xA5;
    ZEVALOGININFO login;
    // The 0x77 fill would show through any field the reply fails to overwrite. login.remote
    // reading 0 afterwards proves the caller's record was replaced whole.
    std::memset(&login, 0x77, sizeof(login)); // whatever the caller had there is replaced
    ZEVAERRORINFO error{};
    ASSERT_EQ(proxy->ZEVAUserAuthenticate(&auth, &login, &error), S_OK);
    EXPECT_EQ(auth.useSSO, 1);
    EXPECT_EQ(std::u16string(auth.winUserName), u"taro");
    // The handler left userId alone, so it must survive the InOut round trip unchanged.
    EXPECT_EQ(std::u16string(auth.userId), u"yamada");
    EXPECT_EQ(login.loginSeq, ZEVACOM_LOGINSEQ_AUTH);
    EXPECT_EQ(login.deviceName[127], ZEVA_NETWORKUSE_AUTOLOGIN);
    EXPECT_EQ(login.remote, 0);
    EXPECT_EQ(std::u16string(error.agentErrCode), u"00100");
}

// The proxy checks record and out pointers itself and returns E_POINTER without sending anything,
// which the empty call history confirms.
TEST(ZevaMethodRoundTrip, NullRecordOrOutPointerIsRefusedBeforeSending) {
    ZevaServerFixture fixture;
    auto proxy = fixture.Connect();
    auto object = fixture.Object(0);
    ZEVALOGININFO login{};
    std::int32_t errId = 0;
    EXPECT_EQ(proxy->ZEVAGetLoginInfomation(nullptr), E_POINTER);
    EXPECT_EQ(proxy->ZEVALoginNotify(nullptr, &login), E_POINTER);
    EXPECT_EQ(proxy->ZEVADeleteUser(u"x", nullptr), E_POINTER);
    EXPECT_EQ(proxy->ZEVAGetNetworkUser(nullptr, &errId), E_POINTER);
    EXPECT_TRUE(object->Calls().empty());
    // A valid call after the refusals still goes through and gets the fake's sample result, so the
    // connection stayed usable.
    EXPECT_EQ(proxy->ZEVAGetLoginInfomation(&login), SampleResult(*FindZevaMethod(27)));
}

} // namespace
} // namespace zevatest
