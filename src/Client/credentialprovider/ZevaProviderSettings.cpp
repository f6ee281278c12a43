// The provider's settings: the values it keeps in the registry, sealed where
// they name a user.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Common/ZevaBuiltinKey.h"
#include "Common/ZevaUtil.h"
#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "Platform/Modules.h"
#include "Platform/PowrProfModule.h"
#include "Platform/Registry.h"
#include "Platform/Sessions.h"
#include "Platform/Text.h"
#include "Platform/Time.h"
#include "ZevaProvider.h"
#include "helpers.h"

using plat::reg::Hive;

namespace {

// "ClientKey" is read into a buffer of this size.
constexpr DWORD kClientKeyReadMax = 2048;
// A sealed name is written from a zero-filled buffer of this many bytes, so its
// Base64 text has at most 364 characters.
constexpr std::size_t kSealedNameWriteMax = 365;
// A sealed logon-info value is read into a buffer of this size.
constexpr DWORD kLogonInfoReadMax = 2048;
// The floor for DlgSleepTime: lower or unreadable values are raised to it.
constexpr DWORD kDlgSleepTimeMin = 1000;

// Releases the unsealed client key on every path.
class ClientKeyBuffer {
public:
    // Wipes the key bytes when the buffer leaves scope, so every early return also clears them.
    ~ClientKeyBuffer() { OPENSSL_cleanse(bytes, sizeof bytes); }
    BYTE bytes[ZEVA_KEY_SIZE] = {};
};

// The UTF-16 bytes of a text with its zero.
std::vector<BYTE> TextBytes(LPCWSTR text) {
    std::vector<BYTE> bytes;
    // A null text yields only the terminating zero, 2 bytes. For u"ab" the result is 61 00 62 00
    // 00 00, low byte first.
    const std::size_t length = text ? std::char_traits<WCHAR>::length(text) : 0;
    bytes.reserve((length + 1) * 2);
    for (std::size_t i = 0; i <= length; ++i) {
        const WCHAR c = i < length ? text[i] : 0;
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    return bytes;
}

// Copies unsealed UTF-16 bytes as a text of at most capacity characters with
// its zero (the text ends at its first zero).
void CopyTextBytes(const std::vector<BYTE>& bytes, LPWSTR out, DWORD capacity) {
    // With capacity 0 nothing is written, not even the zero.
    if (capacity == 0)
        return;
    DWORD n = 0;
    // The copy stops at a trailing odd byte, at capacity-1 characters or at the first zero
    // character. For example, capacity 3 with "abcd" gives "ab" and its zero.
    for (std::size_t i = 0; i + 1 < bytes.size() && n + 1 < capacity; i += 2) {
        const WCHAR c = static_cast<WCHAR>(bytes[i] | (bytes[i + 1] << 8));
        if (c == 0)
            break;
        out[n++] = c;
    }
    out[n] = 0;
}

// A REG_SZ value read as narrow text: the agent and the tools write it as UTF-16,
// an older writer as bytes.
LONG QueryNarrowText(const plat::reg::Key& key, const char16_t* name, std::size_t max, std::string& text) {
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    LONG lRet = key.QueryValue(name, type, data);
    if (lRet != ERROR_SUCCESS)
        return lRet;
    // UTF-16 data is decoded up to its first zero character and converted to UTF-8.
    if (type == plat::reg::REG_SZ || type == plat::reg::REG_EXPAND_SZ) {
        std::u16string wide;
        for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
            const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
            if (c == 0)
                break;
            wide.push_back(c);
        }
        text = plat::text::ToUtf8(wide);
    } else {
        // Any other value type is taken as raw bytes up to the first zero byte.
        text.assign(data.begin(), std::find(data.begin(), data.end(), 0));
    }
    // text is filled even when the result is ERROR_MORE_DATA. With max 365, 364 characters pass
    // and 365 fail.
    return text.size() + 1 > max ? static_cast<LONG>(ERROR_MORE_DATA) : ERROR_SUCCESS;
}

const char16_t* LockOutCountName() {
    // A remote session counts its lockouts under its own value names, so local and remote lockouts
    // are tracked apart.
    return ZevaProvider::IsRemoteSession() ? u"RemoteLockOutCount" : u"LockOutCount";
}

const char16_t* LockOutTimeName() {
    return ZevaProvider::IsRemoteSession() ? u"RemoteLockOutTime" : u"LocalLockOutTime";
}

} // namespace

