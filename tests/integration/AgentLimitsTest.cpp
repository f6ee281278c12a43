// The real agent under a flood of connections that stay idle or send half a
// frame: it keeps few threads and little memory, answers a product's call
// throughout, drops the half-sent frames after its time limit and returns to
// its resting size afterwards.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "AgentInterfaceFixture.h"
#include "support/DaemonProbe.h"

namespace agentit {
namespace {

constexpr std::size_t kCrowd = 2000;
constexpr int kThreadLimit = 64;
constexpr long kFloodMemoryKb = 100 * 1024;

class AgentLimitsTest : public AgentMachineTest {
protected:
    // A product's call on a fresh connection: the challenge of the handshake.
    HRESULT ProductCall() {
        std::shared_ptr<IZevaAgentCom> object;
        const HRESULT hr = ZevaComClient::CreateInstance(CLSID_ZevaAgentCom, plat::com::CLSCTX_LOCAL_SERVER,
                                                         IID_IZevaAgentCom, object);
        if (hr != S_OK)
            return hr;
        BSTR challenge;
        return object->ZEVAGetInterfaceID(&challenge);
    }
};

TEST_F(AgentLimitsTest, FloodOfIdleAndHalfSentConnectionsCostsNeitherThreadsNorAnnouncedMemory) {
    if (zevatest::RaiseOwnDescriptorLimit(2 * kCrowd + 256) < 2 * kCrowd + 256)
        GTEST_SKIP() << "this process may not open enough descriptors";
    // Under AddressSanitizer freed memory is held back for a while, which would
    // look like memory kept after the flood: the agent reuses it at once here.
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    Boot({}, {"ASAN_OPTIONS=" + std::string(asanOptions ? asanOptions : "") + ":quarantine_size_mb=0"});
    ASSERT_TRUE(WaitFor([&] { return ProductCall() == S_OK; }));
    const int pid = AgentPid();
    ASSERT_NE(pid, 0);
    std::this_thread::sleep_for(3s); // the workers of the first calls retire
    const int restThreads = zevatest::ThreadCountOf(pid);
    const long restKb = zevatest::ResidentKbOf(pid);

    const std::string path = plat::com::LocalServerSocketPath(CLSID_ZevaAgentCom);
    std::string halfFrame(kZevaFrameHeaderSize, '\0'); // announces 1 MiB and sends none of it
    WriteZevaFrameHeader(halfFrame.data(), {ZevaFrameKind::Call, 1, 9, kZevaMaxPayloadSize});
    zevatest::ConnectionCrowd idle, halfSent;
    ASSERT_EQ(idle.Open(path, kCrowd), kCrowd);
    ASSERT_EQ(halfSent.Open(path, kCrowd, halfFrame), kCrowd);

    EXPECT_EQ(ProductCall(), S_OK) << "a product is answered during the flood";
    const int floodThreads = zevatest::ThreadCountOf(pid);
    const long floodKb = zevatest::ResidentKbOf(pid);
    EXPECT_LT(floodThreads, kThreadLimit) << restThreads << " at rest";
    EXPECT_LT(floodKb - restKb, kFloodMemoryKb) << "at rest " << restKb << " KiB, flooded " << floodKb;
    std::printf("agent at rest: %d threads, %ld KiB; flooded: %d threads, %ld KiB\n", restThreads, restKb,
                floodThreads, floodKb);

    // The half-sent frames are dropped after the time limit; idle connections stay.
    EXPECT_TRUE(WaitFor([&] { return halfSent.ClosedByDaemon() == kCrowd; }, 30s))
        << halfSent.ClosedByDaemon() << " of " << kCrowd << " dropped";
    EXPECT_EQ(idle.ClosedByDaemon(), 0u);
    EXPECT_EQ(ProductCall(), S_OK);

    idle.CloseAll();
    halfSent.CloseAll();
    EXPECT_TRUE(WaitFor([&] { return zevatest::ThreadCountOf(pid) <= restThreads + 1; }, 15s))
        << zevatest::ThreadCountOf(pid) << " threads, " << restThreads << " at rest";
    const long afterKb = zevatest::ResidentKbOf(pid);
    std::printf("agent after the flood: %d threads, %ld KiB\n", zevatest::ThreadCountOf(pid), afterKb);
    EXPECT_LT(afterKb - restKb, 30 * 1024);
    EXPECT_EQ(ProductCall(), S_OK);
}

} // namespace
} // namespace agentit
