/*
 * Reads the monotonic and real-time clocks and adds the machine's clock offset in seconds, which
 * ClockOffsetFile supplies on every call. Converts between time_t and SYSTEMTIME through gmtime_r,
 * localtime_r and timegm. Durations pass through ScaleMs, which multiplies them by the factor
 * TimeScale reads from the environment on each call.
 */
#include "Platform/Time.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "Platform/ClockOffsetFile.h"

namespace plat::time {

namespace {

// clock_gettime's result is not checked; a failed read leaves the value zeroed.
timespec ReadClock(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts;
}

} // namespace

ULONGLONG GetTickCount64() {
    const timespec now = ReadClock(CLOCK_MONOTONIC);
    // The offset is in seconds, so an offset of -3600 subtracts 3600000 ms.
    const long long ms =
        static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + ClockOffset() * 1000;
    // A negative offset larger than the uptime clamps to 0 instead of wrapping.
    return ms < 0 ? 0 : static_cast<ULONGLONG>(ms);
}

DWORD GetTickCount() {
    // Keeps the low 32 bits, so the value wraps after 2^32 ms, about 49.7 days.
    return static_cast<DWORD>(GetTickCount64());
}

std::time_t Now() {
    return static_cast<std::time_t>(ReadClock(CLOCK_REALTIME).tv_sec + ClockOffset());
}

void GetSystemTime(SYSTEMTIME& st) {
    const timespec now = ReadClock(CLOCK_REALTIME);
    TimeToSystemTime(static_cast<std::time_t>(now.tv_sec + ClockOffset()), true, st);
    // The milliseconds come from the same reading as the seconds, so the two agree.
    st.wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

void GetLocalTime(SYSTEMTIME& st) {
    const timespec now = ReadClock(CLOCK_REALTIME);
    TimeToSystemTime(static_cast<std::time_t>(now.tv_sec + ClockOffset()), false, st);
    st.wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

void TimeToSystemTime(std::time_t t, bool utc, SYSTEMTIME& st) {
    // Zeroed first, so a failed conversion leaves every field 0. wMilliseconds is always 0 here,
    // and the Get functions fill it in.
    st = SYSTEMTIME{};
    std::tm parts{};
    if (!(utc ? gmtime_r(&t, &parts) : localtime_r(&t, &parts)))
        return;
    st.wYear = static_cast<WORD>(parts.tm_year + 1900);
    st.wMonth = static_cast<WORD>(parts.tm_mon + 1);
    // tm_wday counts from 0 for Sunday.
    st.wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    st.wDay = static_cast<WORD>(parts.tm_mday);
    st.wHour = static_cast<WORD>(parts.tm_hour);
    st.wMinute = static_cast<WORD>(parts.tm_min);
    st.wSecond = static_cast<WORD>(parts.tm_sec);
}

std::time_t SystemTimeToTime(const SYSTEMTIME& st) {
    std::tm parts{};
    // wDayOfWeek and wMilliseconds are not read. timegm normalises fields that are out of range,
    // such as wMonth 13.
    parts.tm_year = st.wYear - 1900;
    parts.tm_mon = st.wMonth - 1;
    parts.tm_mday = st.wDay;
    parts.tm_hour = st.wHour;
    parts.tm_min = st.wMinute;
    parts.tm_sec = st.wSecond;
    return timegm(&parts);
}

double TimeScale() {
    const char* text = std::getenv("ZEVA_TIME_SCALE");
    if (!text || !*text)
        return 1.0;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    // Trailing text (as in "0.5x"), infinity, NaN, zero or a negative value all fall back to 1.0.
    if (*end != '\0' || !std::isfinite(scale) || scale <= 0.0)
        return 1.0;
    return scale;
}

DWORD ScaleMs(DWORD ms) {
    if (ms == INFINITE)
        return INFINITE;
    // Rounded up, so that a short wait never becomes no wait; the small
    // allowance keeps exact products (60000 x 0.01) from rounding up a step.
    const double scaled = std::ceil(static_cast<double>(ms) * TimeScale() - 1e-6);
    // A product at or above INFINITE is capped one below it, so a large scale never turns a finite
    // wait into an endless one.
    if (scaled >= static_cast<double>(INFINITE))
        return INFINITE - 1;
    return scaled <= 0.0 ? 0 : static_cast<DWORD>(scaled);
}

void Sleep(DWORD ms) {
    const DWORD scaled = ScaleMs(ms);
    if (scaled == INFINITE) {
        // An INFINITE sleep never returns; it waits in day-long steps.
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(scaled));
}

bool SetClockOffset(long long seconds) {
    return ClockOffsetFile::Instance().Write(seconds);
}

long long ClockOffset() {
    return ClockOffsetFile::Instance().Read();
}

} // namespace plat::time
