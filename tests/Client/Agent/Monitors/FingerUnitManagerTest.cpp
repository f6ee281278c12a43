// The fingerprint unit watcher against a fingerprint runtime of the test's own
// (a built-in module under the runtime's name): which capture answers count as
// a present unit, which units are captured, and that a runtime without all its
// entry points never locks.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Client/Agent/ServiceHostTestSupport.h"
#include "Monitors/ZevaFingerUnitManager.h"
#include "Platform/Modules.h"

namespace {

using namespace servicehost_test;

// One unit as the fake runtime reports it: the result FpuCapture returns for it, and the result
// and three numbers FpuGetLastError gives after that capture.
struct FakeUnit {
    std::string name;
    int captureResult = 0;
    int errorResult = 0;
    int core = 0;
    int detail1 = 0;
    int detail2 = 0;
};

// The runtime's state: the attached units, what was captured, the lists out.
struct FakeRuntime {
    // Attached units, in the order the search lists them.
    std::vector<FakeUnit> units;
    // When nonzero, FakeSearchScanner2 fails with this value and lists nothing.
    int scanResult = 0;
    // Counts search calls, so a test can show that the search never ran.
    int scans = 0;
    // Names passed to FpuCapture, in call order.
    std::vector<std::string> captured;
    // Lists handed out minus lists freed. It must be back at 0 after each check.
    int listsOut = 0;
    // The unit of the latest capture, whose numbers FakeGetLastError returns.
    FakeUnit last;
};

// Global because the fakes are plain function pointers with no context to carry state. SetUp and
// each loop case reset it.
FakeRuntime g_runtime;

// Fake FpuSearchScanner2. Count and list are cleared first, so a failed search hands out nothing
// to free. Otherwise one new record per unit is chained through a tail pointer, which keeps the
// units' order.
int FakeSearchScanner2(int* count, FPUUNITRECORD** list) {
    ++g_runtime.scans;
    *count = 0;
    *list = nullptr;
    if (g_runtime.scanResult != 0)
        return g_runtime.scanResult;
    FPUUNITRECORD** tail = list;
    for (const FakeUnit& unit : g_runtime.units) {
        auto* record = new FPUUNITRECORD{};
        // The record is value-initialized, so copying at most size-1 characters always leaves a
        // terminator. Longer names are cut.
        std::strncpy(record->unitName, unit.name.c_str(), sizeof record->unitName - 1);
        *tail = record;
        tail = &record->next;
        ++*count;
    }
    // Only a non-empty list counts as handed out. This matches FakeFree, which does not count a
    // null list.
    if (*list)
        ++g_runtime.listsOut;
    return 0;
}

// Fake FpuCapture records the name, remembers the matching unit for FakeGetLastError and returns
// its capture result. An unknown name fails with 3 and reports error 3 with zero numbers.
int FakeCapture(const char* name, void*, void*, void*, void*, void*, void*, void*, void*) {
    g_runtime.captured.push_back(name);
    for (const FakeUnit& unit : g_runtime.units) {
        if (unit.name == name) {
            g_runtime.last = unit;
            return unit.captureResult;
        }
    }
    g_runtime.last = FakeUnit{};
    g_runtime.last.errorResult = 3;
    return 3;
}

// Fake FpuGetLastError reports the numbers of the unit captured last.
int FakeGetLastError(void*, int* core, int* detail1, int* detail2, void*) {
    *core = g_runtime.last.core;
    *detail1 = g_runtime.last.detail1;
    *detail2 = g_runtime.last.detail2;
    return g_runtime.last.errorResult;
}

// Fake FpuFree deletes the whole chain, reading next before each delete.
int FakeFree(void*, void* list) {
    auto* record = static_cast<FPUUNITRECORD*>(list);
    if (record)
        --g_runtime.listsOut;
    while (record) {
        FPUUNITRECORD* next = record->next;
        delete record;
        record = next;
    }
    return 0;
}

// Export names mapped to the fakes. A test erases one of them to build a runtime that lacks that
// entry point.
std::map<std::string, plat::FARPROC> AllEntryPoints() {
    return {{"FpuSearchScanner2", reinterpret_cast<plat::FARPROC>(&FakeSearchScanner2)},
            {"FpuCapture", reinterpret_cast<plat::FARPROC>(&FakeCapture)},
            {"FpuGetLastError", reinterpret_cast<plat::FARPROC>(&FakeGetLastError)},
            {"FpuFree", reinterpret_cast<plat::FARPROC>(&FakeFree)}};
}

class FingerUnitManagerTest : public ServiceHostTest {
protected:
    void SetUp() override {
        ServiceHostTest::SetUp();
        // The runtime state is reset before the module is registered, so nothing from an earlier
        // test reaches the fakes.
        g_runtime = FakeRuntime{};
        plat::RegisterBuiltinModule(ZEVA_FPU_RUNTIME_NAME, AllEntryPoints());
    }
    void TearDown() override {
        // The module is unregistered so the next test registers its own exports.
        plat::UnregisterBuiltinModule(ZEVA_FPU_RUNTIME_NAME);
        ServiceHostTest::TearDown();
    }

