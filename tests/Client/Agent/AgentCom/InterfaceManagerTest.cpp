// The product-interface manager: which products it waits for, their
// connections, the requests they owe an answer to, and the diagnostic code a
// failed check leaves behind.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "AgentCom/ZevaInterfaceManager.h"
#include "Platform/Text.h"

namespace {

using namespace std::chrono_literals;

// Builds one product record for Initialize. responseManage 1 marks a product the manager waits for
// and 0 one it ignores. The display name comes from the id, e.g. u"201" gives "Product 201".
ZEVAAPINFO Product(const std::u16string& id, DWORD responseManage, DWORD responseTimeout) {
    ZEVAAPINFO product;
    product.productId = id;
    product.displayName = u"Product " + id;
    product.responseManage = responseManage;
    product.responseTimeout = responseTimeout;
    return product;
}

// Every TEST_F starts from the same freshly initialized three-product manager, so connections,
// open requests and answers never carry over from one test to the next.
class InterfaceManagerTest : public ::testing::Test {
protected:
    // Products 201 and 301 are managed, 401 is not; the largest managed
    // time-out (300 ms) applies, not that of the unmanaged product.
    void SetUp() override {
        // A fatal ASSERT inside SetUp skips the test body, so no test runs against a manager whose
        // Initialize failed.
        ASSERT_EQ(manager.Initialize(
                      {Product(u"201", 1, 200), Product(u"401", 0, 60000), Product(u"301", 1, kTimeoutMs)}),
                  0u);
    }

    // Connects just the two managed products. 401 is left out because an unmanaged product is
    // never needed for IsInterfaceCompleted.
    void ConnectAll() {
        manager.Connect(u"201");
        manager.Connect(u"301");
    }

    // Must stay the largest managed time-out passed in SetUp: the first test compares
    // GetResponseTimeout with it, and the silent-product test waits at least this long.
    static constexpr DWORD kTimeoutMs = 300;
    CZevaInterfaceManager manager;
};

TEST_F(InterfaceManagerTest, OnlyManagedProductsCountAndTheLargestTimeoutApplies) {
    EXPECT_EQ(manager.GetResponseTimeout(), kTimeoutMs);
    ConnectAll();
    // The unmanaged product is never waited for.
    EXPECT_TRUE(manager.IsInterfaceCompleted());
    // Both managed products answer 0 before Wait is called, so Wait returns 0 without spending the
    // 300 ms time-out.
    ASSERT_EQ(manager.Notify(CZAI_REQ_AUTH), 0u);
    manager.Response(CZAI_REQ_AUTH, u"201", 0);
    manager.Response(CZAI_REQ_AUTH, u"301", 0);
    EXPECT_EQ(manager.Wait(CZAI_REQ_AUTH), 0u);

    // A second initialisation starts over.
    ASSERT_EQ(manager.Initialize({}), 0u);
    // With an empty product list the time-out falls to 0 and no product is left to connect, so the
    // interface counts as complete with nothing connected.
    EXPECT_EQ(manager.GetResponseTimeout(), 0u);
    EXPECT_TRUE(manager.IsInterfaceCompleted());
}

TEST_F(InterfaceManagerTest, InterfaceCompletedOnceEveryManagedProductConnected) {
    EXPECT_FALSE(manager.IsInterfaceCompleted());
    // The detail code is "26" plus the ProductCharacter of the first managed product not yet
    // connected. It is "261" for 201 here, and "263" for 301 once 201 is in.
    EXPECT_EQ(manager.GetErrorDetail(), u"261");

    manager.Connect(u"201");
    manager.Connect(u"999"); // not managed: ignored
    // "30" is a prefix of "301", but ids are compared whole, so 301 stays unconnected.
    manager.Connect(u"30");  // ids match exactly
    EXPECT_FALSE(manager.IsInterfaceCompleted());
    EXPECT_EQ(manager.GetErrorDetail(), u"263");

    manager.Connect(u"301");
    EXPECT_TRUE(manager.IsInterfaceCompleted());

    // Disconnecting undoes completion, and the detail code goes back to naming 201.
    manager.Disconnect(u"201");
    EXPECT_FALSE(manager.IsInterfaceCompleted());
    EXPECT_EQ(manager.GetErrorDetail(), u"261");
}

TEST_F(InterfaceManagerTest, RequestsStayOpenUntilTheirProductAnswers) {
    // Nothing is pending before the first Notify, so a request may be made.
    EXPECT_TRUE(manager.IsRequestable());
    // Every product owes an answer, connected or not.
    ASSERT_EQ(manager.Notify(CZAI_REQ_LOGOFF), 0u);
    EXPECT_FALSE(manager.IsRequestable());
    // The code is "25" plus the character of the first product still owing an answer: "251" for
    // 201, then "253" for 301 once 201 has answered.
    EXPECT_EQ(manager.GetErrorDetail(), u"251");

    // An answer to the other request, or from an unknown product, clears nothing.
    manager.Response(CZAI_REQ_AUTH, u"201", 0);
    // An id the manager was not initialized with leaves every open request as it was.
    manager.Response(CZAI_REQ_LOGOFF, u"777", 0);
    EXPECT_FALSE(manager.IsRequestable());
    EXPECT_EQ(manager.GetErrorDetail(), u"251");

    manager.Response(CZAI_REQ_LOGOFF, u"201", 0);
    EXPECT_FALSE(manager.IsRequestable());
    EXPECT_EQ(manager.GetErrorDetail(), u"253");
    // The last managed answer closes the request. The unmanaged 401 never answers and is not
    // waited for.
    manager.Response(CZAI_REQ_LOGOFF, u"301", 0);
    EXPECT_TRUE(manager.IsRequestable());
}

TEST_F(InterfaceManagerTest, WaitEndsWhenTheLastProductAnswers) {
    ConnectAll();
    ASSERT_EQ(manager.Notify(CZAI_REQ_AUTH), 0u);
    manager.Response(CZAI_REQ_AUTH, u"201", 0);
    // Wait blocks, so it runs on its own thread. The 50 ms check shows it is still waiting while
    // 301's answer is outstanding.
    std::future<DWORD> waiting =
        std::async(std::launch::async, [this] { return manager.Wait(CZAI_REQ_AUTH); });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    manager.Response(CZAI_REQ_AUTH, u"301", 0);
    // 5 s is far beyond the 300 ms time-out, so this bound only trips if Wait never returns. A
    // Wait that timed out would instead fail the next check with 1.
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 0u);
}

