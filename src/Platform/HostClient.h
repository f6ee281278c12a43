// A connection of a process of the machine to the host daemon (see HostFrame.h
// for the frames). Platform facilities use it; product code does not.
#pragma once

#include <string>

#include "HostFrame.h"
#include "HostMessageReader.h"
#include "HostMessageWriter.h"
#include "Types.h"

namespace plat::host {

// Default bound of a call; the daemon bounds its own waits (a control to a
// service, a service start) well inside it.
constexpr DWORD kDefaultCallTimeoutMs = 120000;

class HostClient {
public:
    HostClient() = default;
    ~HostClient();
    HostClient(const HostClient&) = delete;
    HostClient& operator=(const HostClient&) = delete;

    // False with RPC_S_INVALID_BINDING (1702) when no daemon listens.
    bool Connect();
    void Close();

    // Sends a request and reads its reply. True when the daemon answered with
    // error 0, reply then positioned after the error number. False with the last
    // error set to the daemon's error, or to RPC_S_CALL_FAILED (1726) when the
    // connection broke or the reply did not decode, or ERROR_TIMEOUT. The time
    // limit is not scaled: it guards against a daemon that hangs.
    bool Call(HostRequest request, const HostMessageWriter& message, HostMessageReader& reply,
              DWORD timeoutMs = kDefaultCallTimeoutMs);

    // Hands the socket over (used by the service dispatcher, which keeps it).
    int ReleaseFd();

private:
    int m_fd = -1;
};

constexpr DWORD RPC_S_CALL_FAILED = 1726;

// Connects, calls and closes.
bool CallHost(HostRequest request, const HostMessageWriter& message, HostMessageReader& reply,
              DWORD timeoutMs = kDefaultCallTimeoutMs);

// True when a daemon answers on the machine's socket.
bool IsHostRunning();

} // namespace plat::host
