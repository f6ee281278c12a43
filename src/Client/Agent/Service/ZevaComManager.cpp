/*
 * Holds the agent's configuration read from the machine registry, together with its shared runtime
 * state. Init must run first: ReadZevaRegistry opens the two sealed keys with the built-in key,
 * then reads the install folder, the timing values, the product list and the sealed network user.
 * Only after that succeeds is the manager marked initialised and the profile file loaded into the
 * key-server table. The network user, the login and session state and the key-server table are all
 * guarded by one mutex, so readers on other threads always get whole copies. The login and session
 * accessors return FALSE until Init has succeeded.
 */
#include "Service/ZevaComManager.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Common/ZevaBuiltinKey.h"
#include "Common/ZevaUtil.h"
#include "Platform/LastError.h"
#include "Platform/Registry.h"
#include "Platform/Text.h"
#include "Store/CZevaProfile.h"
#include "Store/ZevaDataStore.h"

// The process-wide manager pointer; it starts null.
CZevaComManager* _ComManager = nullptr;

namespace {

using plat::reg::Hive;

// Registry reads take at most this many bytes; a larger value reads as missing.
constexpr DWORD REG_READ_MAX = 2048;
// The network user is read as narrow text into a buffer of this size.
constexpr DWORD NETWORKUSER_READ_MAX = 512;
// Its Base64 text is written from a buffer of this size (with the terminating zero).
constexpr size_t NETWORKUSER_WRITE_MAX = 365;
// A DWORD query yields this when the value is missing.
constexpr DWORD DWORD_MISSING = 0xFFFFFFFFu;

// Reads a value of the machine hive as the shell's registry read does: the raw
// data, or false when the key or the value is missing or larger than the buffer.
bool QueryRaw(std::u16string_view subKey, std::u16string_view name, std::vector<std::uint8_t>& data) {
    plat::reg::Key key;
    if (key.Open(Hive::LocalMachine, subKey) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    // A value longer than REG_READ_MAX bytes is treated the same as a missing one, so callers
    // cannot tell the two cases apart.
    if (key.QueryValue(name, type, data) != ERROR_SUCCESS || data.size() > REG_READ_MAX)
        return false;
    return true;
}

// A text value; empty when missing (the query's default is an empty text).
std::u16string QueryText(std::u16string_view subKey, std::u16string_view name) {
    std::vector<std::uint8_t> data;
    if (!QueryRaw(subKey, name, data))
        return {};
    std::u16string text;
    // Registry text is read as little-endian UTF-16 pairs, stopping at the first zero. A trailing
    // odd byte is ignored.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

// A DWORD value; DWORD_MISSING when missing or not four bytes long.
DWORD QueryDword(std::u16string_view subKey, std::u16string_view name) {
    std::vector<std::uint8_t> data;
    // A value that exists but is not exactly four bytes long also counts as missing. A stored
    // value of 0xFFFFFFFF cannot be told apart from a missing one either, since it equals
    // DWORD_MISSING.
    if (!QueryRaw(subKey, name, data) || data.size() != sizeof(DWORD))
        return DWORD_MISSING;
    return static_cast<DWORD>(data[0]) | (static_cast<DWORD>(data[1]) << 8) |
           (static_cast<DWORD>(data[2]) << 16) | (static_cast<DWORD>(data[3]) << 24);
}

// Plain bytes of a sealed UTF-16LE text up to its terminating zero, at most max characters.
std::u16string BytesToText(const std::vector<BYTE>& bytes, size_t max) {
    std::u16string text;
    // Decoding stops at whichever comes first: the terminating zero, max characters, or the end of
    // the bytes.
    for (size_t i = 0; i + 1 < bytes.size() && text.size() < max; i += 2) {
        char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

// Each character is written as two little-endian bytes, followed by a two-byte zero. For example,
// "ab" becomes 61 00 62 00 00 00, six bytes in all.
std::vector<BYTE> TextToBytesWithZero(const std::u16string& text) {
    std::vector<BYTE> bytes;
    bytes.reserve(text.size() * 2 + 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// A server name into an entry; a longer name is cut to what the entry holds.
void CopyAddress(ZEVANETWORKAUTHCONF& conf, const std::u16string& address) {
    // At most one less than the array size is copied, so the address always ends with a zero, even
    // when the name is cut.
    size_t length = std::min(address.size(), std::size(conf.address) - 1);
    std::copy_n(address.begin(), length, conf.address);
    conf.address[length] = 0;
}

} // namespace

// Works like a lenient atoi. Leading blanks and one sign are skipped, then digits are read until
// the first non-digit. For example, "  -42abc" gives -42. Empty or non-numeric text gives 0.
std::int32_t TextToInt(std::u16string_view text) {
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == u' ' || text[pos] == u'\t'))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'-' || text[pos] == u'+'))
        negative = text[pos++] == u'-';
    long long value = 0;
    for (; pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9'; ++pos) {
        value = value * 10 + (text[pos] - u'0');
        // The bound is INT32_MAX + 1, so that "-2147483648" survives negation as exactly
        // INT32_MIN. Any longer digit run stops early and is clamped; for example, "99999999999"
        // gives INT32_MAX.
        if (value > static_cast<long long>(INT32_MAX) + 1)
            break;
    }
    if (negative)
        value = -value;
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// The built-in key is built at construction because it is the key that opens the sealed ComKey and
// ClientKey values in ReadZevaRegistry.
CZevaComManager::CZevaComManager() {
    BuildBuiltinKey(m_builtinKey);
}

// All three keys are overwritten with zeros when the manager is destroyed.
CZevaComManager::~CZevaComManager() {
    std::memset(m_clientKey, 0, sizeof m_clientKey);
    std::memset(m_comKey, 0, sizeof m_comKey);
    std::memset(m_builtinKey, 0, sizeof m_builtinKey);
}

void CZevaComManager::SetClientKey(const BYTE key[32]) {
    std::memcpy(m_clientKey, key, sizeof m_clientKey);
}
void CZevaComManager::SetComKey(const BYTE key[32]) {
    std::memcpy(m_comKey, key, sizeof m_comKey);
}

// A profile load failure is traced inside ReadZevaProfile but does not change the result; only a
// registry failure makes Init return FALSE. On a registry failure, the registry code stored by
// ReadZevaRegistry appears in this trace.
BOOL CZevaComManager::Init() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> Init");
    BOOL result = ReadZevaRegistry();
    if (result) {
        m_initialized = TRUE;
        ReadZevaProfile();
    } else {
        ZTRACE(ZEVA_LOG_ERROR, "ReadZevaRegistry FALSE err=%d", plat::GetLastError());
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< Init");
    return result;
}

// Reads a sealed 32-byte key from the common key and opens it with the built-in key. The key
// argument is written only when the result is Ok.
CZevaComManager::SealedKeyResult CZevaComManager::OpenSealedKey(const char16_t* valueName,
                                                                BYTE key[32]) const {
    std::vector<std::uint8_t> sealed;
    // A value of exactly two zero bytes counts as missing, the same as an absent one.
    if (!QueryRaw(REG_ZE_COMMON_KEY, valueName, sealed) ||
        (sealed.size() == 2 && sealed[0] == 0 && sealed[1] == 0))
        return SealedKeyResult::Missing;
    std::vector<BYTE> plain;
    const DWORD ret =
        g_ZevaUtil.CZEUnsealData(m_builtinKey, sealed.data(), static_cast<DWORD>(sealed.size()), plain);
    // Unsealing must succeed and also yield exactly ZEVA_KEY_SIZE bytes; any other length counts
    // as DoesNotOpen.
    const bool opened = ret == ZEVA_SEAL_OK && plain.size() == ZEVA_KEY_SIZE;
    if (opened)
        std::memcpy(key, plain.data(), ZEVA_KEY_SIZE);
    else
        ZTRACE(ZEVA_LOG_ERROR, "CZEUnsealData FALSE ret=%d,len=%d", ret, static_cast<int>(plain.size()));
    // The plain copy is wiped whether or not the key opened.
    std::fill(plain.begin(), plain.end(), 0);
    return opened ? SealedKeyResult::Ok : SealedKeyResult::DoesNotOpen;
}

// Only the Missing case is traced here, because OpenSealedKey already traced the DoesNotOpen case.
BOOL CZevaComManager::ReadSealedKey(const char16_t* valueName, BYTE key[32]) {
    switch (OpenSealedKey(valueName, key)) {
    case SealedKeyResult::Ok:
        return TRUE;
    case SealedKeyResult::Missing:
        ZTRACE(ZEVA_LOG_ERROR, "SHRegGetUSValue FALSE %s", valueName);
        return FALSE;
    default:
        return FALSE;
    }
}

// Each required step leaves the do-while(false) block by break, so there is a single exit and a
// single exit trace. Values read before a failure stay in the members. The required items are both
// keys, the install folder, the products key and a readable network user; every other value falls
// back to a default.
BOOL CZevaComManager::ReadZevaRegistry() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ReadZevaRegistry");
    BOOL result = FALSE;
    do {
        // ClientKey has to be loaded here, because ReadNetworkUser unseals the stored user with it
        // further down.
        if (!ReadSealedKey(u"ComKey", m_comKey) || !ReadSealedKey(u"ClientKey", m_clientKey))
            break;

        m_installDirPath = QueryText(REG_ZE_CLIENT_KEY, u"InstallDirPath");
        if (m_installDirPath.empty()) {
            ZTRACE(ZEVA_LOG_ERROR, "SHRegGetUSValue FALSE %s", u"InstallDirPath");
            break;
        }

        // A missing wait value is only a warning; ZEVA_DEFAULT_MEDIA_WAIT is used instead.
        m_usbWait = QueryDword(REG_ZE_CONFIG_KEY, u"UsbWait");
        if (m_usbWait == DWORD_MISSING) {
            ZTRACE(ZEVA_LOG_WARNING, "SHRegGetUSValue FALSE %s", u"UsbWait");
            m_usbWait = ZEVA_DEFAULT_MEDIA_WAIT;
        }
        m_icWait = QueryDword(REG_ZE_CONFIG_KEY, u"IcWait");
        if (m_icWait == DWORD_MISSING) {
            ZTRACE(ZEVA_LOG_WARNING, "SHRegGetUSValue FALSE %s", u"IcWait");
            m_icWait = ZEVA_DEFAULT_MEDIA_WAIT;
        }

        // The products' shared default timeout, 0 when missing. It is used below for any product
        // that has no ResponseTimeout of its own.
        DWORD defResponseTimeout = QueryDword(REG_ZE_APCOMMON_KEY, u"DefResponseTimeout");
        if (defResponseTimeout == DWORD_MISSING)
            defResponseTimeout = 0;
        ZTRACE(ZEVA_LOG_NORMAL, "GetRegData:Path=%s:Timeout=%d", m_installDirPath, defResponseTimeout);

        // A missing install mode is traced as an error but is not a failure; the mode defaults to
        // 1.
        m_installMode = QueryDword(REG_ZE_COMMON_KEY, u"Install");
        if (m_installMode == DWORD_MISSING) {
            ZTRACE(ZEVA_LOG_ERROR, "SHRegGetUSValue FALSE %s", u"Install");
            m_installMode = 1;
        }

        plat::reg::Key products;
        LONG lRet = products.Open(Hive::LocalMachine, REG_ZE_PRODUCTS_KEY);
        if (lRet != ERROR_SUCCESS) {
            // The registry code is stored as the last error so that the failure trace in Init
            // reports it.
            plat::SetLastError(static_cast<DWORD>(lRet));
            ZTRACE(ZEVA_LOG_ERROR, "RegOpenKeyEx FALSE %s", REG_ZE_PRODUCTS_KEY);
            break;
        }
        // The list is cleared first, so a repeated read replaces the products instead of appending
        // them twice.
        m_apList.clear();
        std::u16string productId;
        for (DWORD index = 0; products.EnumKey(index, productId) == ERROR_SUCCESS; ++index) {
            std::u16string productKey = std::u16string(REG_ZE_PRODUCTS_KEY) + u"\\" + productId;
            ZEVAAPINFO ap;
            ap.productId = productId;
            ap.displayName = QueryText(productKey, u"DisplayName");
            // A product subkey is skipped when it has no DisplayName, no ServiceWatch or no
            // ResponseManage. A missing ServiceName is kept as empty text.
            if (ap.displayName.empty())
                continue;
            ap.serviceName = QueryText(productKey, u"ServiceName");
            ap.serviceWatch = QueryDword(productKey, u"ServiceWatch");
            if (ap.serviceWatch == DWORD_MISSING)
                continue;
            ap.responseManage = QueryDword(productKey, u"ResponseManage");
            if (ap.responseManage == DWORD_MISSING)
                continue;
            ap.responseTimeout = QueryDword(productKey, u"ResponseTimeout");
            if (ap.responseTimeout == DWORD_MISSING)
                ap.responseTimeout = defResponseTimeout;
            m_apList.push_back(ap);
            ZTRACE(ZEVA_LOG_NORMAL, "APList[%d]:Pid=%s:Sname=%s:Event=%d:Res=%d:Timeout=%d:Dname=%s",
                   static_cast<int>(m_apList.size() - 1), ap.productId, ap.serviceName, ap.serviceWatch,
                   ap.responseManage, ap.responseTimeout, ap.displayName);
        }
        products.Close();

        // The network user must be readable for the whole read to succeed. A user that fails to
        // unseal still passes this check (see ReadNetworkUser).
        if (!ReadNetworkUser()) {
            ZTRACE(ZEVA_LOG_ERROR, "GetNetworkUser() FALSE");
            break;
        }
        result = TRUE;
    } while (false);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ReadZevaRegistry");
    return result;
}

// Loads the cached network user from the configuration key. The value is stored as Base64 text of
// data sealed with the client key, so ClientKey must already be loaded. A missing or oversized
// value makes this return FALSE. An empty value, or one that does not unseal, leaves the cached
// user empty and returns TRUE.
BOOL CZevaComManager::ReadNetworkUser() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ReadNetworkUser()");
    plat::reg::Key config;
    LONG lRet = config.Open(Hive::LocalMachine, REG_ZE_CONFIG_KEY);
    if (lRet != ERROR_SUCCESS) {
        plat::SetLastError(static_cast<DWORD>(lRet));
        ZTRACE(ZEVA_LOG_ERROR, "RegOpenKeyExW() is failed : lRet = %d", lRet);
        ZTRACE(ZEVA_LOG_ERROR, "<<< GetRegDefaultUserName()");
        return FALSE;
    }

    // The value is read as narrow text, the way it was written.
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    std::string stored;
    lRet = config.QueryValue(u"NetworkUser", type, data);
    if (lRet == ERROR_SUCCESS) {
        // Text values are converted from UTF-16 to UTF-8. Base64 is ASCII, so text written by
        // SetNetworkUser comes back unchanged.
        if (type == plat::reg::REG_SZ || type == plat::reg::REG_EXPAND_SZ) {
            std::u16string wide = BytesToText(data, data.size() / 2);
            stored = plat::text::ToUtf8(wide);
        } else {
            // Any other value type is taken as raw narrow bytes up to the first zero.
            stored.assign(data.begin(), std::find(data.begin(), data.end(), 0));
        }
        // The limit counts the terminating zero, so at most 511 characters are accepted.
        if (stored.size() + 1 > NETWORKUSER_READ_MAX)
            lRet = static_cast<LONG>(ERROR_MORE_DATA);
    }
    if (lRet != ERROR_SUCCESS) {
        plat::SetLastError(static_cast<DWORD>(lRet));
        ZTRACE(ZEVA_LOG_ERROR, "RegQueryValueExW() is failed : lRet = %d", lRet);
        ZTRACE(ZEVA_LOG_ERROR, "<<< GetRegDefaultUserName()");
        config.Close();
        return FALSE;
    }

    std::u16string user;
    // An empty stored value is not an error; it leaves the cached user empty.
    if (stored.empty()) {
        ZTRACE(ZEVA_LOG_NORMAL, "UserName is empty");
    } else {
        std::vector<std::uint8_t> sealed = plat::text::Base64Decode(stored);
        std::vector<BYTE> plain;
        DWORD dwRet =
            g_ZevaUtil.CZEUnsealData(m_clientKey, sealed.data(), static_cast<DWORD>(sealed.size()), plain);
        // The decoded name is cut to ZEVA_NETWORKUSER_MAX characters.
        if (dwRet == ZEVA_SEAL_OK)
            user = BytesToText(plain, ZEVA_NETWORKUSER_MAX);
        else
            ZTRACE(ZEVA_LOG_ERROR, "CZEUnsealData() is failed [UserName] : dwRet = %d", dwRet);
    }
    config.Close();
    {
        std::lock_guard guard(m_lock);
        m_networkUser = user;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ReadNetworkUser([%s])", user);
    return TRUE;
}

void CZevaComManager::GetNetworkUser(std::u16string& user) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> GetNetworkUser()");
    {
        std::lock_guard guard(m_lock);
        user = m_networkUser;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< GetNetworkUser([%s])", user);
}

// Seals the name together with its terminating zero, Base64-encodes it and writes it to the
// registry. The cache is updated only after the registry write has succeeded, so on any failure
// the previous user stays in effect.
BOOL CZevaComManager::SetNetworkUser(const std::u16string& user) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> SetNetworkUser()");
    // Every failure path reports the user still in effect, read under the lock.
    auto fail = [this]() {
        std::u16string current;
        {
            std::lock_guard guard(m_lock);
            current = m_networkUser;
        }
        ZTRACE(ZEVA_LOG_ERROR, "<<< SetNetworkUser([%s])", current);
        return FALSE;
    };

    // A longer name would not fit the stored record; refuse it instead of cutting it.
    if (user.size() > ZEVA_NETWORKUSER_MAX) {
        ZTRACE(ZEVA_LOG_ERROR, "SetNetworkUser() user name too long:%d", static_cast<int>(user.size()));
        return fail();
    }
    std::vector<BYTE> plain = TextToBytesWithZero(user);
    std::vector<BYTE> sealed;
    if (g_ZevaUtil.CZESealData(m_clientKey, plain.data(), static_cast<DWORD>(plain.size()), sealed) !=
        ZEVA_SEAL_OK) {
        ZTRACE(ZEVA_LOG_ERROR, "CZESealData() userId is failed");
        return fail();
    }
    std::string encoded = plat::text::Base64Encode(sealed);
    // The encoded text plus its terminating zero must fit NETWORKUSER_WRITE_MAX characters.
    if (encoded.size() + 1 > NETWORKUSER_WRITE_MAX) {
        ZTRACE(ZEVA_LOG_ERROR, "CZESealData() userId is failed");
        return fail();
    }

    plat::reg::Key config;
    LONG lRet = config.Open(Hive::LocalMachine, REG_ZE_CONFIG_KEY);
    if (lRet != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "RegOpenKeyExW() is failed : lRet = %d", lRet);
        return fail();
    }
    lRet = config.SetString(u"NetworkUser", plat::text::FromUtf8(encoded));
    if (lRet != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "RegSetValueExW() is failed : lRet = %d", lRet);
        return fail();
    }
    config.Close();
    {
        std::lock_guard guard(m_lock);
        m_networkUser = user;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< SetNetworkUser([%s])", user);
    return TRUE;
}

