// A program whose standard input, output and error are a new pseudo-terminal:
// a test types into it and reads what it draws.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace zevatest {

class PseudoTerminalProgram {
public:
    // env: extra "NAME=value" entries; cols/rows 0 leave the terminal's size unset.
    explicit PseudoTerminalProgram(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                   unsigned short cols = 0, unsigned short rows = 0) {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        if (cols && rows)
            Resize(cols, rows);
        const std::string slaveName = ptsname(m_master);
        std::vector<std::string> store = args;
        std::vector<char*> argv;
        for (std::string& arg : store)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            setsid(); // the terminal becomes the controlling one
            const int slave = open(slaveName.c_str(), O_RDWR);
            if (slave < 0)
                _exit(126);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            for (const auto& e : env)
                putenv(const_cast<char*>(e.c_str()));
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~PseudoTerminalProgram() {
        if (m_pid > 0 && !m_waited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            close(m_master);
    }
    PseudoTerminalProgram(const PseudoTerminalProgram&) = delete;
    PseudoTerminalProgram& operator=(const PseudoTerminalProgram&) = delete;

    bool Started() const { return m_master >= 0 && m_pid > 0; }

    void Resize(unsigned short cols, unsigned short rows) {
        winsize size{};
        size.ws_col = cols;
        size.ws_row = rows;
        ioctl(m_master, TIOCSWINSZ, &size);
    }

    // Reads the terminal until text shows (after the mark) or the time runs out.
    // A slow start (a loaded machine, the sanitizers) is no reason to give up
    // before the limit; a closed terminal is.
    bool WaitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_output.find(text, m_mark) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || ReadSome(100) == ReadResult::Closed)
                return m_output.find(text, m_mark) != std::string::npos;
        }
        return true;
    }
    // Later waits look only at what is drawn from now on.
    void Mark() { m_mark = m_output.size(); }

    void Type(const std::string& text) {
        ASSERT_EQ(write(m_master, text.data(), text.size()), ssize_t(text.size()));
    }

    // Reads what is left and the exit status; a program still running 20 s
    // after it closed its terminal is ended and reported as killed.
    int Finish() {
        while (ReadSome(20000) == ReadResult::Data) {
        }
        int status = 0;
        for (int i = 0; i < 200 && !m_waited; ++i) {
            m_waited = waitpid(m_pid, &status, WNOHANG) == m_pid;
            if (!m_waited)
                usleep(100000);
        }
        if (!m_waited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            m_waited = true;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string& Output() const { return m_output; }

private:
    enum class ReadResult { Data, NothingInTime, Closed };
    ReadResult ReadSome(int timeoutMs) {
        pollfd fd{m_master, POLLIN, 0};
        const int ready = poll(&fd, 1, timeoutMs);
        if (ready == 0)
            return ReadResult::NothingInTime;
        if (ready < 0)
            return errno == EINTR ? ReadResult::NothingInTime : ReadResult::Closed;
        char buffer[4096];
        const ssize_t n = read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            return ReadResult::Closed;
        m_output.append(buffer, static_cast<std::size_t>(n));
        return ReadResult::Data;
    }

    int m_master = -1;
    pid_t m_pid = -1;
    bool m_waited = false;
    std::size_t m_mark = 0;
    std::string m_output;
};

} // namespace zevatest