DWORD ZevaProvider::GetRegInstall() {
    plat::reg::Key key;
    DWORD dwInstall = 1;
    // A missing key or value and any read error give 1, which treats the product as inactive.
    if (key.Open(Hive::LocalMachine, REG_CP_COMMON_KEY) != ERROR_SUCCESS ||
        key.QueryDword(u"Install", dwInstall) != ERROR_SUCCESS)
        dwInstall = 1;
    return dwInstall;
}

BOOL ZevaProvider::IsRemoteSession() {
    DWORD remote = 0;
    // If the session query fails, the session counts as local.
    if (!plat::wts::WTSQuerySessionInformation(plat::wts::CurrentProcessSessionId(), plat::wts::WTSIsRemoteSession,
                                               remote))
        return FALSE;
    return remote != 0 ? TRUE : FALSE;
}

BOOL ZevaProvider::GetClientKey(BYTE key[32]) {
    plat::reg::Key common;
    std::vector<std::uint8_t> sealed;
    DWORD type = 0;
    // Fails when the key or value is missing, larger than 2048 bytes, or 2 bytes or fewer.
    if (common.Open(Hive::LocalMachine, REG_CP_COMMON_KEY) != ERROR_SUCCESS ||
        common.QueryValue(u"ClientKey", type, sealed) != ERROR_SUCCESS || sealed.size() > kClientKeyReadMax ||
        sealed.size() <= 2) {
        // Nothing, or just the read's 2-byte default.
        ZTRACE(ZEVA_LOG_ERROR, "SHRegGetUSValue FALSE %s", u"ClientKey");
        return FALSE;
    }
    // The built-in key lives in a wiping buffer, so it is cleared whether or not the unseal
    // succeeds.
    ClientKeyBuffer builtin;
    BuildBuiltinKey(builtin.bytes);
    std::vector<BYTE> plain;
    const DWORD ret = g_ZevaUtil.CZEUnsealData(builtin.bytes, sealed.data(), static_cast<DWORD>(sealed.size()), plain);
    // The key is accepted only if the unseal succeeds and yields exactly ZEVA_KEY_SIZE bytes. The
    // plain copy is wiped on both paths.
    const bool opened = ret == ZEVA_SEAL_OK && plain.size() == ZEVA_KEY_SIZE;
    if (opened)
        std::memcpy(key, plain.data(), ZEVA_KEY_SIZE);
    else
        ZTRACE(ZEVA_LOG_ERROR, "CZEUnsealData FALSE ret=%d,len=%d", ret, static_cast<int>(plain.size()));
    OPENSSL_cleanse(plain.data(), plain.size());
    return opened ? TRUE : FALSE;
}

BOOL ZevaProvider::GetRegConfigDword(const char16_t* valueName, DWORD& value) {
    plat::reg::Key config;
    // Open, not Create, so a missing Config key makes the read fail.
    LONG lRet = config.Open(Hive::LocalMachine, REG_CP_CONFIG_KEY);
    if (lRet == ERROR_SUCCESS)
        lRet = config.QueryDword(valueName, value);
    if (lRet != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "RegQueryValueExW() %s is failed : lRet = %d", valueName, lRet);
        return FALSE;
    }
    return TRUE;
}

BOOL ZevaProvider::SetRegConfigDword(const char16_t* valueName, DWORD value) {
    plat::reg::Key config;
    // Create, so a write also makes the Config key when it is missing.
    LONG lRet = config.Create(Hive::LocalMachine, REG_CP_CONFIG_KEY);
    if (lRet == ERROR_SUCCESS)
        lRet = config.SetDword(valueName, value);
    if (lRet != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "RegSetValueExW() %s is failed : lRet = %d", valueName, lRet);
        return FALSE;
    }
    return TRUE;
}

