/*
 * Starts and stops the host daemon from the command line. Boot resolves the machine root and forks
 * twice, so the daemon runs in its own session away from the terminal. It then waits on a pipe for
 * the daemon's readiness answer, "ok" or an error text, before sending the Boot request and
 * printing what the daemon reports. Shutdown sends the Shutdown request, then polls for a shared
 * lock on the pid file, which is granted once no other process holds a conflicting lock on it.
 * Reboot runs Shutdown and then Boot.
 */
#include "HostBootstrap.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "HostDaemon.h"
#include "HostErrorText.h"
#include "HostLog.h"
#include "Platform/Fs.h"
#include "Platform/HostClient.h"
#include "Platform/LastError.h"
#include "Platform/Services.h"
#include "Platform/Text.h"

namespace zevahost {

namespace {

// Boot and shutdown calls may each wait up to 900000 ms, which is 15 minutes. kGoneTimeout bounds
// how long Shutdown polls for the daemon's lock to go.
constexpr DWORD kBootCallTimeoutMs = 900000;
constexpr DWORD kShutdownCallTimeoutMs = 900000;
constexpr auto kGoneTimeout = std::chrono::seconds(60);

// States not listed, such as the pause and continue transitions, print as "pending".
const char* StateName(DWORD state) {
    using namespace plat::svc;
    switch (state) {
    case SERVICE_STOPPED:
        return "stopped";
    case SERVICE_START_PENDING:
        return "start pending";
    case SERVICE_STOP_PENDING:
        return "stop pending";
    case SERVICE_RUNNING:
        return "running";
    case SERVICE_PAUSED:
        return "paused";
    default:
        return "pending";
    }
}

// Makes the machine root absolute (the daemon leaves the current folder) and
// creates its run folder.
bool PrepareRoot(std::string& root) {
    root = plat::fs::MachineRoot();
    // The run folder is created before realpath is called, because realpath fails for a path that
    // does not exist. Creating root/run also creates the root itself.
    if (!plat::fs::CreateDirectories(plat::text::FromUtf8(root + "/run"))) {
        std::fprintf(stderr, "zevahost: cannot create %s/run\n", root.c_str());
        return false;
    }
    char resolved[PATH_MAX];
    if (!realpath(root.c_str(), resolved)) {
        std::fprintf(stderr, "zevahost: cannot resolve %s\n", root.c_str());
        return false;
    }
    root = resolved;
    // The variable is exported with overwrite, so processes forked from here inherit the absolute
    // root.
    setenv("ZEVA_ROOT", root.c_str(), 1);
    return true;
}

// Partial writes are resumed. On an error or a zero-byte write the function gives up silently, and
// the parent then sees a short or empty answer.
void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// Descriptors of everything but the readiness pipe are the daemon's own from here.
void DetachDescriptors(const std::string& root, int readyFd) {
    // Both descriptors are opened before the close loop. Their dup2 copies on 0, 1 and 2 do not
    // carry O_CLOEXEC, while the originals above 2 are closed by the loop. If an open fails, the
    // inherited standard stream stays in place.
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const std::string logPath = root + "/run/zevahost.log";
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (devNull >= 0)
        dup2(devNull, STDIN_FILENO);
    if (log >= 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
    }
    // Only descriptors 3 to 1023 are closed. The readiness pipe is skipped because RunDaemon still
    // has to write to it.
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != readyFd)
            close(fd);
}

} // namespace

// Readiness is reported after Prepare and before Run. Closing the pipe here lets Boot's read loop
// reach end-of-file and return while the daemon keeps running.
int HostBootstrap::RunDaemon(int readyFd) {
    HostDaemon daemon;
    std::string error;
    if (!daemon.Prepare(error)) {
        HostLog("cannot start: {}", error);
        WriteAll(readyFd, error);
        close(readyFd);
        return 1;
    }
    WriteAll(readyFd, "ok");
    close(readyFd);
    daemon.Run();
    return 0;
}

