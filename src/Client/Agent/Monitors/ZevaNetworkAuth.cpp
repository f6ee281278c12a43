/*
 * Keeps the PC authenticated with a key server from one worker thread, and locks the logged-on
 * user's workstation when the key servers are lost. Start loads the ICMP entry points, fixes the
 * shared key and the I/O bound, and starts NetworkAuthThread. That thread runs one round per wait
 * for the state held in entry 0 of m_info: disconnected rounds authenticate over TCP with
 * KeyServerConnect and then KeyServerAuth, while connected and checking rounds echo the server
 * last used. m_info is shared under m_csStatus, and the stop and auth flags under m_signalLock
 * with m_signal. Setting m_cancel makes the worker's socket waits give up.
 */
#include "Monitors/ZevaNetworkAuth.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>

#include "AgentCom/ZevaAgentComFields.h"
#include "Monitors/ZevaMediaMonitor.h"
#include "Platform/EventLog.h"
#include "Platform/IcmpModule.h"
#include "Platform/LastError.h"
#include "Platform/Modules.h"
#include "Platform/NetErrors.h"
#include "Platform/NetNames.h"
#include "Platform/Registry.h"
#include "Platform/Text.h"
#include "Platform/Time.h"
#include "Platform/WtsApiModule.h"
#include "Service/CServiceModule.h"
#include "Service/ZevaAgentMessages.h"
#include "Service/ZevaComManager.h"

CZevaNetworkAuth* _NetworkAuth = nullptr;

namespace {

// The echo payload: "1234567890" with its terminating zero.
constexpr char kEchoPayload[] = "1234567890";
// Each echo waits 1000 ms for its reply, unscaled; only the pauses between failed echoes go
// through the time scale, in SleepUnlessStopped.
constexpr DWORD kEchoTimeoutMs = 1000;
constexpr int kEchoAttempts = 5;
constexpr DWORD kEchoPauseMs = 1000;
// Room for one reply record plus the echoed payload: 10 characters and the terminating zero make
// 11 bytes.
constexpr DWORD kReplyBufferSize = sizeof(plat::net::ICMP_ECHO_REPLY) + sizeof kEchoPayload;
// The worker's stop wait, step by step.
constexpr DWORD kEndWaitStepMs = 50;
// Intervals beyond a day are taken as a day (the waits are counted in milliseconds).
constexpr DWORD kLongestIntervalS = 24 * 3600;

// The ICMP entry points, loaded once for the process.
std::mutex g_icmpLock;
// Set only together, by IcmpInitialize, once all three entry points are found and a probe handle
// opened; a non-null g_hIcmp is what marks them loaded.
plat::HMODULE g_hIcmp = nullptr;
plat::net::PFN_IcmpCreateFile g_pIcmpCreateFile = nullptr;
plat::net::PFN_IcmpSendEcho g_pIcmpSendEcho = nullptr;
plat::net::PFN_IcmpCloseHandle g_pIcmpCloseHandle = nullptr;

// A snapshot of the entry points, so an echo, which can take a second, runs without holding
// g_icmpLock; before a successful IcmpInitialize all three are null and the echo checks return
// FALSE.
struct IcmpEntries {
    plat::net::PFN_IcmpCreateFile create = nullptr;
    plat::net::PFN_IcmpSendEcho send = nullptr;
    plat::net::PFN_IcmpCloseHandle close = nullptr;
};

IcmpEntries LoadedIcmp() {
    std::lock_guard lock(g_icmpLock);
    return {g_pIcmpCreateFile, g_pIcmpSendEcho, g_pIcmpCloseHandle};
}

// Reads the address byte by byte in memory order, so the traces print the bytes as stored: bytes
// 10, 0, 0, 5 print as 10.0.0.5.
int AddressByte(std::uint32_t address, int index) {
    return reinterpret_cast<const unsigned char*>(&address)[index];
}

} // namespace

CZevaNetworkAuth::CZevaNetworkAuth() : CZevaNetworkAuth(Hooks{}) {}

// Zeroes the whole table: every status and setting is 0 and every name empty until SetInfo, so
// AuthKeyServers finds no server in the first entry and stops there.
CZevaNetworkAuth::CZevaNetworkAuth(Hooks hooks) : m_hooks(std::move(hooks)) {
    std::memset(&m_info, 0, sizeof m_info);
}

// The worker is stopped before the key is wiped, so it cannot be reading m_comKey while it is
// cleared.
CZevaNetworkAuth::~CZevaNetworkAuth() {
    Stop();
    OPENSSL_cleanse(m_comKey, sizeof m_comKey);
}

// Replaces the whole table, entry 0's status included; the worker reads that status at the start
// of each round, so a status written here steers the next round.
void CZevaNetworkAuth::SetInfo(const NWAUTH_INFO& info) {
    std::lock_guard lock(m_csStatus);
    std::memcpy(&m_info, &info, sizeof m_info);
}

NWAUTH_INFO CZevaNetworkAuth::GetInfo() {
    std::lock_guard lock(m_csStatus);
    return m_info;
}

// Index of the key server that last authenticated; the echo checks and AuthAgain use it, and it
// goes back to 0 at thread start and on each loss.
int CZevaNetworkAuth::GetLastUsedIndex() {
    return m_lastUsed.load();
}

DWORD CZevaNetworkAuth::IoTimeoutMs() const {
    return m_ioTimeoutMs;
}

