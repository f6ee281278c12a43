// Clocks and waits of the machine. The machine's clock may be shifted (the host's
// clock offset, in seconds, from "run/clock" under the machine root) so that
// rules over minutes and hours can be tested without waiting; every sleep and
// timed wait of a process can be sped up with the environment variable
// ZEVA_TIME_SCALE (0.01 runs a 60 s wait in 0.6 s).
#pragma once

#include <ctime>

#include "Types.h"

namespace plat::time {

// Milliseconds since the machine booted (monotonic), with the clock offset added.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// Seconds since the epoch, with the clock offset added.
std::time_t Now();
void GetSystemTime(SYSTEMTIME& st); // UTC
void GetLocalTime(SYSTEMTIME& st);
void TimeToSystemTime(std::time_t t, bool utc, SYSTEMTIME& st);
// Seconds since the epoch of a UTC system time (milliseconds ignored).
std::time_t SystemTimeToTime(const SYSTEMTIME& st);

// The process's time scale (1.0 unless ZEVA_TIME_SCALE says otherwise) and a
// duration in milliseconds scaled by it (INFINITE stays INFINITE).
double TimeScale();
DWORD ScaleMs(DWORD ms);
// Sleeps for the scaled duration.
void Sleep(DWORD ms);

// Sets the machine's clock offset (written to run/clock) and rereads it.
bool SetClockOffset(long long seconds);
long long ClockOffset();

} // namespace plat::time