BOOL ZevaProvider::GetRegLockOutCount(DWORD* pdwBuf) {
    // A null buffer fails without a trace line, unlike GetRegLockOutTime.
    if (pdwBuf == nullptr)
        return FALSE;
    return GetRegConfigDword(LockOutCountName(), *pdwBuf);
}

BOOL ZevaProvider::SetRegLockOutCount(DWORD dwCount) {
    return SetRegConfigDword(LockOutCountName(), dwCount);
}

BOOL ZevaProvider::GetRegLockOutTime(DWORD* pdwBuf) {
    if (pdwBuf == nullptr) {
        ZTRACE(ZEVA_LOG_ERROR, "pdwBuf is NULL");
        return FALSE;
    }
    return GetRegConfigDword(LockOutTimeName(), *pdwBuf);
}

BOOL ZevaProvider::SetRegLockOutTime(DWORD dwTime) {
    return SetRegConfigDword(LockOutTimeName(), dwTime);
}

BOOL ZevaProvider::GetRegDlgSleepTime(DWORD* pdwBuf) {
    if (pdwBuf == nullptr) {
        ZTRACE(ZEVA_LOG_ERROR, "pdwBuf is NULL");
        return FALSE;
    }
    DWORD value = 0;
    const BOOL bRead = GetRegConfigDword(u"DlgSleepTime", value);
    // A value below 1000 or an unreadable one is replaced by 1000. The return value still reports
    // only whether the read succeeded, so 500 gives 1000 and TRUE, while a missing value gives
    // 1000 and FALSE.
    if (!bRead || value < kDlgSleepTimeMin) {
        ZTRACE(ZEVA_LOG_WARNING, "Under default value.");
        value = kDlgSleepTimeMin;
    }
    *pdwBuf = value;
    return bRead;
}

BOOL ZevaProvider::SetRegSealedName(const char16_t* valueName, LPCWSTR lpwszUserName) {
    ClientKeyBuffer key;
    if (!GetClientKey(key.bytes))
        return FALSE;
    // The text is sealed with its terminating zero; a null name is sealed as just that zero.
    const std::vector<BYTE> plain = TextBytes(lpwszUserName);
    std::vector<BYTE> sealed;
    if (g_ZevaUtil.CZESealData(key.bytes, plain.data(), static_cast<DWORD>(plain.size()), sealed) != ZEVA_SEAL_OK) {
        ZTRACE(ZEVA_LOG_ERROR, "CZESealData() lpwszDefUserName is failed");
        return FALSE;
    }
    std::string encoded;
    // A Base64 text of 365 or more characters is rejected. This matches the kSealedNameWriteMax
    // limit that GetRegSealedName applies when reading, so any value written here can be read
    // back.
    if (Base64Encode(sealed.data(), static_cast<DWORD>(sealed.size()), encoded) + 1 > kSealedNameWriteMax) {
        // A name this long would not fit the value's buffer.
        ZTRACE(ZEVA_LOG_ERROR, "CZESealData() lpwszDefUserName is failed");
        return FALSE;
    }
    plat::reg::Key config;
    // Open, not Create: the Config key must already exist for the sealed name to be stored.
    LONG lRet = config.Open(Hive::LocalMachine, REG_CP_CONFIG_KEY);
    if (lRet == ERROR_SUCCESS)
        lRet = config.SetString(valueName, plat::text::FromUtf8(encoded));
    if (lRet != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "RegSetValueExW() is failed : lRet = %d", lRet);
        return FALSE;
    }
    return TRUE;
}

