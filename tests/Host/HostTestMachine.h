// A machine for one test: a fresh machine root, helpers to create test
// services and run zevahost, and a daemon that is always shut down at the end
// (its log and the services' output are printed when the test failed).
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Services.h"
#include "Platform/Text.h"
#include "support/MachineRoot.h"

namespace zevatest {

// Each test gets its own MachineRoot; the daemon is only shut down in the destructor when Boot was
// called.
class HostTestMachine : public ::testing::Test {
protected:
    // Asks the daemon to shut down, and if that fails, sends SIGKILL to the pid in
    // run/zevahost.pid so no daemon outlives the test; an empty pid file skips the kill.
    ~HostTestMachine() override {
        if (m_booted) {
            const ProgramResult result = RunProgram("zevahost", {"shutdown"});
            if (result.exitCode != 0) {
                const std::string pid = ReadTextFile(m_root.File("run/zevahost.pid"));
                if (!pid.empty())
                    kill(std::stoi(pid), SIGKILL);
            }
        }
        // Logs are printed only when the test has failed.
        if (HasFailure())
            PrintLogs();
    }

    ProgramResult Host(const std::vector<std::string>& args) { return RunProgram("zevahost", args); }

    // env: extra "NAME=VALUE" entries for the daemon.
    void Boot(const std::vector<std::string>& env = {}) {
        const ProgramResult result = RunProgram("zevahost", {"boot"}, env);
        // m_booted is set before the assert, so even a failed boot still gets the shutdown attempt
        // in the destructor.
        m_booted = true;
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        m_bootOutput = result.out;
    }

    // Creates a service running zevatestsvc with the given arguments.
    void CreateTestService(const std::string& name, const std::string& arguments,
                           DWORD startType = plat::svc::SERVICE_DEMAND_START,
                           const std::vector<std::u16string>& dependencies = {},
                           const std::vector<plat::svc::SC_ACTION>& failureActions = {}) {
        plat::svc::ServiceConfig config;
        // The binary path is quoted and the arguments follow unquoted; the whole command line is
        // converted from UTF-8 to UTF-16.
        config.binaryPathName = plat::text::FromUtf8("\"" + BinPath("zevatestsvc") + "\" " + arguments);
        config.dwStartType = startType;
        config.dependencies = dependencies;
        plat::svc::ScHandle scm = plat::svc::OpenSCManager();
        plat::svc::ScHandle service = plat::svc::CreateService(scm, plat::text::FromUtf8(name), config);
        ASSERT_TRUE(service) << "CreateService " << name;
        // Failure actions cost a second call only when some are given; an empty list makes no
        // call.
        if (!failureActions.empty()) {
            plat::svc::SERVICE_FAILURE_ACTIONS actions;
            actions.actions = failureActions;
            ASSERT_TRUE(plat::svc::ChangeServiceFailureActions(service, actions));
        }
    }

    plat::svc::ScHandle Open(const std::string& name) {
        plat::svc::ScHandle scm = plat::svc::OpenSCManager();
        return plat::svc::OpenService(scm, plat::text::FromUtf8(name));
    }

    // Returns 0 when the service cannot be opened or queried, which is no SERVICE_* state value,
    // so a missing service is told apart from a stopped one.
    DWORD State(const std::string& name) {
        plat::svc::SERVICE_STATUS status;
        plat::svc::ScHandle service = Open(name);
        return service && plat::svc::QueryServiceStatus(service, status) ? status.dwCurrentState : 0;
    }

    std::string RecordPath(const std::string& name) { return m_root.File(name + ".rec"); }

    // A missing record file gives an empty list, because the stream reads no line.
    std::vector<std::string> RecordLines(const std::string& name) {
        std::vector<std::string> lines;
        std::ifstream in(RecordPath(name));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    int CountLines(const std::string& name, const std::string& prefix) {
        int count = 0;
        for (const auto& line : RecordLines(name))
            count += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }

    // Waits for a condition of the machine (a record line, a file) to hold.
    static bool WaitUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        // Polls every 10 ms and checks the condition at least once, even with a zero limit; it
        // returns false only after a failed check past the deadline.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    MachineRoot m_root;
    bool m_booted = false;
    std::string m_bootOutput;

private:
    // Prints the daemon log and then every file in run/services; the error_code overload makes a
    // missing directory print nothing instead of throwing.
    void PrintLogs() {
        std::cerr << "--- run/zevahost.log ---\n" << ReadTextFile(m_root.File("run/zevahost.log"));
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(m_root.File("run/services"), ec))
            std::cerr << "--- " << entry.path().filename().string() << " ---\n" << ReadTextFile(entry.path());
    }
};

} // namespace zevatest
