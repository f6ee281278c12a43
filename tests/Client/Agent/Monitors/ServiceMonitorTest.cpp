// The product service monitor against real services of a booted machine.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Host/HostTestMachine.h"
#include "Monitors/ZevaServiceMonitor.h"
#include "Platform/Services.h"
#include "Platform/Sync.h"
#include "Platform/Text.h"
#include "Platform/Time.h"

namespace {

using namespace std::chrono_literals;
using namespace plat::svc;
using AppStatusList = std::vector<std::pair<std::u16string, DWORD>>;

// Rounds of 3000 ms become 60 ms.
constexpr char kTimeScale[] = "0.02";

// The agent events the monitor raised, in order.
class EventRecorder {
public:
    // Each event is kept as "id/subId/message". Waiters in WaitFor are woken on every new event.
    void Record(int id, int subId, const std::u16string& message) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::to_string(id) + "/" + std::to_string(subId) + "/" +
                           plat::text::ToUtf8(message));
        m_changed.notify_all();
    }

    // Waits until `count` events arrived; the events seen either way.
    std::vector<std::string> WaitFor(size_t count, std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] { return m_events.size() >= count; });
        return m_events;
    }

    std::vector<std::string> Events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

ZEVAAPINFO Product(const char16_t* id, const char16_t* serviceName, DWORD serviceWatch) {
    ZEVAAPINFO product;
    product.productId = id;
    product.displayName = std::u16string(u"Product ") + id;
    product.serviceName = serviceName;
    product.serviceWatch = serviceWatch;
    return product;
}

class ServiceMonitorTest : public zevatest::HostTestMachine {
protected:
    void SetUp() override {
        // Set before any thread of the test runs; every wait of this process is scaled.
        setenv("ZEVA_TIME_SCALE", kTimeScale, 1);
        Boot();
    }
    void TearDown() override {
        // The monitor is destroyed before the time scale is removed.
        m_monitor.reset();
        unsetenv("ZEVA_TIME_SCALE");
    }

    CZevaServiceMonitor& Monitor() {
        // Made on first use with the fixture's agent lock, reporting to the recorder.
        if (!m_monitor)
            m_monitor = std::make_unique<CZevaServiceMonitor>(
                m_agentLock, [this](int id, int subId, const std::u16string& message) {
                    m_recorder.Record(id, subId, message);
                });
        return *m_monitor;
    }

    void CreateRunning(const std::string& name) {
        CreateTestService(name, "");
        Start(name);
    }
    void Start(const std::string& name) {
        ScHandle service = Open(name);
        SERVICE_STATUS status;
        ASSERT_TRUE(StartService(service));
        ASSERT_TRUE(WaitServiceState(service, SERVICE_RUNNING, 30000, status));
    }
    void Stop(const std::string& name) {
        ScHandle service = Open(name);
        SERVICE_STATUS status;
        ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, status));
        ASSERT_TRUE(WaitServiceState(service, SERVICE_STOPPED, 30000, status));
    }

    // Lets several rounds of the monitor pass.
    static void SeveralRounds() {
        // Eight rounds of 3000 ms, scaled by 0.02 to 480 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(plat::time::ScaleMs(8 * 3000)));
    }

    AppStatusList AppStatus() {
        AppStatusList list;
        Monitor().GetAppStatus(list);
        return list;
    }

    plat::CriticalSection m_agentLock;
    EventRecorder m_recorder;
    std::unique_ptr<CZevaServiceMonitor> m_monitor;
};

TEST_F(ServiceMonitorTest, FirstRoundReportsRunningAndStoppedServicesOfWatchedProductsOnly) {
    CreateRunning("alpha");
    CreateTestService("beta", "");
    CreateRunning("unwatched");
    // Products with serviceWatch 1 and 3 are watched, and 0 is not. Status is 0 while unseen, 1
    // when running and 2 when stopped. A message ends with the new state.
    ASSERT_TRUE(Monitor().StartMonitor({
        Product(u"101", u"alpha", 1),
        Product(u"102", u"beta", 3),
        Product(u"103", u"unwatched", 0),
        Product(u"104", u"notinstalled", 1),
    }));
    // Before the first round nothing has been seen.
    EXPECT_EQ(AppStatus(), (AppStatusList{{u"101", 0}, {u"102", 0}, {u"104", 0}}));

    EXPECT_EQ(m_recorder.WaitFor(2), (std::vector<std::string>{"3/0/101,2,1", "3/0/102,1,2"}));
    SeveralRounds();
    // Each state is reported once; a service that is not installed stays unseen.
    EXPECT_EQ(m_recorder.Events().size(), 2u);
    EXPECT_EQ(AppStatus(), (AppStatusList{{u"101", 1}, {u"102", 2}, {u"104", 0}}));
}

