// Frames between the processes of the machine and the host daemon on
// $ZEVA_ROOT/run/host.sock (a Unix stream socket).
//
// A frame is a 12-byte little-endian header {magic "ZHST" (0x5453485A),
// version (1), kind, payload length} followed by the payload. A payload is
// built with HostMessageWriter and read with HostMessageReader. A frame longer
// than kMaxFramePayload, a wrong magic or version, or a payload that does not
// decode is a protocol error: the reader drops the connection.
//
// A request frame's kind is a HostRequest; its answer is one frame of kind
// kReplyKind whose payload starts with a DWORD error number (0 = success),
// followed by the request's results. After HostRequest::ServiceAttach the
// connection belongs to the service's dispatcher: the daemon sends frames of
// kind kControlKind {sequence number, control, event type, event data bytes}
// and the dispatcher answers each with a kReplyKind frame {sequence number,
// handler result}; the number lets the daemon drop an answer that arrives after
// it gave up waiting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Types.h"

namespace plat::host {

constexpr std::uint32_t kFrameMagic = 0x5453485Au; // "ZHST" in little-endian byte order
constexpr std::uint16_t kFrameVersion = 1;
constexpr std::size_t kFrameHeaderSize = 12;
constexpr std::uint32_t kMaxFramePayload = 1u << 20;

constexpr std::uint16_t kReplyKind = 0x8000;
constexpr std::uint16_t kControlKind = 0x8001;

enum class HostRequest : std::uint16_t {
    Ping = 1,
    // service manager
    ServiceAttach = 10,           // name, pid -> start arguments
    ServiceStatus = 11,           // name, pid, SERVICE_STATUS
    ServiceStart = 12,            // name, arguments
    ServiceControl = 13,          // name, control -> SERVICE_STATUS
    ServiceQuery = 14,            // name -> SERVICE_STATUS
    ServiceWait = 15,             // name, state, timeout -> SERVICE_STATUS
    ServiceTerminate = 16,        // name
    ServiceDeviceRegister = 17,   // name, pid, class guid, flags -> registration id
    ServiceDeviceUnregister = 18, // registration id
    ServiceList = 19,             // -> running services
    // machine
    Boot = 30, // -> per auto-start service: name, result, state
    Shutdown = 31,
    // sessions
    SessionCreate = 40, // user, domain, remote, station, client -> id
    SessionLogoff = 41, // id
    SessionLock = 42,   // id, lock (1) / unlock (0)
    SessionList = 43,   // -> sessions
    ExitWindows = 44,   // flags, reason, caller session
    ExitRequestQuery = 45,
    ConsoleSession = 46, // -> id
    // devices
    DeviceArrive = 50, // class, name -> device, notified
    DeviceRemove = 51, // class, name -> device, notified
    DeviceList = 52,
    // media readers
    MediaInsert = 60, // reader, slot, id, type
    MediaRemove = 61, // reader, slot -> removed medium
    MediaList = 62,   // -> present media
    // local security authority (answers that carry an NTSTATUS put it after error 0)
    LsaLogonUser = 70,      // user, domain, password, logon type, provider
    LsaChangePassword = 71, // domain, user, old password, new password
    LsaLookupPackage = 72,  // package name (bytes) -> status, package id
    LsaSubmitLogon = 73,   // package, packed logon, remote, station, client, session -> status, substatus, id
    LsaDomainTrusts = 74,  // server, flags -> trusts
    LsaAccountAdd = 75,    // user, domain, password, flags
    LsaAccountDelete = 76, // user, domain
    LsaAccountPassword = 77, // user, domain, password (an administrator's reset)
    LsaAccountFlags = 78,    // user, domain, flags to change, their new values -> flags
    LsaAccountList = 79,     // -> accounts
    LsaTrustAdd = 80,        // NetBIOS name, DNS name, flags
    LsaTrustRemove = 81,     // NetBIOS name
    // fingerprint units
    FpuAttach = 90,  // name -> notified
    FpuDetach = 91,  // name -> notified
    FpuFail = 92,    // name, capture rc, core, detail 1, detail 2
    FpuList = 93,    // -> units
    FpuCapture = 94, // name -> capture rc, core, detail 1, detail 2
};

// Path of the daemon's socket in the machine root.
std::string SocketPath();

enum class FrameResult { Ok, Closed, TimedOut, ProtocolError, IoError };

// Writes one frame (the whole of it, or nothing more once an error happened).
// timeoutMs bounds each wait for the socket to take data (INFINITE: no bound).
FrameResult WriteFrame(int fd, std::uint16_t kind, std::string_view payload, DWORD timeoutMs);
// Reads one frame; never allocates more than the header's length once the
// length has been checked against kMaxFramePayload.
FrameResult ReadFrame(int fd, std::uint16_t& kind, std::string& payload, DWORD timeoutMs);

} // namespace plat::host