BOOL ZevaProvider::GetRegSealedName(const char16_t* valueName, LPWSTR lpwszUserName, DWORD capacity) {
    // A null buffer or zero capacity fails before the registry is touched.
    if (lpwszUserName == nullptr || capacity == 0)
        return FALSE;
    plat::reg::Key config;
    std::string stored;
    LONG lRet = config.Open(Hive::LocalMachine, REG_CP_CONFIG_KEY);
    if (lRet == ERROR_SUCCESS)
        lRet = QueryNarrowText(config, valueName, kSealedNameWriteMax, stored);
    if (lRet != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "RegQueryValueExW() is failed : lRet = %d", lRet);
        return FALSE;
    }
    // An empty value returns TRUE without reading the client key and leaves the caller's buffer as
    // it was.
    if (stored.empty()) {
        ZTRACE(ZEVA_LOG_NORMAL, "UserName is empty");
        return TRUE;
    }
    ClientKeyBuffer key;
    if (!GetClientKey(key.bytes))
        return FALSE;
    std::vector<BYTE> sealed;
    Base64Decode(stored, sealed);
    std::vector<BYTE> plain;
    const DWORD dwRet = g_ZevaUtil.CZEUnsealData(key.bytes, sealed.data(), static_cast<DWORD>(sealed.size()), plain);
    if (dwRet != ZEVA_SEAL_OK) {
        ZTRACE(ZEVA_LOG_ERROR, "CZEUnsealData() is failed [UserName] : dwRet = %d", dwRet);
        return FALSE;
    }
    // The unsealed bytes are copied as text and then wiped. The ClientKeyBuffer wipes the key on
    // return.
    CopyTextBytes(plain, lpwszUserName, capacity);
    OPENSSL_cleanse(plain.data(), plain.size());
    return TRUE;
}

BOOL ZevaProvider::GetRegDefaultUserName(LPWSTR lpwszUserName, DWORD capacity) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> GetRegDefaultUserName()");
    const BOOL bRet = GetRegSealedName(u"DefaultUserName", lpwszUserName, capacity);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< GetRegDefaultUserName() bRet = %d", bRet);
    return bRet;
}

BOOL ZevaProvider::SetRegDefaultUserName(LPCWSTR lpwszUserName) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> SetRegDefaultUserName()");
    const BOOL bRet = SetRegSealedName(u"DefaultUserName", lpwszUserName);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< SetRegDefaultUserName() bRet = %d", bRet);
    return bRet;
}

BOOL ZevaProvider::GetRegUnLockUserName(LPWSTR lpwszUserName, DWORD capacity) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> GetRegUnLockUserName()");
    const BOOL bRet = GetRegSealedName(u"UnLockUserName", lpwszUserName, capacity);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< GetRegUnLockUserName() bRet = %d", bRet);
    return bRet;
}

BOOL ZevaProvider::SetRegUnLockUserName(LPCWSTR lpwszUserName) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> SetRegUnLockUserName()");
    const BOOL bRet = SetRegSealedName(u"UnLockUserName", lpwszUserName);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< SetRegUnLockUserName() bRet = %d", bRet);
    return bRet;
}

BOOL ZevaProvider::SetRegLogonInfo(LPCWSTR lpwszUserName, LPCWSTR lpwszDomain) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> SetRegLogonInfo()");
    ClientKeyBuffer key;
    if (!GetClientKey(key.bytes))
        return FALSE;
    const std::vector<BYTE> user = TextBytes(lpwszUserName);
    const std::vector<BYTE> domain = TextBytes(lpwszDomain);
    std::vector<BYTE> sealedUser;
    std::vector<BYTE> sealedDomain;
    // Both parts are sealed before anything is written, so a sealing failure leaves the registry
    // unchanged.
    if (g_ZevaUtil.CZESealData(key.bytes, user.data(), static_cast<DWORD>(user.size()), sealedUser) != ZEVA_SEAL_OK) {
        ZTRACE(ZEVA_LOG_ERROR, "CZESealData() wszUserName is failed");
        return FALSE;
    }
    if (g_ZevaUtil.CZESealData(key.bytes, domain.data(), static_cast<DWORD>(domain.size()), sealedDomain) !=
        ZEVA_SEAL_OK) {
        ZTRACE(ZEVA_LOG_ERROR, "CZESealData() wszDomainName is failed");
        return FALSE;
    }
    plat::reg::Key config;
    // Unlike SetRegSealedName this uses Create, so the Config key is made if it is missing.
    LONG lRet = config.Create(Hive::LocalMachine, REG_CP_CONFIG_KEY);
    if (lRet == ERROR_SUCCESS)
        lRet = config.SetBinary(u"CpData1", sealedUser);
    if (lRet != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "RegSetValueExW() REG_VAL_WINUSERNAME is failed : lRet = %d", lRet);
        return FALSE;
    }
    // CpData1 is written first, so a failure here leaves the new user name stored next to the old
    // domain.
    lRet = config.SetBinary(u"CpData2", sealedDomain);
    if (lRet != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "RegSetValueExW() REG_VAL_DOMAINNAME is failed : lRet = %d", lRet);
        return FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< SetRegLogonInfo()");
    return TRUE;
}