BOOL CZevaNetworkAuth::Start() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> CZevaNetworkAuth::Start()");
    // ICMP is checked before the joinable test, so a repeated Start still fails when echoes cannot
    // be sent, and otherwise returns TRUE without a second thread.
    if (!IcmpInitialize()) {
        ZTRACE(ZEVA_LOG_ERROR, "IcmpInitialize() failed");
        return FALSE;
    }
    if (m_thread.joinable())
        return TRUE;

    // The hook's key is used only when it is exactly ZEVA_KEY_SIZE bytes, then the ComManager's;
    // with neither, m_comKey is left as it was.
    if (m_hooks.comKey.size() == ZEVA_KEY_SIZE)
        std::memcpy(m_comKey, m_hooks.comKey.data(), ZEVA_KEY_SIZE);
    else if (_ComManager)
        std::memcpy(m_comKey, _ComManager->GetComKey(), ZEVA_KEY_SIZE);

    // A nonzero hook timeout wins. Otherwise the registry's KeyServerTimeout, in seconds, replaces
    // the default when it is at least 1, capped at ZEVA_NWAUTH_MAX_IO_TIMEOUT_S: a value of 30
    // gives 30000 ms if the cap allows it, and a value of 0 or a missing value keeps the default.
    m_ioTimeoutMs = m_hooks.ioTimeoutMs;
    if (m_ioTimeoutMs == 0) {
        m_ioTimeoutMs = ZEVA_NWAUTH_DEFAULT_IO_TIMEOUT_MS;
        plat::reg::Key config;
        DWORD seconds = 0;
        if (config.Open(plat::reg::Hive::LocalMachine, REG_ZE_CONFIG_KEY) == ERROR_SUCCESS &&
            config.QueryDword(u"KeyServerTimeout", seconds) == ERROR_SUCCESS && seconds >= 1)
            m_ioTimeoutMs = std::min(seconds, ZEVA_NWAUTH_MAX_IO_TIMEOUT_S) * 1000;
    }
    ZTRACE(ZEVA_LOG_DEBUG, "key-server connect/send/receive bound: %u ms", m_ioTimeoutMs);

    {
        // Cleared before the thread exists, so a stop flag left from an earlier run cannot end the
        // new worker at once, and Stop waits for this worker's own m_ended.
        std::lock_guard lock(m_signalLock);
        m_stopSignal = false;
        m_authSignal = false;
        m_ended = false;
    }
    // A cancel left from the last Stop would cut every socket wait of the new worker short.
    m_cancel = false;
    try {
        m_thread = std::thread(&CZevaNetworkAuth::NetworkAuthThread, this);
    } catch (const std::system_error& error) {
        ZTRACE(ZEVA_LOG_ERROR, "_beginthreadex(NetworkAuth) failed :%d",
               static_cast<int>(plat::ErrorFromErrno(error.code().value())));
        return FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< CZevaNetworkAuth::Start()");
    return TRUE;
}

void CZevaNetworkAuth::Auth() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> CZevaNetworkAuth::Auth()");
    // The flag stays set until WaitSignals consumes it, so an Auth that comes while a round is
    // running still starts the next round without waiting out the interval.
    std::lock_guard lock(m_signalLock);
    m_authSignal = true;
    m_signal.notify_all();
}

void CZevaNetworkAuth::Stop() {
    // Stop does nothing when no worker was started or it has already been joined.
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_signalLock);
        m_stopSignal = true;
        m_signal.notify_all();
    }
    // Every socket wait of the worker gives up within a few tens of
    // milliseconds; an echo request in flight ends within its second.
    m_cancel = true;
    // Waits in 50 ms steps, tracing each step, until the worker marks m_ended; there is no upper
    // bound, so the join below only follows a worker that has left its loop.
    for (;;) {
        std::unique_lock lock(m_signalLock);
        if (m_signal.wait_for(lock, std::chrono::milliseconds(kEndWaitStepMs), [this] { return m_ended; }))
            break;
        lock.unlock();
        ZTRACE(ZEVA_LOG_NORMAL, "NetworkAuth() g_hEndEvent is no signal");
    }
    ZTRACE(ZEVA_LOG_NORMAL, "NetworkAuth() g_hEndEvent is signal");
    m_thread.join();
}

