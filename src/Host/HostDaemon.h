// The daemon: owns the machine's run folder (run/zevahost.pid, locked while
// it lives, and run/host.sock) and ends the services when asked to shut down
// or on SIGTERM/SIGINT. Connections wait on one reactor thread and a request
// is handled on a worker thread, so an idle connection costs no thread and a
// request that blocks (a service wait, a boot) keeps no one else waiting. A
// connection that sends a bad frame, sends half a frame and stops, or goes
// away, is dropped; nothing a client sends ends the daemon except the shutdown
// request. Only the machine's own account and root may connect.
//
// For tests, the environment may lower the limits: ZEVA_HOST_FRAME_TIMEOUT_MS
// (time for a frame that has begun to arrive) and ZEVA_HOST_MAX_CONNECTIONS.
#pragma once

#include <string>

#include "DeviceTable.h"
#include "FingerprintUnitTable.h"
#include "HostRequestHandler.h"
#include "MediaReaders.h"
#include "Platform/ConnectionReactor.h"
#include "Platform/LocalSocket.h"
#include "ServiceManager.h"
#include "SessionTable.h"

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
    plat::ConnectionHandlers Handlers();
    plat::ConnectionHandlers::FrameAction HandleFrame(plat::ReactorConnection& connection,
                                                      const std::string& frame);
    void Stop();

    ServiceManager m_services;
    SessionTable m_sessions;
    DeviceTable m_devices;
    MediaReaders m_media;
    AccountStore m_accounts;
    FingerprintUnitTable m_fingerprintUnits;
    HostRequestHandler m_handler;
    int m_pidFd = -1;
    int m_wakeRead = -1;
    std::string m_socketPath;
    plat::LocalListener m_listener;
    plat::ConnectionReactor m_reactor; // after what its handlers use
};

} // namespace zevahost