BOOL ZevaProvider::GetRegLogonInfo(LPWSTR lpwszUserName, DWORD userCapacity, LPWSTR lpwszDomain,
                                   DWORD domainCapacity) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> GetRegLogonInfo()");
    if (lpwszUserName == nullptr || lpwszDomain == nullptr || userCapacity == 0 || domainCapacity == 0)
        return FALSE;
    BOOL bRet = TRUE;
    plat::reg::Key config;
    std::vector<std::uint8_t> sealedUser;
    std::vector<std::uint8_t> sealedDomain;
    DWORD type = 0;
    // Each part is read on its own. A part that fails or exceeds 2048 bytes is cleared and makes
    // the result FALSE, while the other part is still unsealed.
    LONG lRet = config.Open(Hive::LocalMachine, REG_CP_CONFIG_KEY);
    if (lRet == ERROR_SUCCESS)
        lRet = config.QueryValue(u"CpData1", type, sealedUser);
    if (lRet == ERROR_SUCCESS && sealedUser.size() > kLogonInfoReadMax)
        lRet = static_cast<LONG>(ERROR_MORE_DATA);
    if (lRet != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "RegQueryValueExW() REG_VAL_WINUSERNAME is failed : lRet = %d", lRet);
        bRet = FALSE;
        sealedUser.clear();
    }
    // When the key did not open, the domain keeps Open's error code instead of being queried.
    lRet = config.IsOpen() ? config.QueryValue(u"CpData2", type, sealedDomain) : lRet;
    if (lRet == ERROR_SUCCESS && sealedDomain.size() > kLogonInfoReadMax)
        lRet = static_cast<LONG>(ERROR_MORE_DATA);
    if (lRet != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "RegQueryValueExW() REG_VAL_DOMAINNAME is failed : lRet = %d", lRet);
        bRet = FALSE;
        sealedDomain.clear();
    }

    ClientKeyBuffer key;
    // The client key is read only when there is something to unseal; two empty parts return bRet
    // without it.
    const bool needKey = !sealedUser.empty() || !sealedDomain.empty();
    if (needKey && !GetClientKey(key.bytes)) {
        ZTRACE(ZEVA_LOG_NORMAL, "<<< GetRegLogonInfo() bRet = %d", FALSE);
        return FALSE;
    }
    struct Part {
        std::vector<std::uint8_t>& sealed;
        LPWSTR out;
        DWORD capacity;
        const char* emptyText;
        const char* failText;
    };
    // user and domain are handled alike. Part holds a reference to the sealed vector, and an empty
    // part leaves its output buffer untouched.
    for (Part part : {Part{sealedUser, lpwszUserName, userCapacity, "UserName is empty",
                           "CZEUnsealData() is failed [UserName] : dwRet = %d"},
                      Part{sealedDomain, lpwszDomain, domainCapacity, "DomainName is empty",
                           "CZEUnsealData() is failed [DomainName] : dwRet = %d"}}) {
        if (part.sealed.empty()) {
            ZTRACE(ZEVA_LOG_NORMAL, part.emptyText);
            continue;
        }
        std::vector<BYTE> plain;
        const DWORD dwRet =
            g_ZevaUtil.CZEUnsealData(key.bytes, part.sealed.data(), static_cast<DWORD>(part.sealed.size()), plain);
        if (dwRet != ZEVA_SEAL_OK) {
            ZTRACE(ZEVA_LOG_ERROR, part.failText, dwRet);
            bRet = FALSE;
            continue;
        }
        CopyTextBytes(plain, part.out, part.capacity);
        OPENSSL_cleanse(plain.data(), plain.size());
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< GetRegLogonInfo() bRet = %d", bRet);
    return bRet;
}