TEST_F(InterfaceManagerTest, AVetoEndsTheWaitWithTheRefusal) {
    ASSERT_EQ(manager.Notify(CZAI_REQ_AUTH), 0u);
    // A nonzero answer is a refusal: even with 301 agreeing, Wait must report a nonzero result.
    manager.Response(CZAI_REQ_AUTH, u"201", 1);
    manager.Response(CZAI_REQ_AUTH, u"301", 0);
    EXPECT_NE(manager.Wait(CZAI_REQ_AUTH), 0u);

    // A new request forgets the old answers.
    ASSERT_EQ(manager.Notify(CZAI_REQ_AUTH), 0u);
    // If the new Notify had kept 201's earlier refusal, this Wait would still fail.
    manager.Response(CZAI_REQ_AUTH, u"201", 0);
    manager.Response(CZAI_REQ_AUTH, u"301", 0);
    EXPECT_EQ(manager.Wait(CZAI_REQ_AUTH), 0u);
}

TEST_F(InterfaceManagerTest, ASilentProductCostsTheWholeTimeoutAndIsNamed) {
    ConnectAll();
    // Only 201 answers, so Wait has to run out the full 300 ms time-out.
    ASSERT_EQ(manager.Notify(CZAI_REQ_LOGOFF), 0u);
    manager.Response(CZAI_REQ_LOGOFF, u"201", 0);
    const auto start = std::chrono::steady_clock::now();
    // On a time-out Wait returns 1, and the detail code becomes "2b" plus the character of the
    // product that stayed silent, so "2b3" for 301.
    EXPECT_EQ(manager.Wait(CZAI_REQ_LOGOFF), 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kTimeoutMs));
    // Product 301 did not answer in time.
    EXPECT_EQ(manager.GetErrorDetail(), u"2b3");
}

// With only an unmanaged product, the time-out is 0 and nobody owes an answer. Wait therefore
// returns 0 at once, and the 1 s bound shows the unmanaged product's 5000 ms is not applied.
TEST(InterfaceManagerNoProducts, NothingToWaitFor) {
    CZevaInterfaceManager manager;
    ASSERT_EQ(manager.Initialize({Product(u"201", 0, 5000)}), 0u);
    EXPECT_TRUE(manager.IsInterfaceCompleted());
    ASSERT_EQ(manager.Notify(CZAI_REQ_AUTH), 0u);
    EXPECT_TRUE(manager.IsRequestable());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(manager.Wait(CZAI_REQ_AUTH), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(InterfaceManagerRequests, UnknownRequestKindsAreRefused) {
    CZevaInterfaceManager manager;
    ASSERT_EQ(manager.Initialize({Product(u"201", 1, 100)}), 0u);
    // -1 and CZAI_REQ_COUNT sit just outside the valid request kinds, one on each side. Notify,
    // Response and Wait each refuse them with 1.
    for (int type : {-1, CZAI_REQ_COUNT}) {
        EXPECT_EQ(manager.Notify(type), 1u) << type;
        EXPECT_EQ(manager.Response(type, u"201", 0), 1u) << type;
        EXPECT_EQ(manager.Wait(type), 1u) << type;
    }
    // The refused Notify opened nothing, so the manager is still requestable.
    EXPECT_TRUE(manager.IsRequestable());
}

TEST(InterfaceManagerDetail, ProductCharacters) {
    // Known ids map to fixed characters rather than to their own digits: 1000 gives '8', while 900
    // gives 'z'. Any other text gives 'z', including an empty id, non-digits, a sign, and a number
    // too large for 64 bits.
    const struct {
        const char16_t* productId;
        char16_t expected;
    } cases[] = {
        {u"201", u'1'},  {u"202", u'2'},
        {u"301", u'3'},  {u"401", u'4'},
        {u"500", u'5'},  {u"800", u'6'},
        {u"1000", u'8'}, {u"1100", u'9'},
        {u"900", u'z'},  {u"ZevaClientAgent", u'z'},
        {u"", u'z'},     {u"20a", u'z'},
        {u"-201", u'z'}, {u"99999999999999999999", u'z'},
    };
    // The id is converted to UTF-8 so a failing case names it in readable text.
    for (const auto& c : cases)
        EXPECT_EQ(CZevaInterfaceManager::ProductCharacter(c.productId), c.expected)
            << plat::text::ToUtf8(c.productId);
}

} // namespace