int CZevaNetworkAuth::GetStatus(DWORD* statusDetail) {
    int status;
    {
        std::lock_guard lock(m_csStatus);
        // A null statusDetail is allowed; only the status is returned then.
        if (statusDetail)
            *statusDetail = m_info.entry[0].statusDetail;
        else
            ZTRACE(ZEVA_LOG_NORMAL, "statusDetail is null. not set.");
        status = static_cast<int>(m_info.entry[0].status);
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< CZevaNetworkAuth::GetStatus(%d)", status);
    return status;
}

// Only entry 0 carries the overall state; the other entries hold per-server names, ports and
// addresses.
void CZevaNetworkAuth::SetStatus(DWORD status) {
    std::lock_guard lock(m_csStatus);
    m_info.entry[0].status = status;
}

// ---------------------------------------------------------------------------
// ICMP

BOOL CZevaNetworkAuth::IcmpInitialize() {
    // The lock is held for the whole load, so two callers cannot load the library twice or publish
    // a half-filled set.
    std::lock_guard lock(g_icmpLock);
    if (g_hIcmp) {
        ZTRACE(ZEVA_LOG_NORMAL, "IcmpInitialize() : already loaded.");
        return TRUE;
    }
    plat::net::RegisterBuiltinIcmpModules();
    const char16_t* library = u"iphlpapi.dll";
    // On Windows 2000 the echo functions come from icmp.dll; every other version loads
    // iphlpapi.dll.
    if (g_ZevaUtil.IsWindows2000()) {
        ZTRACE(ZEVA_LOG_NORMAL, "IcmpInitialize() : LoadLibrary(icmp.dll)");
        library = u"icmp.dll";
    } else {
        ZTRACE(ZEVA_LOG_NORMAL, "IcmpInitialize() : LoadLibrary(iphlpapi.dll)");
    }
    plat::HMODULE module = plat::LoadLibrary(library);
    if (!module) {
        ZTRACE(ZEVA_LOG_ERROR, "IcmpInitialize.LoadLibraryA() failed: %d", plat::GetLastError());
        return FALSE;
    }
    auto create = reinterpret_cast<plat::net::PFN_IcmpCreateFile>(plat::GetProcAddress(module, "IcmpCreateFile"));
    if (!create)
        ZTRACE(ZEVA_LOG_ERROR, "IcmpInitialize.GetProcAddress(IcmpCreateFile) failed: %d", plat::GetLastError());
    auto send = reinterpret_cast<plat::net::PFN_IcmpSendEcho>(plat::GetProcAddress(module, "IcmpSendEcho"));
    if (!send)
        ZTRACE(ZEVA_LOG_ERROR, "IcmpInitialize.GetProcAddress(IcmpSendEcho) failed: %d", plat::GetLastError());
    auto close = reinterpret_cast<plat::net::PFN_IcmpCloseHandle>(plat::GetProcAddress(module, "IcmpCloseHandle"));
    if (!close)
        ZTRACE(ZEVA_LOG_ERROR, "IcmpInitialize.GetProcAddress(IcmpCloseHandle) failed: %d", plat::GetLastError());
    // Each missing entry point is traced first; then the library is freed and nothing is
    // published, so the next Start tries the whole load again.
    if (!create || !send || !close) {
        plat::FreeLibrary(module);
        return FALSE;
    }
    // Reachability rests on echo requests alone: a process that may open no
    // ICMP socket could never see a key server, so it is told now.
    plat::net::ICMP_HANDLE probe = create();
    // The probe handle is only opened and closed; on failure the library is freed and nothing is
    // published.
    if (probe == plat::net::INVALID_ICMP_HANDLE) {
        ZTRACE(ZEVA_LOG_ERROR,
               "IcmpInitialize() : ICMP echo is not permitted to this process (neither an ICMP datagram socket, "
               "see net.ipv4.ping_group_range, nor a raw socket): %d",
               plat::GetLastError());
        plat::FreeLibrary(module);
        return FALSE;
    }
    close(probe);
    // Published only after every check, so LoadedIcmp returns either all three entry points or
    // none.
    g_hIcmp = module;
    g_pIcmpCreateFile = create;
    g_pIcmpSendEcho = send;
    g_pIcmpCloseHandle = close;
    return TRUE;
}

BOOL CZevaNetworkAuth::KeyServerExistsLastUsed() {
    // With up to five echoes of 1000 ms and four 1000 ms pauses, one check can take about nine
    // seconds at the normal time scale.
    const IcmpEntries icmp = LoadedIcmp();
    if (!icmp.create)
        return FALSE;
    plat::net::ICMP_HANDLE handle = icmp.create();
    if (handle == plat::net::INVALID_ICMP_HANDLE) {
        ZTRACE(ZEVA_LOG_ERROR, "KeyServerExists.IcmpCreateFile() failed : %d", plat::GetLastError());
        return FALSE;
    }
    std::uint32_t address;
    {
        std::lock_guard lock(m_csStatus);
        // This is the address KeyServerConnect stored for that entry after its last connect, so a
        // name is not resolved again here.
        address = m_info.entry[m_lastUsed.load()].address;
    }
    BOOL reachable = FALSE;
    // The loop stops at the first good reply.
    for (int attempt = 0; attempt < kEchoAttempts && !reachable; ++attempt) {
        // Zeroed for each attempt, so the record copied below holds defined bytes even when the
        // send returned no reply.
        BYTE reply[kReplyBufferSize] = {};
        const DWORD count =
            icmp.send(handle, address, kEchoPayload, sizeof kEchoPayload, nullptr, reply, sizeof reply, kEchoTimeoutMs);
        plat::net::ICMP_ECHO_REPLY record;
        // Copied out rather than cast, because a BYTE array carries no alignment guarantee for the
        // reply record.
        std::memcpy(&record, reply, sizeof record);
        // A reply counts only when one arrived and its record reports IP_SUCCESS; a reply with
        // another status is traced as an error.
        if (count != 0 && record.Status == plat::net::IP_SUCCESS) {
            reachable = TRUE;
        } else {
            if (count != 0)
                ZTRACE(ZEVA_LOG_ERROR, "KeyServerExists.IcmpSendEcho() failed : %d", record.Status);
            else
                ZTRACE(ZEVA_LOG_NORMAL, "KeyServerExists.IcmpSendEcho() failed : %d", plat::GetLastError());
            // No pause follows the last attempt. A stop during a pause ends the checks at once and
            // returns FALSE; the stop flag stays set, so the worker's next wait ends it.
            if (attempt + 1 < kEchoAttempts && !SleepUnlessStopped(kEchoPauseMs))
                break;
        }
    }
    icmp.close(handle);
    return reachable;
}

// A single echo used before a connect; any reply counts, without looking at the reply's status.
BOOL CZevaNetworkAuth::KeyServerExists(std::uint32_t address) {
    const IcmpEntries icmp = LoadedIcmp();
    if (!icmp.create)
        return FALSE;
    plat::net::ICMP_HANDLE handle = icmp.create();
    if (handle == plat::net::INVALID_ICMP_HANDLE) {
        ZTRACE(ZEVA_LOG_ERROR, "KeyServerExists.IcmpCreateFile() failed : %d", plat::GetLastError());
        return FALSE;
    }
    BYTE reply[kReplyBufferSize] = {};
    const DWORD count =
        icmp.send(handle, address, kEchoPayload, sizeof kEchoPayload, nullptr, reply, sizeof reply, kEchoTimeoutMs);
    if (count == 0)
        ZTRACE(ZEVA_LOG_NORMAL, "KeyServerExists.IcmpSendEcho() failed : %d", plat::GetLastError());
    icmp.close(handle);
    return count != 0 ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Connecting and the exchange

std::u16string CZevaNetworkAuth::EntryName(int index) {
    // The name field need not end in a zero when it is full, so its length is counted only up to
    // ZEVA_NWAUTH_NAME_LENGTH. A copy is returned, so callers do not hold the lock.
    std::lock_guard lock(m_csStatus);
    const WCHAR* name = m_info.entry[index].name;
    std::size_t length = 0;
    while (length < ZEVA_NWAUTH_NAME_LENGTH && name[length] != 0)
        ++length;
    return std::u16string(name, length);
}

// checkFirst 1 echoes each address before connecting to it; AuthAgain passes 0 and skips the echo.
// The socket is recreated for every attempt.
BOOL CZevaNetworkAuth::KeyServerConnect(std::uint32_t address, int index, plat::net::TcpSocket& socket,
                                        int checkFirst) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> CZevaNetworkAuth::KeyServerConnect()");
    const std::u16string name = EntryName(index);
    std::uint16_t port;
    {
        std::lock_guard lock(m_csStatus);
        // Only the low 16 bits of the configured port are used.
        port = static_cast<std::uint16_t>(m_info.entry[index].port & 0xFFFF);
    }
    // A connect that failed leaves the socket unusable: every attempt gets a fresh one.
    const auto tryConnect = [&](std::uint32_t target) -> DWORD {
        if (const DWORD created = socket.Create(); created != ERROR_SUCCESS)
            return created;
        return socket.Connect(target, port, IoTimeoutMs(), &m_cancel);
    };
    std::uint32_t connected = 0;

    // INADDR_NONE_VALUE is taken to mean the entry's name is no IPv4 literal, so the name is
    // resolved and each address it yields is tried.
    if (address == plat::net::INADDR_NONE_VALUE) {
        const std::string mbName = g_ZevaUtil.WstrToMbcs(name, CP_ACP);
        ZTRACE(ZEVA_LOG_NORMAL, "connect by name : %s", mbName);
        std::vector<std::uint32_t> addresses;
        const DWORD lookup = plat::net::ResolveIPv4(mbName, addresses, IoTimeoutMs(), &m_cancel);
        // A resolve cut short by a cancel returns quietly, with no event reported.
        if (lookup != ERROR_SUCCESS && m_cancel)
            return FALSE;
        if (lookup != ERROR_SUCCESS) {
            if (lookup == plat::net::WSAHOST_NOT_FOUND)
                ZTRACE(ZEVA_LOG_ERROR, "gethostbyname() failed : %d / HOST_NOT_FOUND", lookup);
            else
                ZTRACE(ZEVA_LOG_ERROR, "gethostbyname() failed : %d", lookup);
            Report(MSG_KEYSERVER_HOST_NOT_FOUND, {name});
            return FALSE;
        }
        bool done = false;
        // Addresses are tried in the order the resolve gave them. Each failed connect reports
        // TCP_FAILED, while one skipped for a failed echo reports nothing of its own.
        for (const std::uint32_t candidate : addresses) {
            if (m_cancel)
                break;
            if (checkFirst == 1 && !KeyServerExists(candidate)) {
                ZTRACE(ZEVA_LOG_NORMAL, "KeyServerExists() is failed.");
                continue;
            }
            const DWORD error = tryConnect(candidate);
            if (error == ERROR_SUCCESS) {
                connected = candidate;
                done = true;
                break;
            }
            if (m_cancel)
                return FALSE;
            ZTRACE(ZEVA_LOG_ERROR, "connect(%d.%d.%d.%d) failed : %d", AddressByte(candidate, 0),
                   AddressByte(candidate, 1), AddressByte(candidate, 2), AddressByte(candidate, 3), error);
            Report(MSG_KEYSERVER_EVENT, {name, ZEVA_NWAUTH_TEXT_TCP_FAILED});
        }
        // Reached when every address was skipped or failed, or when the resolve gave none; a
        // single CONNECT_FAILED event covers them all.
        if (!done) {
            Report(MSG_KEYSERVER_EVENT, {name, ZEVA_NWAUTH_TEXT_CONNECT_FAILED});
            ZTRACE(ZEVA_LOG_ERROR, "all connection failed.");
            return FALSE;
        }
    } else {
        ZTRACE(ZEVA_LOG_NORMAL, "connect by IP address.");
        if (checkFirst == 1 && !KeyServerExists(address)) {
            Report(MSG_KEYSERVER_EVENT, {name, ZEVA_NWAUTH_TEXT_CONNECT_FAILED});
            ZTRACE(ZEVA_LOG_ERROR, "KeyServerExists() is failed.");
            return FALSE;
        }
        const DWORD error = tryConnect(address);
        if (error != ERROR_SUCCESS && m_cancel)
            return FALSE;
        if (error != ERROR_SUCCESS) {
            ZTRACE(ZEVA_LOG_ERROR, "connect(%d.%d.%d.%d) failed : %d", AddressByte(address, 0),
                   AddressByte(address, 1), AddressByte(address, 2), AddressByte(address, 3), error);
            Report(MSG_KEYSERVER_EVENT, {name, ZEVA_NWAUTH_TEXT_TCP_FAILED});
            return FALSE;
        }
        connected = address;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "connect to %d.%d.%d.%d", AddressByte(connected, 0), AddressByte(connected, 1),
           AddressByte(connected, 2), AddressByte(connected, 3));
    // The address actually connected is stored, so the echo checks of KeyServerExistsLastUsed go
    // to it.
    std::lock_guard lock(m_csStatus);
    m_info.entry[index].address = connected;
    return TRUE;
}

BOOL CZevaNetworkAuth::KeyServerAuth(plat::net::TcpSocket& socket) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> CZevaNetworkAuth::KeyServerAuth()");
    BYTE message[ZEVA_KEYSERVER_MESSAGE_SIZE] = {};
    // After MakeChallengeResponse, this holds the value that the server's second message must
    // match in VerificationResponse.
    BYTE response[ZEVA_KEYSERVER_FIELD_SIZE] = {};
    const auto wipe = [&] {
        OPENSSL_cleanse(message, sizeof message);
        OPENSSL_cleanse(response, sizeof response);
    };

    // A nonzero result means the full message did not arrive within the I/O bound, or the wait was
    // cancelled. Each exit wipes both buffers.
    if (const DWORD error = socket.RecvAll(message, sizeof message, IoTimeoutMs(), &m_cancel); error != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "RecvData() failed : %d", error);
        wipe();
        return FALSE;
    }
    if (!ZevaKeyServerMessage::VerificationChecksum(message)) {
        ZTRACE(ZEVA_LOG_ERROR, "VerificationChecksum() failed.");
        wipe();
        return FALSE;
    }
    BYTE reply[ZEVA_KEYSERVER_MESSAGE_SIZE];
    // The reply to send and the expected response are both built from the received challenge and
    // the shared key.
    if (!ZevaKeyServerMessage::MakeChallengeResponse(message, m_comKey, reply, response)) {
        ZTRACE(ZEVA_LOG_ERROR, "MakeChallengeResponse() failed.");
        wipe();
        return FALSE;
    }
    const DWORD sent = socket.SendAll(reply, sizeof reply, IoTimeoutMs(), &m_cancel);
    // The reply is wiped right after sending, whether or not the send succeeded.
    OPENSSL_cleanse(reply, sizeof reply);
    if (sent != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "SendData() failed : %d", sent);
        wipe();
        return FALSE;
    }
    // The same buffer is reused for the server's answer; it gets the same checksum test as the
    // challenge.
    if (const DWORD error = socket.RecvAll(message, sizeof message, IoTimeoutMs(), &m_cancel); error != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "RecvData() failed : %d", error);
        wipe();
        return FALSE;
    }
    if (!ZevaKeyServerMessage::VerificationChecksum(message)) {
        ZTRACE(ZEVA_LOG_ERROR, "VerificationChecksum() failed.");
        wipe();
        return FALSE;
    }
    if (!ZevaKeyServerMessage::VerificationResponse(message, response, m_comKey)) {
        ZTRACE(ZEVA_LOG_ERROR, "VerificationResponse() failed.");
        wipe();
        return FALSE;
    }
    wipe();
    ZTRACE(ZEVA_LOG_NORMAL, "<<< CZevaNetworkAuth::KeyServerAuth()");
    return TRUE;
}

