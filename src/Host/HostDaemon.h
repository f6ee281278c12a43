// The daemon: owns the machine's run folder (run/zevahost.pid, locked while
// it lives, and run/host.sock), serves each connection on a thread of its own,
// and ends the services when asked to shut down or on SIGTERM/SIGINT. A
// connection that sends a bad frame, or goes away, is dropped; nothing a
// client sends ends the daemon except the shutdown request.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <set>
#include <string>

#include "DeviceTable.h"
#include "HostRequestHandler.h"
#include "MediaReaders.h"
#include "ServiceManager.h"
#include "SessionTable.h"
#include "ThreadGroup.h"

namespace zevahost {

class HostDaemon {
public:
    HostDaemon();
    ~HostDaemon();
    HostDaemon(const HostDaemon&) = delete;
    HostDaemon& operator=(const HostDaemon&) = delete;

    // Takes the machine: the pid file lock, the socket and host.db. False with
    // a message for the user when it cannot (another daemon runs, ...).
    bool Prepare(std::string& error);
    // Serves until shut down, then ends the services and the connections.
    void Run();

    static std::string PidFilePath();

private:
    void Serve(int fd, pid_t peerPid);
    void Stop();
    void Forget(int fd); // drops the connection from the open set and closes it

    ServiceManager m_services;
    SessionTable m_sessions;
    DeviceTable m_devices;
    MediaReaders m_media;
    HostRequestHandler m_handler;
    int m_pidFd = -1;
    int m_listenFd = -1;
    int m_wakeRead = -1;
    std::string m_socketPath;
    ThreadGroup m_connections;
    std::mutex m_fdsMutex;
    std::set<int> m_openFds;
};

} // namespace zevahost
