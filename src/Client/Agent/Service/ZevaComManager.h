// The agent's configuration manager: keys, install folder, product list, the
// current login record, the session table, the network user and the key-server
// settings, read once at start and shared under its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Interface/ZevaRecords.h"
#include "Platform/Sync.h"
#include "Platform/Types.h"

// Registry locations of the product (all under HKEY_LOCAL_MACHINE).
inline constexpr char16_t REG_ZE_COMMON_KEY[] = u"SOFTWARE\\VRO\\ZEZODIVIZ";
inline constexpr char16_t REG_ZE_CLIENT_KEY[] = u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client";
inline constexpr char16_t REG_ZE_CONFIG_KEY[] = u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Config";
inline constexpr char16_t REG_ZE_APCOMMON_KEY[] =
    u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Application\\Common";
inline constexpr char16_t REG_ZE_PRODUCTS_KEY[] =
    u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Application\\Products";

// Number of key-server entries: the primary server and nine standby servers.
constexpr int ZEVA_KEYSERVER_COUNT = 10;
// Longest network user name that fits the stored record with its terminating zero.
constexpr size_t ZEVA_NETWORKUSER_MAX = 127;
// Waiting value for IC-card and USB media when the registry has none.
constexpr DWORD ZEVA_DEFAULT_MEDIA_WAIT = 3;

// One product of the suite registered with the agent.
struct ZEVAAPINFO {
    std::u16string productId;
    std::u16string displayName;
    std::u16string serviceName;
    DWORD serviceWatch = 0;
    DWORD responseManage = 0;
    DWORD responseTimeout = 0;
};

// One Windows session known to the agent; at most one per session id.
struct ZEVASESSIONINFO {
    std::u16string userId;
    std::u16string winDomainName;
    std::u16string winUserName;
    DWORD sessionId = 0;
    std::u16string winStationName;
    std::int32_t remote = 0;
};

class CZevaComManager {
public:
    CZevaComManager();
    ~CZevaComManager();
    CZevaComManager(const CZevaComManager&) = delete;
    CZevaComManager& operator=(const CZevaComManager&) = delete;

    // Reads the registry and, when that succeeded, the key-server part of the profile.
    BOOL Init();
    BOOL ReadZevaRegistry();
    BOOL ReadZevaProfile();
    BOOL ReadNetworkUser();
    BOOL IsInitialized() const { return m_initialized; }

    // The current login record.
    BOOL GetLoginUserInfo(ZEVALOGININFO& info);
    // The same without entry and exit trace, for callers that poll.
    BOOL GetLoginUserInfo_NoInOutLog(ZEVALOGININFO& info);
    BOOL SetLoginUserInfo(const ZEVALOGININFO& info);

    // The session table.
    BOOL SetSessionInfo(const ZEVASESSIONINFO& info);
    // Finds the record of info.sessionId and copies it into info.
    BOOL GetSessionInfo(ZEVASESSIONINFO& info);

    void GetNetworkUser(std::u16string& user);
    BOOL SetNetworkUser(const std::u16string& user);

    // Key-server settings: all ten entries, or the primary one alone.
    void GetNetworkAuthConf(ZEVANETWORKAUTHCONF (&conf)[ZEVA_KEYSERVER_COUNT]);
    void SetNetworkAuthConf(const ZEVANETWORKAUTHCONF (&conf)[ZEVA_KEYSERVER_COUNT]);
    void GetNetworkAuthConf0(ZEVANETWORKAUTHCONF& conf);

    // The key of every seal and unseal of the agent's data files.
    const BYTE* GetClientKey() const { return m_clientKey; }
    // The key of user policy import files.
    const BYTE* GetComKey() const { return m_comKey; }
    // The key built into the program; opens ClientKey and ComKey and is the
    // second key tried for import files.
    const BYTE* GetBuiltinKey() const { return m_builtinKey; }
    const std::u16string& GetInstallDirPath() const { return m_installDirPath; }
    const std::vector<ZEVAAPINFO>& GetAPList() const { return m_apList; }
    DWORD GetIcWait() const { return m_icWait; }
    DWORD GetUsbWait() const { return m_usbWait; }
    // Non-zero: install mode, the agent leaves the logon DLL setting alone.
    DWORD GetInstallMode() const { return m_installMode; }

    // Opens a key kept sealed in the registry (value ClientKey or ComKey) with the
    // built-in key; only a key that does not open is traced. For Init, the installer and the tools.
    enum class SealedKeyResult { Ok, Missing, DoesNotOpen };
    SealedKeyResult OpenSealedKey(const char16_t* valueName, BYTE key[32]) const;

    // Filled by Init from the registry; tests of the data store set them directly.
    void SetClientKey(const BYTE key[32]);
    void SetComKey(const BYTE key[32]);
    void SetInstallDirPath(const std::u16string& path) { m_installDirPath = path; }

private:
    BOOL ReadSealedKey(const char16_t* valueName, BYTE key[32]);

    BYTE m_clientKey[32] = {};
    BYTE m_comKey[32] = {};
    std::u16string m_installDirPath;
    std::vector<ZEVAAPINFO> m_apList;
    std::vector<ZEVASESSIONINFO> m_sessions;
    BYTE m_builtinKey[32] = {};
    DWORD m_icWait = ZEVA_DEFAULT_MEDIA_WAIT;
    DWORD m_usbWait = ZEVA_DEFAULT_MEDIA_WAIT;
    DWORD m_installMode = 1;
    BOOL m_initialized = FALSE;
    ZEVALOGININFO m_loginInfo{};
    plat::CriticalSection m_lock;
    std::u16string m_networkUser;
    ZEVANETWORKAUTHCONF m_networkAuthConf[ZEVA_KEYSERVER_COUNT]{};
};

// A decimal text as a number: leading blanks and a sign, then the digits up to
// the first other character; an empty or non-numeric text gives 0, a number out
// of range the nearest limit.
std::int32_t TextToInt(std::u16string_view text);

// The one configuration manager of the agent, created first by AgentInitialize.
extern CZevaComManager* _ComManager;
