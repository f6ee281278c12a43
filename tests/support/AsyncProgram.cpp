/*
 * Starts a program of the build with fork and execve, its standard input on /dev/null and its
 * standard output and error on two pipes, and drains both pipes on a reader thread into m_out and
 * m_err under m_lock. Each append, and the closing of both pipes, notifies m_changed, on which
 * WaitForOutput and Wait block with a bound. Wait takes the closing of both pipes as the end of
 * the program, kills it if the limit passes first, then reaps it and joins the reader. The
 * destructor kills and reaps when Wait never did. WaitForFileText polls a file instead of a pipe.
 */
#include "AsyncProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace zevatest {

AsyncProgram::AsyncProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& extraEnv) {
    // O_CLOEXEC keeps these pipe ends out of the executed program; the dup2 copies onto
    // descriptors 1 and 2 in the child do not carry the flag, so only those survive execve.
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        throw std::runtime_error("pipe failed");
    }

    std::string path = BinPath(program);
    std::vector<std::string> argStore{path};
    argStore.insert(argStore.end(), args.begin(), args.end());
    // argv and envp are built before fork so the child does nothing but dup2 and execve; argStore
    // and envStore own the strings the pointers refer to.
    std::vector<char*> argv;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        envStore.emplace_back(*e);
    // An extra entry replaces any inherited variable of the same name: FOO=1 removes every entry
    // starting with FOO= and then appends FOO=1; an entry without = uses the whole string as the
    // name.
    for (const auto& e : extraEnv) {
        const std::string name = e.substr(0, e.find('='));
        std::erase_if(envStore, [&](const std::string& s) { return s.compare(0, name.size() + 1, name + "=") == 0; });
        envStore.push_back(e);
    }
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            dup2(devNull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        execve(path.c_str(), argv.data(), envp.data());
        // The child exits with 127 when execve fails, so it never returns into the test's code.
        _exit(127);
    }
    // The parent must close its write ends, or the reader would never see end of file on the
    // pipes.
    close(outPipe[1]);
    close(errPipe[1]);
    m_reader = std::thread([this, outFd = outPipe[0], errFd = errPipe[0]] { ReadOutput(outFd, errFd); });
}

AsyncProgram::~AsyncProgram() {
    if (!m_reaped && m_pid > 0) {
        kill(m_pid, SIGKILL);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_reader.joinable())
        m_reader.join();
}

void AsyncProgram::ReadOutput(int outFd, int errFd) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        // On any poll error other than EINTR the loop stops and the pipes still open are closed
        // below.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read, which then returns 0 or an error and closes
            // that pipe.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                std::lock_guard guard(m_lock);
                (i == 0 ? m_out : m_err).append(buf, static_cast<size_t>(n));
                m_changed.notify_all();
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const auto& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    std::lock_guard guard(m_lock);
    // Set only once both pipes are closed or poll failed; Wait takes it as the end of the program.
    m_outputClosed = true;
    m_changed.notify_all();
}

bool AsyncProgram::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock guard(m_lock);
    const auto found = [&] {
        return m_out.find(text) != std::string::npos || m_err.find(text) != std::string::npos;
    };
    m_changed.wait_for(guard, limit, [&] { return found() || m_outputClosed; });
    // found() is checked again after the wait, so output that closed without the text gives false
    // even though the wait ended early.
    return found();
}

ProgramResult AsyncProgram::Wait(std::chrono::milliseconds limit) {
    ProgramResult result;
    bool ended;
    {
        std::unique_lock guard(m_lock);
        ended = m_changed.wait_for(guard, limit, [&] { return m_outputClosed; });
    }
    // A program still writing when the limit passes is killed before waitpid, so the reap below
    // cannot block.
    if (!ended && m_pid > 0)
        kill(m_pid, SIGKILL);
    int status = 0;
    if (!m_reaped && m_pid > 0) {
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
    }
    if (m_reader.joinable())
        m_reader.join();
    std::lock_guard guard(m_lock);
    result.out = m_out;
    result.err = m_err;
    if (!ended) {
        result.exitCode = -1;
        result.err += "\n(the program did not end within " + std::to_string(limit.count()) + " ms and was killed)\n";
        return result;
    }
    // A program ended by a signal gets 128 plus the signal number, e.g. 137 for SIGKILL.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.signaled = WIFSIGNALED(status);
    return result;
}

std::string AsyncProgram::OutputSoFar() const {
    std::lock_guard guard(m_lock);
    return m_out + m_err;
}

bool WaitForFileText(const std::string& path, const std::string& text, std::chrono::milliseconds limit,
                     std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::string content = ReadTextFile(path);
        // The whole file is read on each 20 ms poll; the size test skips the search until the file
        // has grown past offset from.
        if (content.size() > from && content.find(text, from) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace zevatest
