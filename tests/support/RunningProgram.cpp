/*
 * Starts a program with three pipes and hands the read ends of its standard output and error to a
 * background thread, which appends each chunk to one of two buffers under a mutex and signals a
 * condition variable after every change. WaitForOutput and Output read those buffers under the
 * same mutex while the program runs. Finish polls waitpid every 10 ms until a deadline, kills the
 * program with SIGKILL if it overruns, then joins the reader so the result holds all output. The
 * first result is cached. The destructor calls Finish with a zero bound if no result was
 * collected, so the reader thread is always joined.
 */
#include "RunningProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>


namespace zevatest {

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& extraEnv) {
    int inPipe[2], outPipe[2], errPipe[2];
    // Each failing pipe2 closes the pipes already made, so a throw leaves no descriptor open.
    // O_CLOEXEC makes every end close on exec in any program started meanwhile.
    if (pipe2(inPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    if (pipe2(outPipe, O_CLOEXEC)) {
        close(inPipe[0]);
        close(inPipe[1]);
        throw std::runtime_error("pipe failed");
    }
    if (pipe2(errPipe, O_CLOEXEC)) {
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]})
            close(fd);
        throw std::runtime_error("pipe failed");
    }

    ProgramLaunch launch(program, args, extraEnv);

    // Spawn is given the child's standard input read end and its output and error write ends. A
    // negative pid means nothing started, so all six ends are closed before throwing.
    m_pid = launch.Spawn(inPipe[0], outPipe[1], errPipe[1]);
    if (m_pid < 0) {
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        throw std::runtime_error("fork failed");
    }
    close(inPipe[0]);
    close(inPipe[1]); // nothing to read: standard input ends at once
    // The parent must drop its write ends. Otherwise read would never return 0, so Read and the
    // join in Finish would never end.
    close(outPipe[1]);
    close(errPipe[1]);
    m_reader = std::thread([this, outFd = outPipe[0], errFd = errPipe[0]] { Read(outFd, errFd); });
}

RunningProgram::~RunningProgram() {
    if (!m_collected)
        Finish(std::chrono::milliseconds(0));
}

void RunningProgram::Read(int outFd, int errFd) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&m_out, &m_err};
    // Counts the pipes not yet at their end. The loop stops when both have ended, or when poll
    // fails with anything but EINTR.
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are taken too, so a finished pipe is read, returns 0 and is
            // dropped. Slots already set to -1 are skipped.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            // Any other read error is handled like end of file: the pipe is closed and counted
            // off.
            if (n < 0 && errno == EINTR)
                continue;
            std::lock_guard lock(m_mutex);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
            m_changed.notify_all();
        }
    }
    for (const auto& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

bool RunningProgram::WaitForOutput(const std::string& text, std::chrono::milliseconds bound) {
    std::unique_lock lock(m_mutex);
    const auto seen = [&] {
        return m_out.find(text) != std::string::npos || m_err.find(text) != std::string::npos;
    };
    // The wait wakes on every append. m_closed ends it early when the program closed its output
    // without printing text. The final seen() decides the answer either way.
    m_changed.wait_for(lock, bound, [&] { return seen() || m_closed; });
    return seen();
}

std::string RunningProgram::Output() {
    std::lock_guard lock(m_mutex);
    return m_out + m_err;
}

ProgramResult RunningProgram::Finish(std::chrono::milliseconds bound) {
    if (m_collected)
        return m_result;
    // A bound of 0 gives one waitpid check; if the program is still running it is killed at once.
    const auto end = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid)
            break;
        if (done < 0 && errno != EINTR)
            break;
        if (std::chrono::steady_clock::now() >= end) {
            m_result.timedOut = true;
            kill(m_pid, SIGKILL);
            // The blocking wait after SIGKILL reaps the child, retrying while EINTR interrupts it.
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_reader.join();
    m_collected = true;
    std::lock_guard lock(m_mutex);
    // For example, a program killed by SIGKILL (9) gets exit code 128 + 9 = 137.
    m_result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m_result.signaled = WIFSIGNALED(status);
    m_result.out = m_out;
    m_result.err = m_err;
    return m_result;
}

} // namespace zevatest