BOOL ZevaProvider::PassWordEncDec(DWORD dwType, const BYTE* in, BYTE* out, DWORD outCapacity, DWORD* pdwSize) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> PassWordEncDec() dwType = %d", static_cast<int>(dwType));
    ClientKeyBuffer key;
    // in may be null only when *pdwSize is 0. Key and argument failures are the only FALSE
    // returns.
    if (pdwSize == nullptr || out == nullptr || (in == nullptr && *pdwSize != 0) || !GetClientKey(key.bytes)) {
        ZTRACE(ZEVA_LOG_ERROR, "<<< PassWordEncDec() return FALSE");
        return FALSE;
    }
    std::vector<BYTE> result;
    // Type 1 seals and any other type unseals, both with the client key.
    DWORD dwRet = dwType == 1 ? g_ZevaUtil.CZESealData(key.bytes, in, *pdwSize, result)
                              : g_ZevaUtil.CZEUnsealData(key.bytes, in, *pdwSize, result);
    // Only what the step produced, and never more than the caller's buffer holds.
    if (dwRet == ZEVA_SEAL_OK && result.size() > outCapacity)
        dwRet = ZEVA_SEAL_FAILED;
    // The outcome of the sealing step shows only in *pdwSize, which is set to 0 on failure,
    // because the function returns TRUE past the checks.
    if (dwRet == ZEVA_SEAL_OK) {
        std::memcpy(out, result.data(), result.size());
        *pdwSize = static_cast<DWORD>(result.size());
    } else {
        *pdwSize = 0;
    }
    // The intermediate copy is wiped whether or not it was handed out.
    OPENSSL_cleanse(result.data(), result.size());
    ZTRACE(ZEVA_LOG_NORMAL, "<<< PassWordEncDec() dwRet = %d", dwRet);
    return TRUE;
}

BOOL ZevaProvider::SetRegStaffNumber(LPCWSTR lpwszNumber) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> SetRegStaffNumber()");
    plat::reg::Key key;
    // The log service's key must exist already.
    LONG lRet = key.Open(Hive::LocalMachine, REG_CP_LOGSERVICE_KEY);
    if (lRet == ERROR_SUCCESS)
        lRet = key.SetString(u"$WINUSER", lpwszNumber ? lpwszNumber : u"");
    if (lRet != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "RegSetValueExW() $WINUSER is failed : lRet = %d", lRet);
        return FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< SetRegStaffNumber()");
    return TRUE;
}

BOOL ZevaProvider::SetRegPowerSetting() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> SetRegPowerSetting()");
    plat::reg::Key key;
    LONG lRet = key.Open(Hive::LocalMachine, REG_CP_POWER_KEY);
    if (lRet != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "RegOpenKeyExW() is failed : lRet = %d", lRet);
        return FALSE;
    }
    // AC and DC are handled in turn. A missing value or a value of 1 is set to 0, and any other
    // value is left alone. The first failure returns FALSE, so AC may already be changed when DC
    // fails.
    for (const char16_t* name : {u"ACSettingIndex", u"DCSettingIndex"}) {
        DWORD value = 0;
        lRet = key.QueryDword(name, value);
        if (lRet == ERROR_FILE_NOT_FOUND) {
            ZTRACE(ZEVA_LOG_NORMAL, "%s is Nothing lRet=%d GLS=%d", name, lRet, static_cast<int>(plat::GetLastError()));
            lRet = key.SetDword(name, 0);
        } else if (lRet == ERROR_SUCCESS && value == 1) {
            ZTRACE(ZEVA_LOG_NORMAL, "%s is 0x01", name);
            lRet = key.SetDword(name, 0);
        } else if (lRet == ERROR_SUCCESS) {
            ZTRACE(ZEVA_LOG_NORMAL, "%s is 0x00", name);
        }
        if (lRet != ERROR_SUCCESS) {
            ZTRACE(ZEVA_LOG_ERROR, "%s is failed : lRet = %d", name, lRet);
            return FALSE;
        }
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< SetRegPowerSetting()");
    return TRUE;
}