BOOL CZevaNetworkAuth::AuthKeyServers() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> CZevaNetworkAuth::AuthKeyServers()");
    // Entries are tried in order, and the first that authenticates wins. A cancel ends the search
    // between entries.
    for (int i = 0; i < ZEVA_NWAUTH_SERVER_COUNT && !m_cancel; ++i) {
        const std::u16string name = EntryName(i);
        // The first empty name ends the list, so entries after a gap are never tried.
        if (name.empty()) {
            ZTRACE(ZEVA_LOG_NORMAL, "KeyServer is nothing.");
            break;
        }
        plat::net::TcpSocket socket;
        // A socket that cannot be created ends the search at once, without trying the remaining
        // entries.
        if (const DWORD error = socket.Create(); error != ERROR_SUCCESS) {
            ZTRACE(ZEVA_LOG_ERROR, "socket() failed : %d", error);
            return FALSE;
        }
        // InetAddr turns a dotted name into an address; any other name reaches KeyServerConnect as
        // INADDR_NONE_VALUE and is resolved there.
        const std::uint32_t address = plat::net::InetAddr(g_ZevaUtil.WstrToMbcs(name, CP_ACP));
        if (!KeyServerConnect(address, i, socket, 1)) {
            socket.Shutdown();
            socket.Close();
            ZTRACE(ZEVA_LOG_NORMAL, "KeyServerConnect() is failed. i = [%d]", i);
            continue;
        }
        const BOOL authenticated = KeyServerAuth(socket);
        socket.Shutdown();
        socket.Close();
        if (authenticated) {
            Report(MSG_KEYSERVER_EVENT, {name, ZEVA_NWAUTH_TEXT_AUTH_OK});
            // Remembers the winner for the echo checks and for AuthAgain.
            m_lastUsed = i;
            ZTRACE(ZEVA_LOG_NORMAL, "keyserverauth is success.");
            ZTRACE(ZEVA_LOG_NORMAL, "Use keyserver = [%d]", i);
            return TRUE;
        }
        // A cancel during the exchange makes KeyServerAuth fail; this keeps a stop from being
        // logged as a failed authentication.
        if (m_cancel)
            break; // stopped in the middle: nothing to report
        Report(MSG_KEYSERVER_EVENT, {name, ZEVA_NWAUTH_TEXT_AUTH_FAILED});
        ZTRACE(ZEVA_LOG_ERROR, "KeyServerAuth() is failed. i = [%d]", i);
    }
    ZTRACE(ZEVA_LOG_ERROR, "all keyserverauth is failed.");
    return FALSE;
}

