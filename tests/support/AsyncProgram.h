// A program of the build started in the background, so that a test can act
// while it runs: wait (with a bound) for a text in its output or in a file,
// strike, then collect its result.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MachineRoot.h"

namespace zevatest {

class AsyncProgram {
public:
    // Starts the program as RunProgram does (same lookup and environment); its
    // standard input is empty.
    AsyncProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& extraEnv = {});
    // Kills the program if it still runs.
    ~AsyncProgram();
    AsyncProgram(const AsyncProgram&) = delete;
    AsyncProgram& operator=(const AsyncProgram&) = delete;

    pid_t Pid() const { return m_pid; }

    // Waits until text has appeared on the program's standard output or error,
    // or the program has ended, or the limit passed; true when the text is there.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);

    // Waits until the program ends; when it does not end within the limit it is
    // killed, and the result says so (exitCode -1, its output so far).
    ProgramResult Wait(std::chrono::milliseconds limit);

    // What the program has written so far (standard output, then error).
    std::string OutputSoFar() const;

private:
    void ReadOutput(int outFd, int errFd);

    pid_t m_pid = -1;
    bool m_reaped = false;
    std::thread m_reader;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_out;
    std::string m_err;
    bool m_outputClosed = false;
};

// Waits until the file holds text at or after byte offset from (the file may
// not exist yet); false when the limit passed first.
bool WaitForFileText(const std::string& path, const std::string& text, std::chrono::milliseconds limit,
                     std::size_t from = 0);

} // namespace zevatest
