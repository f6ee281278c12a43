// A program of the build started in the background, so that a test can act
// while it runs: wait (bounded) until it prints a line, do something to the
// machine at exactly that step, then collect its result.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/MachineRoot.h"

namespace zevatest {

class RunningProgram {
public:
    // Starts program (as RunProgram finds it) with args and the current
    // environment plus extraEnv; its standard input is empty.
    RunningProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& extraEnv = {});
    // A program still running is killed and collected.
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // True once text has appeared in its standard output or error; false when
    // bound passes or the program ends first.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds bound);
    // Waits for the program to end; when bound passes it is killed (SIGKILL)
    // and the result says so (timedOut, signaled, exit status 128 + 9).
    ProgramResult Finish(std::chrono::milliseconds bound);
    // What it printed so far.
    std::string Output();

private:
    void Read(int outFd, int errFd);

    pid_t m_pid = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_out;
    std::string m_err;
    bool m_closed = false; // both pipes reached their end
    bool m_collected = false;
    ProgramResult m_result;
};

} // namespace zevatest
