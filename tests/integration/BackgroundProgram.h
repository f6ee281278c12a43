// A program of the build running beside a test (a product that stays
// registered with the agent): its standard output and error are collected as
// they come, so the test can wait for a line, then for the end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/MachineRoot.h"

namespace zevatest {

class BackgroundProgram {
public:
    BackgroundProgram(const std::string& program, const std::vector<std::string>& args) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<std::string> argStore{BinPath(program)};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : argStore)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid < 0)
            throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            dup2(pipeFds[1], 1);
            dup2(pipeFds[1], 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(pipeFds[1]);
        m_fd = pipeFds[0];
    }

    ~BackgroundProgram() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            Reap();
        }
        if (m_fd >= 0)
            close(m_fd);
    }
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // Waits until the output holds the text; false when it did not come in time
    // or the program closed its output first.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_output.find(text) == std::string::npos) {
            if (!ReadSome(deadline))
                return false;
        }
        return true;
    }

    // Waits for the end of the program: its exit code (128 + signal), or -1
    // when it still ran at the limit (it is then killed).
    int WaitForExit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (ReadSome(deadline)) {
        }
        if (m_fd >= 0) {
            kill(m_pid, SIGKILL);
            Reap();
            return -1;
        }
        return Reap();
    }

    void Interrupt() { kill(m_pid, SIGINT); }

    const std::string& Output() const { return m_output; }

private:
    // Reads what is there, waiting until the deadline; false at the deadline or
    // at the end of the output.
    bool ReadSome(std::chrono::steady_clock::time_point deadline) {
        if (m_fd < 0)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fd{m_fd, POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0)
            return errno == EINTR;
        if (ready == 0)
            return false;
        char buffer[4096];
        const ssize_t count = read(m_fd, buffer, sizeof buffer);
        if (count > 0) {
            m_output.append(buffer, static_cast<size_t>(count));
            return true;
        }
        close(m_fd);
        m_fd = -1;
        return false;
    }

    int Reap() {
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_output;
};

} // namespace zevatest
