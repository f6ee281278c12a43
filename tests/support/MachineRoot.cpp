/*
 * Gives each test a machine root and runs the build's programs as child processes. MachineRoot
 * makes a temporary folder with its base folders and points ZEVA_ROOT at it. Its destructor
 * restores the earlier value and deletes the folder unless ZEVA_KEEP_ROOT is set. RunProgramWithin
 * prepares a ProgramLaunch, spawns it on three pipes and writes the input. It then drains standard
 * output and error until both close, killing the child when the bound runs out, and reaps it.
 */
#include "MachineRoot.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zevatest {

MachineRoot::MachineRoot() {
    // mkdtemp replaces the XXXXXX in place, which is why tmpl must be writable.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zeva-root-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
    for (const char* dir : {"drive_c/Windows/System32", "drive_c/Program Files", "run"})
        std::filesystem::create_directories(std::filesystem::path(m_path) / dir);
    // The earlier value is saved so the destructor can put it back.
    if (const char* prev = std::getenv("ZEVA_ROOT")) {
        m_previous = prev;
        m_hadPrevious = true;
    }
    setenv("ZEVA_ROOT", m_path.c_str(), 1);
}

MachineRoot::~MachineRoot() {
    if (m_hadPrevious)
        setenv("ZEVA_ROOT", m_previous.c_str(), 1);
    else
        unsetenv("ZEVA_ROOT");
    std::error_code ec;
    // The error_code overload of remove_all keeps the destructor from throwing.
    if (!std::getenv("ZEVA_KEEP_ROOT"))
        std::filesystem::remove_all(m_path, ec);
}

std::string BinPath(const std::string& program) {
    // Any slash marks a path, relative or absolute, which is used as given.
    if (program.find('/') != std::string::npos)
        return program;
    return std::string(ZEVA_BIN_DIR) + "/" + program;
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteTextFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

ProgramLaunch::ProgramLaunch(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& extraEnv)
    : m_path(BinPath(program)) {
    m_argStore.push_back(m_path);
    m_argStore.insert(m_argStore.end(), args.begin(), args.end());
    for (auto& a : m_argStore)
        m_argv.push_back(a.data());
    m_argv.push_back(nullptr);
    // The whole current environment is copied, including a ZEVA_ROOT set by MachineRoot.
    for (char** e = environ; *e; ++e)
        m_envStore.emplace_back(*e);
    for (const auto& e : extraEnv) {
        // Each extra entry replaces any entry of the same name: "HOME=/x" removes the existing
        // "HOME=..." and then is appended. An entry without '=' uses the whole string as its name.
        const std::string name = e.substr(0, e.find('='));
        std::erase_if(m_envStore,
                      [&](const std::string& s) { return s.compare(0, name.size() + 1, name + "=") == 0; });
        m_envStore.push_back(e);
    }
    for (auto& e : m_envStore)
        m_envp.push_back(e.data());
    m_envp.push_back(nullptr);
}

pid_t ProgramLaunch::Spawn(int in, int out, int err) {
    const pid_t pid = fork();
    // In the child, the three descriptors become 0, 1 and 2. Exit status 127 reports that execve
    // failed.
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(m_path.c_str(), m_argv.data(), m_envp.data());
        _exit(127);
    }
    return pid;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv, const std::string& input) {
    // A bound of milliseconds::max() means no bound.
    return RunProgramWithin(std::chrono::milliseconds::max(), program, args, extraEnv, input);
}

ProgramResult RunProgramWithin(std::chrono::milliseconds bound, const std::string& program,
                               const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                               const std::string& input) {
    using Clock = std::chrono::steady_clock;
    ProgramResult result;
    int inPipe[2], outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the pipe ends out of the program; only the dup2 copies on 0, 1 and 2 survive
    // exec.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    ProgramLaunch launch(program, args, extraEnv);

    const auto start = Clock::now();
    const bool bounded = bound != std::chrono::milliseconds::max();
    const auto deadline = bounded ? start + bound : Clock::time_point::max();
    const pid_t pid = launch.Spawn(inPipe[0], outPipe[1], errPipe[1]);
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // The parent closes the child's ends so its reads see end of file once the child's copies are
    // closed.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (!input.empty()) {
        ssize_t ignored = write(inPipe[1], input.data(), input.size());
        (void)ignored;
    }
    // Closing the write end gives the program end of file on its input.
    close(inPipe[1]);

    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        int wait = -1;
        // Once timedOut is set, the kill is not repeated and poll waits without limit until both
        // pipes close.
        if (bounded && !result.timedOut) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                // Over its bound: the program is ended, and what it wrote so far is kept.
                result.timedOut = true;
                kill(pid, SIGKILL);
                continue;
            }
            // The wait is capped at 1000 ms, which also keeps the cast to int in range.
            wait = static_cast<int>(std::min<long long>(left.count(), 1000));
        }
        if (poll(fds, 2, wait) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                // A read of zero (end of file) or an error closes that stream and leaves it out of
                // later polls.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program killed by signal 9 reports 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.signaled = WIFSIGNALED(status);
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return result;
}

} // namespace zevatest