BOOL CZevaNetworkAuth::AuthAgain() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> CZevaNetworkAuth::AuthAgain()");
    // Only the server last used is tried, and without an echo first. A failed connect reports its
    // own events inside KeyServerConnect.
    const int index = m_lastUsed.load();
    const std::u16string name = EntryName(index);
    plat::net::TcpSocket socket;
    if (const DWORD error = socket.Create(); error != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "socket() failed : %d", error);
        return FALSE;
    }
    const std::uint32_t address = plat::net::InetAddr(g_ZevaUtil.WstrToMbcs(name, CP_ACP));
    if (!KeyServerConnect(address, index, socket, 0)) {
        socket.Shutdown();
        socket.Close();
        ZTRACE(ZEVA_LOG_ERROR, "KeyServerConnect() is failed.");
        return FALSE;
    }
    const BOOL authenticated = KeyServerAuth(socket);
    socket.Shutdown();
    socket.Close();
    if (authenticated) {
        Report(MSG_KEYSERVER_EVENT, {name, ZEVA_NWAUTH_TEXT_AUTH_OK});
        ZTRACE(ZEVA_LOG_NORMAL, "KeyServerAuth is success.");
        return TRUE;
    }
    if (m_cancel)
        return FALSE;
    Report(MSG_KEYSERVER_EVENT, {name, ZEVA_NWAUTH_TEXT_AUTH_FAILED});
    ZTRACE(ZEVA_LOG_ERROR, "KeyServerAuth() is failed.");
    return FALSE;
}