int HostBootstrap::Boot() {
    std::string root;
    if (!PrepareRoot(root))
        return 1;
    // The running check happens before forking, so a second boot fails with exit 1 instead of
    // starting another daemon.
    if (plat::host::IsHostRunning()) {
        std::fprintf(stderr, "zevahost: the machine at %s is already running\n", root.c_str());
        return 1;
    }
    int ready[2];
    // O_CLOEXEC keeps both pipe ends out of any program that a process forked from here executes.
    if (pipe2(ready, O_CLOEXEC) != 0) {
        std::perror("zevahost: pipe");
        return 1;
    }
    // Flushing before fork stops buffered output from being written again by each child's copy of
    // the stdio buffers.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("zevahost: fork");
        return 1;
    }
    // In the first child, setsid starts a new session. The second fork leaves the daemon as a
    // non-leader of that session, and the intermediate process exits at once so the parent's
    // waitpid returns promptly.
    if (child == 0) {
        close(ready[0]);
        setsid();
        const pid_t daemonPid = fork();
        if (daemonPid != 0)
            _exit(daemonPid < 0 ? 1 : 0);
        // Under this mask, the log's requested mode 0644 is created as 0600.
        umask(077); // the machine stays its owner's
        if (chdir(root.c_str()) != 0)
            _exit(1);
        DetachDescriptors(root, ready[1]);
        // std::exit, unlike the _exit calls above, runs static destructors and flushes stdio when
        // the daemon returns.
        std::exit(RunDaemon(ready[1]));
    }
    // The parent closes its write end. Otherwise read would never see end-of-file, because the
    // parent itself would still hold a writer.
    close(ready[1]);
    int status = 0;
    // Only the intermediate child is reaped here. It exits right after the second fork, and the
    // wait is retried when interrupted by a signal.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::string answer;
    char buffer[512];
    ssize_t n;
    // The loop reads until end-of-file, retrying on EINTR. An empty answer means the daemon ended
    // before writing, for example when chdir failed and the child called _exit(1).
    while ((n = read(ready[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            answer.append(buffer, static_cast<std::size_t>(n));
    close(ready[0]);
    if (answer != "ok") {
        std::fprintf(stderr, "zevahost: the machine could not start: %s\n",
                     answer.empty() ? "the daemon ended early (see run/zevahost.log)" : answer.c_str());
        return 1;
    }
    std::printf("machine %s: daemon running\n", root.c_str());

    plat::host::HostMessageReader reply;
    std::uint32_t renamed = 0, count = 0;
    // The reply holds the pending-operation count and the service count, then for each service its
    // name, error and state. A malformed entry stops the printout but does not change the exit
    // code.
    if (!plat::host::CallHost(plat::host::HostRequest::Boot, plat::host::HostMessageWriter(), reply,
                              kBootCallTimeoutMs) ||
        !reply.GetU32(renamed) || !reply.GetU32(count)) {
        std::fprintf(stderr, "zevahost: boot request failed: %s\n", ErrorText(plat::GetLastError()).c_str());
        return 1;
    }
    if (renamed > 0)
        std::printf("pending file operations carried out: %u\n", renamed);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::u16string name;
        std::uint32_t error = 0, state = 0;
        if (!reply.GetText(name) || !reply.GetU32(error) || !reply.GetU32(state))
            break;
        if (error == ERROR_SUCCESS)
            std::printf("service %s: %s\n", Utf8(name).c_str(), StateName(state));
        else
            std::printf("service %s: %s, %s\n", Utf8(name).c_str(), StateName(state),
                        ErrorText(error).c_str());
    }
    std::fflush(stdout);
    return 0;
}

int HostBootstrap::Shutdown() {
    // Holding the pid file open lets us see the daemon's lock go with its process.
    const int pidFd = open(HostDaemon::PidFilePath().c_str(), O_RDONLY | O_CLOEXEC);
    if (pidFd < 0 || !plat::host::IsHostRunning()) {
        if (pidFd >= 0)
            close(pidFd);
        std::printf("the machine is not running\n");
        return 0;
    }
    plat::host::HostMessageReader reply;
    // A failed request is reported, but the wait below still runs, so a daemon that ends anyway
    // still counts as shut down.
    if (!plat::host::CallHost(plat::host::HostRequest::Shutdown, plat::host::HostMessageWriter(), reply,
                              kShutdownCallTimeoutMs))
        std::fprintf(stderr, "zevahost: shutdown request: %s\n", ErrorText(plat::GetLastError()).c_str());
    const auto deadline = std::chrono::steady_clock::now() + kGoneTimeout;
    bool gone = false;
    // The lock is polled every 20 ms for up to 60 s, which is about 3000 attempts. A shared
    // non-blocking lock is granted only when no process holds a conflicting lock.
    while (!(gone = flock(pidFd, LOCK_SH | LOCK_NB) == 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    close(pidFd);
    if (!gone) {
        std::fprintf(stderr, "zevahost: the daemon is still running after the shutdown request\n");
        return 1;
    }
    std::printf("machine shut down\n");
    return 0;
}

int HostBootstrap::Reboot() {
    // Shutdown returns 0 when the machine was not running, so rebooting a stopped machine simply
    // boots it.
    if (Shutdown() != 0)
        return 1;
    return Boot();
}

} // namespace zevahost
