// The key typed at zeseal's prompt on a terminal: asked for, not echoed, and
// used. The program runs on a pseudo-terminal of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Lsa.h"
#include "support/MachineRoot.h"

namespace {

const std::string kKeyHex = "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a";

// A program whose standard input, output and error are a new terminal.
class TerminalProgram {
public:
    explicit TerminalProgram(const std::vector<std::string>& args) {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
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
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~TerminalProgram() {
        if (m_pid > 0 && !m_waited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            close(m_master);
    }

    bool Started() const { return m_master >= 0 && m_pid > 0; }

    // Reads the terminal until text shows or the time runs out.
    bool WaitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // A slow start (a loaded machine, the sanitizers) is no reason to give up
        // before the limit; a closed terminal is.
        while (m_output.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || ReadSome(100) == ReadResult::Closed)
                return m_output.find(text) != std::string::npos;
        }
        return true;
    }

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
        char buffer[512];
        const ssize_t n = read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            return ReadResult::Closed;
        m_output.append(buffer, static_cast<std::size_t>(n));
        return ReadResult::Data;
    }

    int m_master = -1;
    pid_t m_pid = -1;
    bool m_waited = false;
    std::string m_output;
};

TEST(SecretPromptTest, ZesealAsksForTheKeyWithoutEchoOnATerminal) {
    zevatest::MachineRoot root;
    zevatest::WriteTextFile(root.File("drive_c/work/plain"), "typed key");
    TerminalProgram program(
        {zevatest::BinPath("zeseal"), "seal-data", "--in", "C:\\work\\plain", "--out", "C:\\work\\sealed"});
    if (!program.Started())
        GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_TRUE(program.WaitFor("Key (64 hex digits): ")) << program.Output();
    program.Type(kKeyHex + "\n");
    EXPECT_EQ(program.Finish(), 0) << program.Output();
    EXPECT_EQ(program.Output().find(kKeyHex.substr(0, 8)), std::string::npos) << "the key was echoed";

    const zevatest::ProgramResult opened =
        zevatest::RunProgram("zeseal", {"unseal-data", "--key-hex", kKeyHex, "--in", "C:\\work\\sealed",
                                        "--out", "C:\\work\\back"});
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_EQ(zevatest::ReadTextFile(root.File("drive_c/work/back")), "typed key");
}

TEST(SecretPromptTest, ZevahostAsksForAnAccountPasswordTwiceWithoutEcho) {
    zevatest::MachineRoot root;
    struct ShutdownAtEnd {
        ~ShutdownAtEnd() { zevatest::RunProgram("zevahost", {"shutdown"}); }
    } shutdownAtEnd;
    ASSERT_EQ(zevatest::RunProgram("zevahost", {"boot"}).exitCode, 0);
    const auto typeTwice = [](const std::string& first, const std::string& second) {
        TerminalProgram program({zevatest::BinPath("zevahost"), "account", "add", "alice"});
        if (!program.Started())
            return -1;
        EXPECT_TRUE(program.WaitFor("Password of alice: ")) << program.Output();
        program.Type(first + "\n");
        EXPECT_TRUE(program.WaitFor("Password of alice again: ")) << program.Output();
        program.Type(second + "\n");
        const int status = program.Finish();
        EXPECT_EQ(program.Output().find("Typed-pw1"), std::string::npos) << "the password was echoed";
        return status;
    };
    const int differ = typeTwice("Typed-pw1", "Typed-pw2");
    if (differ == -1)
        GTEST_SKIP() << "no pseudo-terminal here";
    EXPECT_EQ(differ, 1);
    EXPECT_EQ(zevatest::RunProgram("zevahost", {"account", "list"}).out, "");
    EXPECT_EQ(typeTwice("Typed-pw1", "Typed-pw1"), 0);
    EXPECT_EQ(zevatest::RunProgram("zevahost", {"account", "list"}).out, "alice (local) -\n");
    EXPECT_TRUE(plat::lsa::LogonUser(u"alice", u"", u"Typed-pw1", plat::lsa::LOGON32_LOGON_INTERACTIVE,
                                     plat::lsa::LOGON32_PROVIDER_DEFAULT));
}

} // namespace
