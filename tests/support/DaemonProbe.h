// What a test (or a benchmark) sees of a daemon process from outside: its
// threads, resident memory and CPU time in /proc, and crowds of connections to
// its socket that stay idle or send the start of a frame and then nothing.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace zevatest {

// Entries of a folder in /proc (threads in task/, descriptors in fd/); -1 when it cannot be read.
inline int CountProcEntries(int pid, const char* folder) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + folder;
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count;
}

inline int ThreadCountOf(int pid) {
    return CountProcEntries(pid, "task");
}

// Resident memory in KiB (VmRSS); -1 when unknown.
inline long ResidentKbOf(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// User plus system CPU time in seconds; -1 when unknown.
inline double CpuSecondsOf(int pid) {
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14)
            utime = std::stoull(field);
        if (index == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Raises this process's descriptor limit for crowds of connections; the limit now in force.
inline rlim_t RaiseOwnDescriptorLimit(rlim_t wanted) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

// Connects to a local socket path; -1 when that fails.
inline int ConnectTo(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when the peer closed the connection (or reset it); false while it is open.
inline bool ClosedByPeer(int fd) {
    char byte;
    const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Connections to one socket that each send the same first bytes (possibly
// none) and then nothing more.
class ConnectionCrowd {
public:
    ConnectionCrowd() = default;
    ~ConnectionCrowd() { CloseAll(); }
    ConnectionCrowd(const ConnectionCrowd&) = delete;
    ConnectionCrowd& operator=(const ConnectionCrowd&) = delete;

    // Opens count connections; the number that could be made.
    std::size_t Open(const std::string& path, std::size_t count, const std::string& firstBytes = {}) {
        for (std::size_t i = 0; i < count; ++i) {
            const int fd = ConnectTo(path);
            if (fd < 0)
                break;
            if (!firstBytes.empty() && send(fd, firstBytes.data(), firstBytes.size(), MSG_NOSIGNAL) < 0) {
                close(fd);
                break;
            }
            m_fds.push_back(fd);
        }
        return m_fds.size();
    }

    std::size_t Size() const { return m_fds.size(); }

    // How many of them the daemon closed.
    std::size_t ClosedByDaemon() const {
        std::size_t closed = 0;
        for (const int fd : m_fds)
            closed += ClosedByPeer(fd) ? 1 : 0;
        return closed;
    }

    void CloseAll() {
        for (const int fd : m_fds)
            close(fd);
        m_fds.clear();
    }

private:
    std::vector<int> m_fds;
};

} // namespace zevatest