    // Runs one check on a fresh watcher; the number of locks it started.
    int CheckLocks(const char* unitName) {
        int locks = 0;
        // The lock callback counts each lock the watcher starts and reports success.
        CZevaFingerUnitManager manager([&locks] {
            ++locks;
            return TRUE;
        });
        // No service status handle here: the device events cannot be asked for,
        // but the runtime is loaded.
        EXPECT_FALSE(manager.Init(nullptr));
        manager.UnitCheck(unitName);
        manager.Unload(); // waits for the lock
        EXPECT_EQ(g_runtime.listsOut, 0) << "every list goes back to the runtime";
        return locks;
    }
};

// Each case attaches one unit, FPU-A, with the given answers. A present unit must cause no lock,
// and an absent one exactly one.
TEST_F(FingerUnitManagerTest, CaptureAnswersDecideWhetherTheUnitIsThere) {
    struct Case {
        const char* name;
        int captureResult, errorResult, core, detail2;
        bool present;
    } cases[] = {
        {"answered", 0, 0, 0, 0, true},
        {"answered with core numbers left over", 0, 6, 99, -21, true},
        {"busy: error 6, core 45", 6, 6, 45, 0, true},
        {"error 6 with another core error", 6, 6, 44, 0, false},
        {"core 45 with another error", 7, 7, 45, 0, false},
        {"capture failed, error call says 6/45", 9, 6, 45, 0, true},
        {"core 75, detail 2 -21: gone", 9, 9, 75, -21, false},
        {"core 75, other detail 2", 9, 9, 75, -20, true},
        {"core 75, detail 2 zero", 9, 9, 75, 0, true},
        {"plain failure", 1, 1, 0, 0, false},
    };
    for (const Case& c : cases) {
        g_runtime = FakeRuntime{};
        // Detail 1 is fixed at 7 in every case. Only detail 2 enters the decision, as the
        // IsUnitPresent signature shows.
        g_runtime.units = {{"FPU-A", c.captureResult, c.errorResult, c.core, 7, c.detail2}};
        EXPECT_EQ(CheckLocks("FPU-A"), c.present ? 0 : 1) << c.name;
        EXPECT_EQ(g_runtime.captured, std::vector<std::string>{"FPU-A"}) << c.name;
        // The static rule must agree with the whole check. A capture result of 0 is present
        // whatever the error numbers. Otherwise the unit counts as present only for error 6 with
        // core 45, or for core 75 unless detail 2 is -21.
        EXPECT_EQ(CZevaFingerUnitManager::IsUnitPresent(c.captureResult, c.errorResult, c.core, c.detail2),
                  c.present)
            << c.name;
    }
    // Comes from the core-75, detail-2 -21 case, the one case that both fails and locks.
    EXPECT_TRUE(Traced("FpuCapture() rc:9 coreErrorNo:75 coreErrorNoDetail1:7 coreErrorNoDetail2:-21"));
    EXPECT_TRUE(TracedInOrder({">>> CZevaFingerUnitWatcher::UnitCheck()", "found capture unit. count:1",
                               "unit not found. call LockWorkStation().",
                               "<<< CZevaFingerUnitWatcher::UnitCheck()"}));
}

// An attached name must begin with the login's unit name, compared without regard to case. So
// "fpu-a 0002" matches FPU-A, and "FPU-B 0001" is never captured.
TEST_F(FingerUnitManagerTest, OnlyUnitsWhoseNameBeginsWithTheLoginsUnitAreCaptured) {
    g_runtime.units = {{"FPU-B 0001", 1, 1, 0, 0, 0}, {"fpu-a 0002", 0, 0, 0, 0, 0}};
    EXPECT_EQ(CheckLocks("FPU-A"), 0);
    EXPECT_EQ(g_runtime.captured, std::vector<std::string>{"fpu-a 0002"});

    // A first matching unit that does not answer lets the walk go on to the next.
    g_runtime = FakeRuntime{};
    // FPU-A 1 fails, FPU-C is skipped as unmatched, and FPU-A 2 answers, so there is no lock.
    g_runtime.units = {{"FPU-A 1", 1, 1, 0, 0, 0}, {"FPU-C", 0, 0, 0, 0, 0}, {"FPU-A 2", 0, 0, 0, 0, 0}};
    EXPECT_EQ(CheckLocks("FPU-A"), 0);
    EXPECT_EQ(g_runtime.captured, (std::vector<std::string>{"FPU-A 1", "FPU-A 2"}));

    // A present unit ends the walk.
    g_runtime = FakeRuntime{};
    g_runtime.units = {{"FPU-A 1", 0, 0, 0, 0, 0}, {"FPU-A 2", 0, 0, 0, 0, 0}};
    EXPECT_EQ(CheckLocks("FPU-A"), 0);
    EXPECT_EQ(g_runtime.captured, std::vector<std::string>{"FPU-A 1"});

    // A unit name longer than the attached one's does not match it.
    g_runtime = FakeRuntime{};
    // "FPU" is shorter than FPU-A, so no unit matches: nothing is captured and the check locks.
    g_runtime.units = {{"FPU", 0, 0, 0, 0, 0}};
    EXPECT_EQ(CheckLocks("FPU-A"), 1);
    EXPECT_TRUE(g_runtime.captured.empty());
}

// With no units attached the check locks. A search that fails with 2 ends the check without a
// lock.
TEST_F(FingerUnitManagerTest, NoUnitLocksAndAFailedSearchDoesNot) {
    EXPECT_EQ(CheckLocks("FPU-A"), 1);
    EXPECT_FALSE(Traced("found capture unit."));

    g_runtime.scanResult = 2;
    EXPECT_EQ(CheckLocks("FPU-A"), 0);
    EXPECT_TRUE(Traced("pFpuSearchScanner2() failed:2"));
}

TEST_F(FingerUnitManagerTest, AMissingEntryPointDisablesTheCheck) {
    // Each pass removes one entry point. The watcher then neither searches nor locks.
    for (const char* missing : {"FpuSearchScanner2", "FpuCapture", "FpuFree", "FpuGetLastError"}) {
        auto entries = AllEntryPoints();
        entries.erase(missing);
        // Registered again under the same name with the reduced exports.
        plat::RegisterBuiltinModule(ZEVA_FPU_RUNTIME_NAME, entries);
        g_runtime = FakeRuntime{};
        EXPECT_EQ(CheckLocks("FPU-A"), 0) << missing;
        EXPECT_EQ(g_runtime.scans, 0) << missing;
    }
    EXPECT_TRUE(Traced("GetProcAddress(FpuSearchScanner2) failed.(127)"));
    EXPECT_TRUE(Traced("GetProcAddress(FpuCapture) failed.(127)"));
    EXPECT_TRUE(Traced("GetProcAddress(FpuFreel) failed.(127)"));
    EXPECT_TRUE(Traced("GetProcAddress(FpuGetLastError) failed.(127)"));
    // One missing entry point is enough for the runtime to count as not loaded.
    EXPECT_TRUE(Traced("CZevaFingerUnitManager::IsRuntimeLoaded() FALSE"));

    // Without the runtime at all nothing is checked either.
    plat::UnregisterBuiltinModule(ZEVA_FPU_RUNTIME_NAME);
    // A fresh watcher with the module unregistered: loading fails with 126 and UnitCheck locks
    // nothing.
    int locks = 0;
    CZevaFingerUnitManager manager([&locks] { return ++locks, TRUE; });
    EXPECT_FALSE(manager.Init(nullptr));
    manager.UnitCheck("FPU-A");
    manager.Unload();
    EXPECT_EQ(locks, 0);
    EXPECT_TRUE(Traced("LoadLibrary(FpuRT11.dll) failed.(126)"));
}

} // namespace