TEST_F(ServiceMonitorTest, StopAndStartAreEachReportedOnce) {
    CreateRunning("alpha");
    ASSERT_TRUE(Monitor().StartMonitor({Product(u"101", u"alpha", 1)}));
    ASSERT_EQ(m_recorder.WaitFor(1).size(), 1u);

    Stop("alpha");
    EXPECT_EQ(m_recorder.WaitFor(2).back(), "3/0/101,1,2");
    EXPECT_EQ(AppStatus(), (AppStatusList{{u"101", 2}}));

    Start("alpha");
    EXPECT_EQ(m_recorder.WaitFor(3).back(), "3/0/101,2,1");
    SeveralRounds();
    EXPECT_EQ(m_recorder.Events(), (std::vector<std::string>{"3/0/101,2,1", "3/0/101,1,2", "3/0/101,2,1"}));
    EXPECT_EQ(AppStatus(), (AppStatusList{{u"101", 1}}));
}

TEST_F(ServiceMonitorTest, AProductThatLeftIsNoLongerWatched) {
    CreateRunning("alpha");
    CreateRunning("beta");
    ASSERT_TRUE(Monitor().StartMonitor({Product(u"101", u"alpha", 1), Product(u"102", u"beta", 1)}));
    ASSERT_EQ(m_recorder.WaitFor(2).size(), 2u);

    // "10" matches no product because ids are compared whole, so 101 stays until its own id is
    // given.
    Monitor().LeaveOutApp(u"10"); // ids compare exactly
    Monitor().LeaveOutApp(u"101");
    EXPECT_EQ(AppStatus(), (AppStatusList{{u"102", 1}}));
    Stop("alpha");
    Stop("beta");
    // beta's stop is reported; alpha's, noticed in the same or an earlier round, is not.
    EXPECT_EQ(m_recorder.WaitFor(3).back(), "3/0/102,1,2");
    SeveralRounds();
    EXPECT_EQ(m_recorder.Events().size(), 3u);
}

TEST_F(ServiceMonitorTest, WithoutWatchedProductsNothingRuns) {
    // The only product is unwatched, so no event is raised and the status list stays empty.
    CreateRunning("alpha");
    ASSERT_TRUE(Monitor().StartMonitor({Product(u"103", u"alpha", 0)}));
    SeveralRounds();
    EXPECT_TRUE(m_recorder.Events().empty());
    EXPECT_TRUE(AppStatus().empty());
}

TEST_F(ServiceMonitorTest, TheDestructorEndsTheThread) {
    CreateRunning("alpha");
    ASSERT_TRUE(Monitor().StartMonitor({Product(u"101", u"alpha", 1)}));
    ASSERT_EQ(m_recorder.WaitFor(1).size(), 1u);
    // After destruction, a stop of the service must raise no further event.
    m_monitor.reset();
    Stop("alpha");
    SeveralRounds();
    EXPECT_EQ(m_recorder.Events().size(), 1u);
}

TEST_F(ServiceMonitorTest, AnInterfaceThreadHoldingTheAgentLockCanAskForTheStatusDuringARound) {
    CreateRunning("alpha");
    ASSERT_TRUE(Monitor().StartMonitor({Product(u"101", u"alpha", 1)}));
    {
        // As ZEVAGetAPStatusList does: the agent lock, then the monitor's list,
        // while the round that saw alpha running waits to broadcast.
        std::lock_guard agentLock(m_agentLock);
        // The round that saw alpha running now waits for the agent lock to broadcast. GetAppStatus
        // and LeaveOutApp must still return without that lock, and the state is already 1 before
        // any event.
        SeveralRounds();
        EXPECT_EQ(AppStatus(), (AppStatusList{{u"101", 1}}));
        Monitor().LeaveOutApp(u"none");
        EXPECT_TRUE(m_recorder.Events().empty());
    }
    // Once the agent lock is released, the held-back report arrives.
    EXPECT_EQ(m_recorder.WaitFor(1), (std::vector<std::string>{"3/0/101,2,1"}));
}

TEST_F(ServiceMonitorTest, DestroyedWhileTheAgentLockIsHeldItEndsWithoutBroadcasting) {
    CreateRunning("alpha");
    ASSERT_TRUE(Monitor().StartMonitor({Product(u"101", u"alpha", 1)}));
    {
        std::lock_guard agentLock(m_agentLock);
        // With the lock held, the round stays blocked before its broadcast.
        SeveralRounds(); // the round waits for the agent lock with its report
        // The destructor must return even though its round waits for the agent lock, and the round
        // ends without reporting.
        m_monitor.reset();
    }
    SeveralRounds();
    EXPECT_TRUE(m_recorder.Events().empty());
}

} // namespace