int ZevaProvider::GetRandomValue(int min, int max) {
    // The generator is reseeded from the tick count on every call, so calls within the same tick
    // give the same value.
    std::srand(plat::time::GetTickCount());
    // When min >= max the raw rand() value comes back unbounded.
    if (min >= max)
        return std::rand();
    // The range includes both ends. For example, min 1 and max 6 give 1 + rand() % 6, which is 1
    // to 6.
    return min + std::rand() % (max - min + 1);
}

BOOL ZevaProvider::ForceEnableGlobalPowerPolicy() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ForceEnableGlobalPowerPolicy()");
    // The power-profile module is registered before the library is loaded. systemDir is only
    // checked for being non-empty.
    plat::power::RegisterBuiltinPowrProfModule();
    const std::u16string systemDir = plat::fs::GetSystemDirectory();
    if (systemDir.empty()) {
        ZTRACE(ZEVA_LOG_ERROR, "GetSystemDirectoryW return failed.[%d]", static_cast<int>(plat::GetLastError()));
        return FALSE;
    }
    plat::HMODULE hPowrProf = plat::LoadLibrary(u"powrprof.dll");
    if (hPowrProf == nullptr) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadLibraryW return failed.[%d]", static_cast<int>(plat::GetLastError()));
        return FALSE;
    }
    BOOL bRet = FALSE;
    auto pfnGet = reinterpret_cast<plat::power::PFN_PowerGetActiveScheme>(
        plat::GetProcAddress(hPowrProf, "PowerGetActiveScheme"));
    auto pfnSet = reinterpret_cast<plat::power::PFN_PowerSetActiveScheme>(
        plat::GetProcAddress(hPowrProf, "PowerSetActiveScheme"));
    if (pfnGet == nullptr) {
        ZTRACE(ZEVA_LOG_ERROR, "GetProcAddress(DLL_F_POWERGETACTIVESCHEME) return failed.[%d]",
               static_cast<int>(plat::GetLastError()));
    } else if (pfnSet == nullptr) {
        ZTRACE(ZEVA_LOG_ERROR, "GetProcAddress(DLL_F_POWERSETACTIVESCHEME) return failed.[%d]",
               static_cast<int>(plat::GetLastError()));
    } else {
        GUID* pActiveScheme = nullptr;
        // The active scheme is read and set again unchanged, which reapplies it. The returned GUID
        // is freed with LocalFree only when the read succeeded.
        DWORD dwRet = pfnGet(nullptr, &pActiveScheme);
        if (dwRet != ERROR_SUCCESS) {
            ZTRACE(ZEVA_LOG_ERROR, "PowerGetActiveScheme return failed.[%d]", static_cast<int>(dwRet));
        } else {
            dwRet = pfnSet(nullptr, pActiveScheme);
            if (dwRet != ERROR_SUCCESS)
                ZTRACE(ZEVA_LOG_ERROR, "PowerSetActiveScheme return failed.[%d]", static_cast<int>(dwRet));
            else
                bRet = TRUE;
            plat::power::LocalFree(pActiveScheme);
        }
    }
    // The library is freed on every path after a successful load, including when an export is
    // missing.
    plat::FreeLibrary(hPowrProf);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ForceEnableGlobalPowerPolicy() bRet = %d", bRet);
    return bRet;
}