int CZevaNetworkAuth::AuthConnect() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> CZevaNetworkAuth::AuthConnect()");
    // Returns 0 on success and 1 on failure. When re-authenticating, the server last used is tried
    // first, and a failure falls back to the full search.
    if (m_reauth) {
        ZTRACE(ZEVA_LOG_NORMAL, "This is auth again.");
        if (AuthAgain()) {
            ZTRACE(ZEVA_LOG_NORMAL, "AuthAgain() is success.");
            return 0;
        }
        ZTRACE(ZEVA_LOG_ERROR, "AuthAgain() is failed.");
    } else {
        ZTRACE(ZEVA_LOG_NORMAL, "This is auth normal.");
    }
    if (AuthKeyServers()) {
        ZTRACE(ZEVA_LOG_NORMAL, "AuthKeyServers() is success.");
        return 0;
    }
    ZTRACE(ZEVA_LOG_ERROR, "AuthKeyServers() is failed.");
    return 1;
}

// The hook, when set, takes the place of the service event log, which records each event as
// information.
void CZevaNetworkAuth::Report(DWORD eventId, std::vector<std::u16string> insertions) {
    if (m_hooks.reportEvent)
        m_hooks.reportEvent(eventId, insertions);
    else
        _Module.ReportEventLog(plat::evt::EVENTLOG_INFORMATION_TYPE, 0, eventId, insertions);
}

// ---------------------------------------------------------------------------
// The network-lost lock

void CZevaNetworkAuth::NetworkLostLock() {
    ZEVALOGININFO login{};
    // The lock runs only when the ComManager has a login record, that record carries the
    // network-use mark, and its user is logged on.
    if (!_ComManager || !_ComManager->GetLoginUserInfo(login)) {
        ZTRACE(ZEVA_LOG_NORMAL, "NetworkAuth() - not use network.");
        return;
    }
    if (login.deviceName[NETWORKUSE_MARK_INDEX] == 0) {
        ZTRACE(ZEVA_LOG_NORMAL, "NetworkAuth() - not use network.");
        return;
    }
    // A mark left on a record whose user is not logged on (authentication in
    // progress, or a logoff on its way) has no session to lock.
    if (login.loginSeq != ZEVACOM_LOGINSEQ_LOGIN) {
        ZTRACE(ZEVA_LOG_NORMAL, "NetworkAuth() - use network, but not logged in (loginSeq %d).", login.loginSeq);
        return;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "NetworkAuth() - use network.");
    // Vista and Windows 7 lock the recorded session as its user; every other version takes the
    // XP/2000 lock of the agent's own workstation.
    if (g_ZevaUtil.IsWindowsVista() || g_ZevaUtil.IsWindows7()) {
        ZTRACE(ZEVA_LOG_NORMAL, "===== LockWorkstation(Windows Vista,Windows7) =====");
        plat::wts::RegisterBuiltinWtsApiModule();
        if (!CZevaMediaMonitor::WindowsLockForVista(static_cast<DWORD>(login.sessionId)))
            ZTRACE(ZEVA_LOG_ERROR, "WindowsLockForVista() ERROR.");
    } else {
        ZTRACE(ZEVA_LOG_NORMAL, "===== LockWorkstation(WinXP、Win2000Pro) =====");
        if (!CZevaMediaMonitor::WindowsLockForXP2K())
            ZTRACE(ZEVA_LOG_ERROR, "WindowsLockForXP2K ERROR. GLS=[%u]", plat::GetLastError());
    }
}