BOOL CZevaComManager::GetLoginUserInfo(ZEVALOGININFO& info) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> GetLoginUserInfo");
    if (!m_initialized) {
        ZTRACE(ZEVA_LOG_ERROR, "GetLoginUserInfo No Init FALSE");
        return FALSE;
    }
    {
        std::lock_guard guard(m_lock);
        info = m_loginInfo;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< GetLoginUserInfo");
    return TRUE;
}

// Does the same as GetLoginUserInfo, but without the entry and exit traces.
BOOL CZevaComManager::GetLoginUserInfo_NoInOutLog(ZEVALOGININFO& info) {
    if (!m_initialized) {
        ZTRACE(ZEVA_LOG_ERROR, "GetLoginUserInfo_NoInOutLog No Init FALSE");
        return FALSE;
    }
    std::lock_guard guard(m_lock);
    info = m_loginInfo;
    return TRUE;
}

BOOL CZevaComManager::SetLoginUserInfo(const ZEVALOGININFO& info) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> SetLoginUserInfo");
    if (!m_initialized) {
        ZTRACE(ZEVA_LOG_ERROR, "SetLoginUserInfo No Init FALSE");
        return FALSE;
    }
    {
        std::lock_guard guard(m_lock);
        m_loginInfo = info;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< SetLoginUserInfo");
    return TRUE;
}

