// zevalogonui on a terminal, as a person uses it: the tile is drawn, typed
// text goes into the focused field, Tab moves on, Enter submits, keys that mean
// nothing and a resized terminal change nothing, Ctrl+C leaves. The program
// runs on a pseudo-terminal of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "support/MachineRoot.h"

namespace {

// A program on a new pseudo-terminal of the given size, with extra environment.
class PseudoTerminalProgram {
public:
    PseudoTerminalProgram(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        Resize(100, 30);
        const std::string slaveName = ptsname(m_master);
        std::vector<std::string> store = args;
        std::vector<char*> argv;
        for (std::string& arg : store)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            setsid();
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

    bool Started() const { return m_master >= 0 && m_pid > 0; }

    void Resize(unsigned short cols, unsigned short rows) {
        winsize size{};
        size.ws_col = cols;
        size.ws_row = rows;
        ioctl(m_master, TIOCSWINSZ, &size);
    }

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

    void Type(const std::string& text) { ASSERT_EQ(write(m_master, text.data(), text.size()), ssize_t(text.size())); }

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

    // The terminal only paints what changed; a new size makes it paint the
    // whole screen, where a text can be found in one piece.
    bool Shows(const std::string& text) {
        for (int i = 0; i < 20; ++i) {
            Mark();
            Resize(i % 2 ? 100 : 90, 30);
            if (WaitFor(text, std::chrono::seconds(1)))
                return true;
        }
        return false;
    }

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

TEST(ZevalogonuiTerminalTest, APersonTypesIntoTheTileAndSubmitsWithTheKeyboard) {
    zevatest::MachineRoot root;
    PseudoTerminalProgram program(
        {zevatest::BinPath("zevalogonui"), "--provider", std::string(ZEVA_LIB_DIR) + "/libzevafakeprovider.so"},
        {"TERM=xterm", "FAKE_PROVIDER_MODE=", "ZEVA_ROOT=" + root.Path()});
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitFor("Fake provider")) << program.Output();
    ASSERT_TRUE(program.WaitFor("<Submit>")) << program.Output();

    // Keys that mean nothing here: F5, Page Down, a stray Escape.
    program.Type("\x1b[15~\x1b[6~");
    program.Type("\x1b");
    usleep(200000);
    ASSERT_TRUE(program.Shows("Fake provider")) << program.Output(); // drawn again at a new size
    program.Resize(12, 3); // far too small for the tile
    usleep(200000);
    program.Resize(1, 1);
    usleep(200000);

    program.Type("alice");
    ASSERT_TRUE(program.Shows("Hello, alice")) << program.Output();
    program.Type("\t");
    program.Type("pw");
    program.Type("\r"); // the default button: submit
    ASSERT_TRUE(program.Shows("Logon refused (0xC0020017)")) << program.Output();

    program.Type("\x03"); // Ctrl+C leaves the screen without a logon
    EXPECT_EQ(program.Finish(), 1);
    EXPECT_NE(program.Output().find("LsaLogonUser: status 0xC0020017"), std::string::npos) << program.Output();
    EXPECT_EQ(program.Output().find("pw\r\n"), std::string::npos);
}

TEST(ZevalogonuiTerminalTest, WithoutATerminalItSaysToPlayAStory) {
    zevatest::MachineRoot root;
    auto r = zevatest::RunProgram("zevalogonui", {"--provider", std::string(ZEVA_LIB_DIR) + "/libzevafakeprovider.so"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("not a terminal (use --script FILE to play a story headless)"), std::string::npos) << r.err;
}

} // namespace