// ---------------------------------------------------------------------------
// The worker

CZevaNetworkAuth::WaitResult CZevaNetworkAuth::WaitSignals(DWORD ms) {
    // The wait's length goes through the time scale. A stop wins over an auth when both are set,
    // and the flag that is returned is cleared.
    std::unique_lock lock(m_signalLock);
    m_signal.wait_for(lock, std::chrono::milliseconds(plat::time::ScaleMs(ms)),
                      [this] { return m_stopSignal || m_authSignal; });
    // Cleared on return, though the thread ends right after seeing it.
    if (m_stopSignal) {
        m_stopSignal = false;
        return WaitResult::Stop;
    }
    if (m_authSignal) {
        m_authSignal = false;
        return WaitResult::AuthNow;
    }
    return WaitResult::Timeout;
}

// Returns TRUE after the full pause and FALSE as soon as stop is set. It leaves the stop flag set
// for WaitSignals and is not cut short by Auth.
BOOL CZevaNetworkAuth::SleepUnlessStopped(DWORD ms) {
    std::unique_lock lock(m_signalLock);
    return m_signal.wait_for(lock, std::chrono::milliseconds(plat::time::ScaleMs(ms)),
                             [this] { return m_stopSignal; })
               ? FALSE
               : TRUE;
}

void CZevaNetworkAuth::Succeeded(int& wait, int& backoff, int& retryCnt, ULONGLONG& lastAuth) {
    SetStatus(ZEVA_NETWORKAUTH_CONNECTED);
    Report(MSG_KEYSERVER_STATE_CHANGED, {ZEVA_NWAUTH_TEXT_CONNECTED});
    int interval;
    {
        std::lock_guard lock(m_csStatus);
        // connectInterval is capped at a day and raised to at least one second: a value of 0 gives
        // 1, and a value of 100000 gives 86400.
        interval = static_cast<int>(std::min<DWORD>(m_info.entry[0].connectInterval, kLongestIntervalS));
    }
    // Both the wait and the backoff start over at the interval. lastAuth restarts the
    // re-authentication timer of RunStatusConnected.
    wait = backoff = std::max(interval, 1);
    retryCnt = 0;
    lastAuth = plat::time::GetTickCount64();
}

void CZevaNetworkAuth::Lost(const char* trace, const char16_t* text) {
    ZTRACE(ZEVA_LOG_NORMAL, "%s", trace);
    // The lock runs before the status changes, so a lost network locks the session at once.
    if (m_hooks.networkLostLock)
        m_hooks.networkLostLock();
    else
        NetworkLostLock();
    SetStatus(ZEVA_NETWORKAUTH_DISCONNECTED);
    Report(MSG_KEYSERVER_STATE_CHANGED, {text});
    // Makes the next echo check start from entry 0.
    m_lastUsed = 0;
}

void CZevaNetworkAuth::RunStatusDisconnected(int& wait, int& backoff, int& retryCnt, ULONGLONG& lastAuth) {
    // AuthConnect runs here without the reauth flag, so the full server list is searched.
    if (AuthConnect() == 0) {
        Succeeded(wait, backoff, retryCnt, lastAuth);
        return;
    }
    if (m_cancel)
        return;
    // The lock runs again after every failed round for as long as the state stays disconnected.
    if (m_hooks.networkLostLock)
        m_hooks.networkLostLock();
    else
        NetworkLostLock();
    int maxInterval;
    {
        std::lock_guard lock(m_csStatus);
        maxInterval = static_cast<int>(std::min<DWORD>(m_info.entry[0].maxConnectInterval, kLongestIntervalS));
    }
    // Waits the current backoff, then doubles it, capped at maxConnectInterval and never below 1.
    // With connectInterval 5 and a maximum of 60, the waits run 5, 10, 20, 40, 60, 60; a maximum
    // of 0 gives waits of 1 after the first.
    wait = backoff;
    backoff = std::max(std::min(backoff * 2, maxInterval), 1);
}

void CZevaNetworkAuth::RunStatusChecking(int& wait, int& backoff, int& retryCnt, ULONGLONG& lastAuth) {
    // A good echo returns to connected; lastAuth is left alone, so the re-authentication timer
    // keeps running.
    if (KeyServerExistsLastUsed()) {
        SetStatus(ZEVA_NETWORKAUTH_CONNECTED);
        retryCnt = 0;
        int interval;
        {
            std::lock_guard lock(m_csStatus);
            interval = static_cast<int>(std::min<DWORD>(m_info.entry[0].connectInterval, kLongestIntervalS));
        }
        wait = backoff = std::max(interval, 1);
        Report(MSG_KEYSERVER_STATE_CHANGED, {ZEVA_NWAUTH_TEXT_CONNECTED});
        return;
    }
    // A cancelled check leaves the state and the counters as they are, for the stopping worker.
    if (m_cancel)
        return;
    ++retryCnt;
    DWORD retrySetting;
    {
        std::lock_guard lock(m_csStatus);
        retrySetting = m_info.entry[0].connectRetryNum;
    }
    // Each failed check counts one. The full search runs once the count reaches connectRetryNum:
    // with 3, on the third failed check after entering this state. The wait stays at its last
    // value meanwhile.
    if (static_cast<DWORD>(retryCnt) < retrySetting)
        return;
    if (AuthConnect() == 0) {
        Succeeded(wait, backoff, retryCnt, lastAuth);
        return;
    }
    if (m_cancel)
        return;
    // The search failed, so the state goes to disconnected and the counter is cleared for the next
    // time checking is entered.
    Lost("NetworkAuth() - down network(A)", ZEVA_NWAUTH_TEXT_LOST);
    retryCnt = 0;
}

