// Key-server network authentication. A worker thread proves over TCP that the
// PC reaches one of up to ten key servers sharing its communication key (a
// mutual challenge and response), then follows the reachability of the server
// used last with ICMP echo, re-authenticates every hour, backs off while no
// server answers, writes every state change and server result to the event
// log, and locks the workstation when a network login loses its key server.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Common/ZevaUtil.h"
#include "Monitors/ZevaKeyServerMessage.h"
#include "Monitors/ZevaNetworkAuthState.h"
#include "Platform/TcpSocket.h"
#include "Platform/Sync.h"
#include "Platform/Types.h"

constexpr int ZEVA_NWAUTH_SERVER_COUNT = 10;
constexpr int ZEVA_NWAUTH_NAME_LENGTH = 256;

// One key server. The timing fields, status and status detail are used in
// entry 0 only.
struct NWAUTH_ENTRY {
    WCHAR name[ZEVA_NWAUTH_NAME_LENGTH]; // host name or dotted address; empty ends the list
    DWORD address;                       // of the last successful connection (network byte order)
    DWORD port;                          // the low 16 bits are used
    DWORD connectInterval;               // seconds
    DWORD maxConnectInterval;            // seconds
    DWORD connectRetryNum;
    DWORD status;
    DWORD statusDetail; // always 0
};

struct NWAUTH_INFO {
    NWAUTH_ENTRY entry[ZEVA_NWAUTH_SERVER_COUNT];
};

// Insertion texts of the key-server messages of the event log.
inline constexpr char16_t ZEVA_NWAUTH_TEXT_CONNECTED[] = u"接続中";
inline constexpr char16_t ZEVA_NWAUTH_TEXT_CHECKING[] = u"接続確認中";
inline constexpr char16_t ZEVA_NWAUTH_TEXT_LOST[] = u"未接続-1";
inline constexpr char16_t ZEVA_NWAUTH_TEXT_REAUTH_LOST[] = u"未接続-2";
inline constexpr char16_t ZEVA_NWAUTH_TEXT_AUTH_OK[] = u"認証に成功しました。";
inline constexpr char16_t ZEVA_NWAUTH_TEXT_AUTH_FAILED[] = u"認証に失敗しました。";
inline constexpr char16_t ZEVA_NWAUTH_TEXT_CONNECT_FAILED[] = u"接続に失敗しました。";
inline constexpr char16_t ZEVA_NWAUTH_TEXT_TCP_FAILED[] = u"接続(TCP)に失敗しました。";

// The re-authentication period and the default bound of one connect, send or
// receive (the registry value "KeyServerTimeout" under the agent's Config key,
// in seconds, replaces it).
constexpr DWORD ZEVA_NWAUTH_REAUTH_MS = 3600 * 1000;
constexpr DWORD ZEVA_NWAUTH_DEFAULT_IO_TIMEOUT_MS = 5000;
constexpr DWORD ZEVA_NWAUTH_MAX_IO_TIMEOUT_S = 60;

class CZevaNetworkAuth {
public:
    // What the worker does outside itself; the defaults write to the agent's
    // event log and lock the network login's session.
    struct Hooks {
        std::function<void(DWORD eventId, const std::vector<std::u16string>& insertions)> reportEvent;
        std::function<void()> networkLostLock;
        // Called at the end of every round with the status, the wait about to
        // start (seconds) and the retry count (for watching the worker).
        std::function<void(int status, int waitSeconds, int retryCount)> roundObserver;
        // 0: from the registry, else the bound of each connect, send and receive.
        DWORD ioTimeoutMs = 0;
        // Empty: the configuration manager's communication key.
        std::vector<BYTE> comKey;
    };

    CZevaNetworkAuth();
    explicit CZevaNetworkAuth(Hooks hooks);
    ~CZevaNetworkAuth();
    CZevaNetworkAuth(const CZevaNetworkAuth&) = delete;
    CZevaNetworkAuth& operator=(const CZevaNetworkAuth&) = delete;

    void SetInfo(const NWAUTH_INFO& info);
    // A copy of the entries (with the addresses the worker connected to).
    NWAUTH_INFO GetInfo();
    BOOL Start();
    // Asks the worker to authenticate now (the address watcher's callback).
    void Auth();
    void Stop();
    int GetStatus(DWORD* statusDetail);
    // The index of the server used last (0 to 9).
    int GetLastUsedIndex();

    // Loads the ICMP echo entry points once per process and checks that this
    // process may send echo requests.
    static BOOL IcmpInitialize();

    // The lock of a network login that lost its key server.
    static void NetworkLostLock();

private:
    enum class WaitResult { Stop, AuthNow, Timeout };

    void NetworkAuthThread();
    WaitResult WaitSignals(DWORD ms);
    BOOL SleepUnlessStopped(DWORD ms);

    void RunStatusDisconnected(int& wait, int& backoff, int& retryCnt, ULONGLONG& lastAuth);
    void RunStatusChecking(int& wait, int& backoff, int& retryCnt, ULONGLONG& lastAuth);
    void RunStatusConnected(int& wait, int& backoff, int& retryCnt, ULONGLONG& lastAuth);
    void Succeeded(int& wait, int& backoff, int& retryCnt, ULONGLONG& lastAuth);
    void Lost(const char* trace, const char16_t* text);
    void SetStatus(DWORD status);

    BOOL KeyServerExistsLastUsed();
    BOOL KeyServerExists(std::uint32_t address);
    BOOL KeyServerConnect(std::uint32_t address, int index, plat::net::TcpSocket& socket, int checkFirst);
    BOOL KeyServerAuth(plat::net::TcpSocket& socket);
    BOOL AuthKeyServers();
    BOOL AuthAgain();
    int AuthConnect();

    void Report(DWORD eventId, std::vector<std::u16string> insertions);
    std::u16string EntryName(int index);
    DWORD IoTimeoutMs() const;

    Hooks m_hooks;
    NWAUTH_INFO m_info{};
    // The status lock: guards m_info.
    plat::CriticalSection m_csStatus;
    std::thread m_thread;

    // The stop request and the authenticate-now request (each consumed by
    // the wait that sees it), and the worker's end.
    std::mutex m_signalLock;
    std::condition_variable m_signal;
    bool m_stopSignal = false;
    bool m_authSignal = false;
    bool m_ended = false;
    // Set with the stop request: every socket wait in progress gives up.
    std::atomic<bool> m_cancel = false;

    // The worker's own: re-authentication flag, server used last, key.
    BOOL m_reauth = FALSE;
    std::atomic<int> m_lastUsed = 0;
    BYTE m_comKey[ZEVA_KEY_SIZE] = {};
    DWORD m_ioTimeoutMs = ZEVA_NWAUTH_DEFAULT_IO_TIMEOUT_MS;
};

// The agent's key-server authentication, created by AgentInitialize.
extern CZevaNetworkAuth* _NetworkAuth;