// Keeps at most one record per session ID. A record for an existing session replaces the old one
// and moves to the end of the list.
BOOL CZevaComManager::SetSessionInfo(const ZEVASESSIONINFO& info) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> SetSessionInfo");
    if (!m_initialized) {
        ZTRACE(ZEVA_LOG_ERROR, "SetSessionInfo No Init FALSE");
        return FALSE;
    }
    {
        std::lock_guard guard(m_lock);
        std::erase_if(m_sessions, [&](const ZEVASESSIONINFO& s) { return s.sessionId == info.sessionId; });
        m_sessions.push_back(info);
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< SetSessionInfo");
    return TRUE;
}

// info.sessionId is the lookup key. On FALSE, whether from no match or from not being initialised,
// info is left unchanged.
BOOL CZevaComManager::GetSessionInfo(ZEVASESSIONINFO& info) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> GetSessionInfo");
    if (!m_initialized) {
        ZTRACE(ZEVA_LOG_ERROR, "GetSessionInfo No Init FALSE");
        return FALSE;
    }
    BOOL found = FALSE;
    {
        std::lock_guard guard(m_lock);
        auto it = std::find_if(m_sessions.begin(), m_sessions.end(),
                               [&](const ZEVASESSIONINFO& s) { return s.sessionId == info.sessionId; });
        if (it != m_sessions.end()) {
            info = *it;
            found = TRUE;
        }
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< GetSessionInfo");
    return found;
}

