/*
 * Tests the time helpers: a clock offset in seconds that shifts Now, GetTickCount64 and
 * GetSystemTime, and is kept in the run/clock file under the machine root. Also tested are
 * calendar conversion and the ZEVA_TIME_SCALE factor that shortens timeouts and sleeps.
 * ClockOffset rereads that file, so an offset written by any program takes effect after a short
 * delay. Content that is not a plain in-range integer counts as zero. ScopedEnv sets or removes an
 * environment variable for one scope and restores the previous value afterwards, so table cases do
 * not leak their scale into later tests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>

#include "Platform/LastError.h"
#include "Platform/Time.h"
#include "support/MachineRoot.h"

using namespace plat;
using namespace plat::time;

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Saves the old value first so the destructor can tell an unset variable (empty optional) from
    // one set to an empty string; a null value unsets the variable.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Points at the caller's string, which must outlive the object, as string literals do.
    const char* m_name;
    std::optional<std::string> m_old;
};

// Reads the raw monotonic clock in milliseconds, with no offset applied, for comparison with
// GetTickCount64.
long long MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class TimeTest : public ::testing::Test {
protected:
    zevatest::MachineRoot m_root;
};

TEST_F(TimeTest, TheClockOffsetShiftsEveryClock) {
    EXPECT_EQ(ClockOffset(), 0);
    // Allows one second of difference, since the two reads may straddle a second boundary.
    EXPECT_LE(std::abs(static_cast<long long>(Now() - std::time(nullptr))), 1);

    ASSERT_TRUE(SetClockOffset(3600));
    EXPECT_EQ(ClockOffset(), 3600);
    // The offset is stored as decimal text followed by a newline.
    EXPECT_EQ(zevatest::ReadTextFile(m_root.File("run/clock")), "3600\n");
    EXPECT_NEAR(static_cast<double>(Now() - std::time(nullptr)), 3600.0, 1.0);
    // The tick count moves by the offset too: 3600 s is 3600000 ms, with one second of slack.
    EXPECT_NEAR(static_cast<double>(static_cast<long long>(GetTickCount64()) - MonotonicMs()), 3600000.0,
                1000.0);

    SYSTEMTIME shifted{}, expected{};
    GetSystemTime(shifted);
    // The expectation is the real time plus the offset; only hour and day are compared, so seconds
    // ticking between the two reads do not matter.
    TimeToSystemTime(std::time(nullptr) + 3600, true, expected);
    EXPECT_EQ(shifted.wHour, expected.wHour);
    EXPECT_EQ(shifted.wDay, expected.wDay);

    ASSERT_TRUE(SetClockOffset(-60));
    EXPECT_EQ(ClockOffset(), -60);
    EXPECT_NEAR(static_cast<double>(Now() - std::time(nullptr)), -60.0, 1.0);
}

TEST_F(TimeTest, AnOffsetWrittenByAnotherProgramIsSeenWithinMoments) {
    // The file is looked at again at most every few milliseconds.
    const auto later = [] { std::this_thread::sleep_for(std::chrono::milliseconds(25)); };
    const struct {
        const char* content;
        long long offset;
    } cases[] = {
        {"120\n", 120}, {"-7200", -7200}, {"+5 ", 5},  {"  42\r\n", 42},      {"12x", 0},
        {"", 0},        {"1.5", 0},       {"9e99", 0}, {"99999999999999", 0}, {"77", 77},
    };
    for (const auto& c : cases) {
        zevatest::WriteTextFile(m_root.File("run/clock"), c.content);
        later();
        EXPECT_EQ(ClockOffset(), c.offset) << '"' << c.content << '"';
    }
    // Removing the file brings the offset back to zero.
    std::remove(m_root.File("run/clock").c_str());
    later();
    EXPECT_EQ(ClockOffset(), 0);
}

TEST_F(TimeTest, OffsetsOutOfRangeAreRefused) {
    // 20 billion seconds is refused with ERROR_INVALID_PARAMETER and leaves the offset unchanged.
    EXPECT_FALSE(SetClockOffset(20'000'000'000LL));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ClockOffset(), 0);
}

TEST_F(TimeTest, SystemTimeOfTheEpoch) {
    SYSTEMTIME st{};
    TimeToSystemTime(0, true, st);
    EXPECT_EQ(st.wYear, 1970);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 1);
    EXPECT_EQ(st.wDayOfWeek, 4); // a Thursday
    EXPECT_EQ(st.wHour, 0);
    TimeToSystemTime(951782400 + 86399, true, st); // 2000-02-29 23:59:59
    EXPECT_EQ(st.wYear, 2000);
    EXPECT_EQ(st.wMonth, 2);
    EXPECT_EQ(st.wDay, 29);
    EXPECT_EQ(st.wSecond, 59);
}

TEST_F(TimeTest, TimeScaleComesFromTheEnvironment) {
    const struct {
        const char* value;
        double scale;
    } cases[] = {
        {nullptr, 1.0}, {"0.01", 0.01}, {"2", 2.0},   {"abc", 1.0}, {"-1", 1.0},
        {"0", 1.0},     {"", 1.0},      {"inf", 1.0}, {"nan", 1.0}, {"0.5x", 1.0},
    };
    for (const auto& c : cases) {
        ScopedEnv env("ZEVA_TIME_SCALE", c.value);
        EXPECT_DOUBLE_EQ(TimeScale(), c.scale) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(TimeTest, ScaledDurationsRoundUpAndKeepInfinite) {
    ScopedEnv env("ZEVA_TIME_SCALE", "0.01");
    // ScaleMs multiplies by the scale and rounds up: 150 ms at 0.01 is 1.5 and becomes 2, and 1 ms
    // stays 1 rather than 0. Zero stays zero and INFINITE passes through.
    EXPECT_EQ(ScaleMs(60000), 600u);
    EXPECT_EQ(ScaleMs(3600000), 36000u);
    EXPECT_EQ(ScaleMs(1), 1u);
    EXPECT_EQ(ScaleMs(150), 2u);
    EXPECT_EQ(ScaleMs(0), 0u);
    EXPECT_EQ(ScaleMs(INFINITE), INFINITE);
    {
        ScopedEnv slow("ZEVA_TIME_SCALE", "1000");
        EXPECT_EQ(ScaleMs(INFINITE - 1), INFINITE - 1); // a long wait never turns into INFINITE
    }

    const auto start = std::chrono::steady_clock::now();
    // Sleep is scaled as well: 60000 ms at 0.01 is about 600 ms.
    Sleep(60000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

} // namespace
