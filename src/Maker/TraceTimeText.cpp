/*
 * Produces the local time text for trace lines, one cache per thread, so threads share no state
 * and need no lock. A call in the same millisecond returns the cached text as it is; a new
 * millisecond rewrites only the three digits; a new machine second first rebuilds the date and
 * time part through WriteSecond.
 */
#include "TraceTimeText.h"

#include <chrono>
#include <climits>
#include <cstddef>

#include <fmt/format.h>

#include "Platform/Time.h"
#include "Platform/Types.h"

namespace zemaker {

namespace {

// Trivially destructible, so that a line written while the thread ends still finds it.
struct CachedTime {
    // LLONG_MIN makes the first call on a thread find no match and fill the text.
    long long realMs = LLONG_MIN;        // the real clock's millisecond of the text
    long long machineSecond = LLONG_MIN; // the machine's second (offset added) of the text
    std::size_t length = 0;
    std::size_t secondLength = 0; // the part up to and with the '.'
    char text[48] = {};
};

thread_local CachedTime t_cached;

void WriteSecond(CachedTime& cached, long long machineSecond) {
    SYSTEMTIME st{};
    plat::time::TimeToSystemTime(static_cast<std::time_t>(machineSecond), false, st);
    // The 8 bytes held back leave room for the three millisecond digits after the 20-character
    // "YYYY-MM-DD HH:MM:SS." part.
    const auto result =
        fmt::format_to_n(cached.text, sizeof cached.text - 8, "{:04}-{:02}-{:02} {:02}:{:02}:{:02}.",
                         st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
    cached.secondLength = result.size;
    cached.machineSecond = machineSecond;
}

} // namespace

std::string_view TraceTimeText::Now() {
    CachedTime& cached = t_cached;
    const long long realMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    if (realMs != cached.realMs) {
        // This rounds toward minus infinity. For example, -1 ms gives second (-1-999)/1000 = -1
        // and millisecond -1+1000 = 999.
        const long long realSecond = realMs >= 0 ? realMs / 1000 : (realMs - 999) / 1000;
        const int millisecond = static_cast<int>(realMs - realSecond * 1000);
        // The offset is added in whole seconds, so the milliseconds stay those of the real clock.
        const long long machineSecond = realSecond + plat::time::ClockOffset();
        if (machineSecond != cached.machineSecond)
            WriteSecond(cached, machineSecond);
        char* digits = cached.text + cached.secondLength;
        // The millisecond is written as three zero-padded digits; for example, 47 becomes "047".
        digits[0] = static_cast<char>('0' + millisecond / 100);
        digits[1] = static_cast<char>('0' + millisecond / 10 % 10);
        digits[2] = static_cast<char>('0' + millisecond % 10);
        cached.length = cached.secondLength + 3;
        cached.realMs = realMs;
    }
    return std::string_view(cached.text, cached.length);
}

} // namespace zemaker