// The whole table is copied under the lock, so a reader never sees a half-updated set of servers.
void CZevaComManager::GetNetworkAuthConf(ZEVANETWORKAUTHCONF (&conf)[ZEVA_KEYSERVER_COUNT]) {
    std::lock_guard guard(m_lock);
    std::memcpy(conf, m_networkAuthConf, sizeof m_networkAuthConf);
}

void CZevaComManager::SetNetworkAuthConf(const ZEVANETWORKAUTHCONF (&conf)[ZEVA_KEYSERVER_COUNT]) {
    std::lock_guard guard(m_lock);
    std::memcpy(m_networkAuthConf, conf, sizeof m_networkAuthConf);
}

// Copies only the first entry, the one read from the profile's main key-server values.
void CZevaComManager::GetNetworkAuthConf0(ZEVANETWORKAUTHCONF& conf) {
    std::lock_guard guard(m_lock);
    conf = m_networkAuthConf[0];
}

// Reads the key-server settings from the profile file in the install folder and replaces the whole
// table with them. On a load failure it returns FALSE and leaves the table as it was.
BOOL CZevaComManager::ReadZevaProfile() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ReadZevaProfile()");
    CZevaProfile profile;
    DWORD ret = profile.LoadProfileFile(m_installDirPath + ZEVA_PROFILE_FILE);
    if (ret != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadPolicyFile() failed:%d", ret);
        return FALSE;
    }

    // The table starts zeroed, so the standby entries keep zero for every field except address and
    // port.
    ZEVANETWORKAUTHCONF conf[ZEVA_KEYSERVER_COUNT]{};
    // Fields that are not numeric become 0 through TextToInt.
    conf[0].en = TextToInt(profile.GetKeyServerEnable());
    CopyAddress(conf[0], profile.GetKeyServerAddress());
    conf[0].port = TextToInt(profile.GetKeyServerPort());
    conf[0].connectInterval = TextToInt(profile.GetConnectInterval());
    conf[0].maxConnectInterval = TextToInt(profile.GetMaxConnectInterval());
    conf[0].connectRetryNum = TextToInt(profile.GetConnectRetryNum());
    const auto& standby = profile.GetStandbyServers();
    // Standby servers fill the entries after the first, in the profile's order; any extras are
    // dropped. For example, with ZEVA_KEYSERVER_COUNT at 3, only the first two standby servers are
    // used.
    for (size_t i = 0; i < standby.size() && i + 1 < ZEVA_KEYSERVER_COUNT; ++i) {
        CopyAddress(conf[i + 1], standby[i].address);
        conf[i + 1].port = TextToInt(standby[i].port);
    }
    SetNetworkAuthConf(conf);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ReadZevaProfile()");
    return TRUE;
}