void CZevaNetworkAuth::RunStatusConnected(int& wait, int& backoff, int& retryCnt, ULONGLONG& lastAuth) {
    // Once ZEVA_NWAUTH_REAUTH_MS, scaled, has passed since the last authentication, this round
    // re-authenticates instead of echoing.
    if (plat::time::GetTickCount64() - lastAuth >= plat::time::ScaleMs(ZEVA_NWAUTH_REAUTH_MS)) {
        ZTRACE(ZEVA_LOG_NORMAL, "NetworkAuth() - reauthenticate");
        m_reauth = TRUE;
        // m_reauth makes AuthConnect try the server last used first. It is cleared before any
        // return, so later searches start with the full list.
        const int result = AuthConnect();
        m_reauth = FALSE;
        if (m_cancel)
            return;
        if (result == 0)
            lastAuth = plat::time::GetTickCount64();
        else
            Lost("NetworkAuth() - down network(C)", ZEVA_NWAUTH_TEXT_REAUTH_LOST);
        return;
    }
    // A reachable server, or a stop, leaves the state unchanged.
    if (KeyServerExistsLastUsed() || m_cancel)
        return;
    DWORD retrySetting;
    {
        std::lock_guard lock(m_csStatus);
        retrySetting = m_info.entry[0].connectRetryNum;
    }
    // With no retries configured, a failed echo goes straight to a full search instead of through
    // the checking state.
    if (retrySetting == 0) {
        if (AuthConnect() == 0)
            Succeeded(wait, backoff, retryCnt, lastAuth);
        else if (!m_cancel)
            Lost("NetworkAuth() - down network(B)", ZEVA_NWAUTH_TEXT_LOST);
        return;
    }
    // retryCnt is 0 here, since Succeeded and a successful check both clear it, so the checking
    // rounds count from one.
    SetStatus(ZEVA_NETWORKAUTH_CHECKING);
    Report(MSG_KEYSERVER_STATE_CHANGED, {ZEVA_NWAUTH_TEXT_CHECKING});
}

void CZevaNetworkAuth::NetworkAuthThread() {
    int interval;
    {
        // The interval is read and entry 0 is set to disconnected in one locked step, so the first
        // round always authenticates, whatever status SetInfo left.
        std::lock_guard lock(m_csStatus);
        interval = static_cast<int>(std::min<DWORD>(m_info.entry[0].connectInterval, kLongestIntervalS));
        m_info.entry[0].status = ZEVA_NETWORKAUTH_DISCONNECTED;
    }
    // An interval of 0 would make the worker spin: it waits at least a second.
    int wait = std::max(interval, 1);
    int backoff = wait;
    int retryCnt = 0;
    // Only the thread reads and writes these round variables; each handler updates them through
    // its reference parameters.
    ULONGLONG lastAuth = plat::time::GetTickCount64();
    m_reauth = FALSE;
    m_lastUsed = 0;

    for (;;) {
        int status;
        {
            std::lock_guard lock(m_csStatus);
            // Read anew each round, so a status set from outside through SetInfo or SetStatus is
            // acted on here.
            status = static_cast<int>(m_info.entry[0].status);
        }
        switch (status) {
        case ZEVA_NETWORKAUTH_DISCONNECTED:
            RunStatusDisconnected(wait, backoff, retryCnt, lastAuth);
            break;
        case ZEVA_NETWORKAUTH_CHECKING:
            RunStatusChecking(wait, backoff, retryCnt, lastAuth);
            break;
        case ZEVA_NETWORKAUTH_CONNECTED:
            RunStatusConnected(wait, backoff, retryCnt, lastAuth);
            break;
        // An unknown status runs no handler; the worker just waits out the current interval.
        default:
            break;
        }
        {
            std::lock_guard lock(m_csStatus);
            status = static_cast<int>(m_info.entry[0].status);
        }
        ZTRACE(ZEVA_LOG_NORMAL, "NWAUTH_INFO.status:%d interval:%d retryCnt:%d", status, wait, retryCnt);
        if (m_hooks.roundObserver)
            m_hooks.roundObserver(status, wait, retryCnt);
        // The wait is in seconds and capped at a day, so at most 86400 × 1000 = 86,400,000 ms,
        // which fits a DWORD. A timeout or an Auth leads to the next round.
        if (WaitSignals(static_cast<DWORD>(wait) * 1000) == WaitResult::Stop) {
            ZTRACE(ZEVA_LOG_NORMAL, "NetworkAuth() g_hStopEvent is signal.");
            // m_ended is set under the same lock that Stop waits with, so Stop's wait cannot miss
            // the notify.
            std::lock_guard lock(m_signalLock);
            m_ended = true;
            m_signal.notify_all();
            return;
        }
    }
}
