/*
 * Loads the sealed profile and keeps both its parsed document and the values read from it.
 * LoadProfileFile unseals the file with the client key and passes the text to LoadXML, which hands
 * it to the shared XML loader with ReadValues as the reader. ReadValues reads the version and the
 * required profile elements, then passes control to ReadKeyServerAuth and from there to
 * ReadStandbyServers; a FALSE from any step fails the whole load. Every load starts from Clear,
 * and a failed load clears again, so no values from an earlier or partial read remain.
 * GetProfileInfo and GetPortCtrlComment read from the kept document.
 */
#include "Store/CZevaProfile.h"

#include <iterator>

#include "Common/ZevaUtil.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaXmlCommon.h"

namespace {

constexpr char kPortCtrlCommentPath[] = "quillmar_c/profile/portctrl/comment";
// Used when the version is not a 1.2 one or the displayZeUser element is absent.
constexpr char16_t kDisplayZeUserDefault[] = u"1";
constexpr char16_t kKeyServerEnableDefault[] = u"0";
// Only this exact text turns on reading the server settings; any other value, such as "true" or "
// 1", leaves them empty.
constexpr char16_t kKeyServerEnabled[] = u"1";
// The dot matters: "1.2.0" reads displayZeUser, while "1.20" and "1.1.5" do not.
constexpr char16_t kDisplayZeUserVersionPrefix[] = u"1.2.";

} // namespace

CZevaProfile::CZevaProfile() = default;
CZevaProfile::~CZevaProfile() = default;

// Returns every string member, the standby list and the document to their empty state, so values
// never mix across loads.
void CZevaProfile::Clear() {
    m_document.reset();
    for (std::u16string* value :
         {&m_version, &m_admPwd, &m_useAllUsers, &m_pwdMinLen, &m_pwdLockCnt, &m_pwdPeriod, &m_displayZeUser,
          &m_keyServerEnable, &m_keyServerAddress, &m_keyServerPort, &m_connectInterval,
          &m_maxConnectInterval, &m_connectRetryNum})
        value->clear();
    m_standbyServers.clear();
}

DWORD CZevaProfile::LoadProfileFile(const std::u16string& path) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> LoadProfileFile(%s)", path);
    // Clearing before the unseal means a failed unseal also leaves the profile unloaded, not
    // holding the previous file.
    Clear();
    std::u16string text;
    // Without a COM manager there is no client key, so this case is treated like a failed unseal
    // and the file is not read.
    const DWORD result =
        _ComManager ? g_ZevaUtil.CZEUnseal(_ComManager->GetClientKey(), path, text) : ZEVA_SEAL_FAILED;
    if (result != ZEVA_SEAL_OK) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadProfileFile() Failed to g_ZevaUtil.CZEUnseal() RESULT=[%d]", result);
        // Every failure returns 1; the unseal code appears only in the trace.
        return 1;
    }
    if (!LoadXML(text)) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadProfileFile() Failed to LoadXML()");
        return 1;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< LoadProfileFile()");
    return 0;
}

BOOL CZevaProfile::LoadXML(const std::u16string& text) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> LoadXML()");
    Clear();
    // The reader fills the members while the document is parsed, so the values and the kept
    // document come from the same text.
    m_document = CZevaXmlCommon::LoadForReader(
        text, [this](const pugi::xml_document& document) { return ReadValues(document); });
    if (!m_document) {
        // ReadValues may have filled some members before it failed; this wipes them so that
        // IsLoaded and every getter agree.
        Clear();
        return FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< LoadXML()");
    return TRUE;
}

BOOL CZevaProfile::ReadValues(const pugi::xml_document& document) {
    const pugi::xml_node root = CZevaXmlCommon::SelectLoadNode(document, "quillmar_c", ZEVA_LOG_ERROR);
    if (!root)
        return FALSE;
    // A missing version attribute does not fail the load here.
    m_version = CZevaXmlCommon::GetAttributeValue(root, "ver");
    const pugi::xml_node profile = CZevaXmlCommon::SelectLoadNode(root, "profile", ZEVA_LOG_ERROR);
    if (!profile)
        return FALSE;

    // All five elements are required and are read in order; the first one missing fails the load,
    // and Clear later drops the ones already read.
    const std::pair<const char*, std::u16string*> required[] = {{"admpwd", &m_admPwd},
                                                                {"useallusers", &m_useAllUsers},
                                                                {"pwdminlen", &m_pwdMinLen},
                                                                {"pwdlockcnt", &m_pwdLockCnt},
                                                                {"pwdperiod", &m_pwdPeriod}};
    for (const auto& [name, value] : required) {
        const pugi::xml_node node = CZevaXmlCommon::SelectLoadNode(profile, name, ZEVA_LOG_ERROR);
        if (!node)
            return FALSE;
        *value = CZevaXmlCommon::GetChildValue(node);
    }

    // Setting the default first covers both the other-version case and the missing-element case.
    m_displayZeUser = kDisplayZeUserDefault;
    if (m_version.starts_with(kDisplayZeUserVersionPrefix)) {
        const pugi::xml_node node = CZevaXmlCommon::SelectSingleNode(profile, "displayZeUser");
        if (node) {
            m_displayZeUser = CZevaXmlCommon::GetChildValue(node);
            ZTRACE(ZEVA_LOG_NORMAL, "WS_DISPLAYZEUSER = \"%s\"", m_displayZeUser);
        } else {
            ZTRACE(ZEVA_LOG_WARNING, "not found WS_DISPLAYZEUSER. set default value = \"1\"");
        }
    } else {
        ZTRACE(ZEVA_LOG_NORMAL, "using version(%s) not V1.2.X. set default WS_DISPLAYZEUSER = \"1\"",
               m_version);
    }
    // The key-server part decides the result, so a profile whose required parts are all present
    // can still fail here.
    return ReadKeyServerAuth(profile);
}

BOOL CZevaProfile::ReadKeyServerAuth(const pugi::xml_node& profile) {
    // A profile without keyserverauth or without its enable element still loads, with key-server
    // authentication off and no standby servers.
    m_keyServerEnable = kKeyServerEnableDefault;
    const pugi::xml_node keyServerAuth =
        CZevaXmlCommon::SelectLoadNode(profile, "keyserverauth", ZEVA_LOG_ERROR);
    if (!keyServerAuth) {
        ZTRACE(ZEVA_LOG_WARNING, "not found WS_SA_ENABLE. set default value = \"0\"");
        return TRUE;
    }
    const pugi::xml_node enable = CZevaXmlCommon::SelectLoadNode(keyServerAuth, "enable", ZEVA_LOG_ERROR);
    if (!enable) {
        ZTRACE(ZEVA_LOG_WARNING, "not found WS_SA_ENABLE. set default value = \"0\"");
        return TRUE;
    }
    m_keyServerEnable = CZevaXmlCommon::GetChildValue(enable);
    ZTRACE(ZEVA_LOG_NORMAL, "WS_SA_ENABLE = \"%s\"", m_keyServerEnable);

    // When enabled, all five server elements become required, and any one missing fails the whole
    // profile; otherwise they stay empty.
    if (m_keyServerEnable == kKeyServerEnabled) {
        const std::pair<const char*, std::u16string*> server[] = {
            {"address", &m_keyServerAddress},
            {"port", &m_keyServerPort},
            {"connectinterval", &m_connectInterval},
            {"maxconnectinterval", &m_maxConnectInterval},
            {"connectretrynum", &m_connectRetryNum}};
        for (const auto& [name, value] : server) {
            const pugi::xml_node node = CZevaXmlCommon::SelectLoadNode(keyServerAuth, name, ZEVA_LOG_ERROR);
            if (!node)
                return FALSE;
            *value = CZevaXmlCommon::GetChildValue(node);
        }
    }
    // Standby servers are read whenever the enable element exists, even when its value is not "1".
    return ReadStandbyServers(keyServerAuth);
}

BOOL CZevaProfile::ReadStandbyServers(const pugi::xml_node& keyServerAuth) {
    // A missing standbyservers element leaves the list empty and is not an error.
    const pugi::xml_node standby =
        CZevaXmlCommon::SelectLoadNode(keyServerAuth, "standbyservers", ZEVA_LOG_WARNING);
    if (!standby)
        return TRUE;
    const auto children = standby.children();
    // All children are counted only for the warning; for example, 12 children trace it, and only
    // the first 9 are read.
    const size_t count = static_cast<size_t>(std::distance(children.begin(), children.end()));
    if (count > ZEVA_STANDBY_SERVER_MAX)
        ZTRACE(ZEVA_LOG_WARNING, "<standbyservers> node is num over");

    int i = 0;
    for (const pugi::xml_node& server : children) {
        if (static_cast<size_t>(i) >= ZEVA_STANDBY_SERVER_MAX)
            break;
        // Each entry is pushed only once both its address and port are found; a child lacking
        // either fails the whole load.
        ZevaStandbyServer entry;
        const std::pair<const char*, std::u16string*> values[] = {{"address", &entry.address},
                                                                  {"port", &entry.port}};
        for (const auto& [name, value] : values) {
            const pugi::xml_node node = CZevaXmlCommon::SelectSingleNode(server, name);
            if (!node) {
                ZTRACE(ZEVA_LOG_ERROR, "LoadXML() Failed to selectSingleNode() Node=[%s] HRESULT=[%d] i=[%d]",
                       name, S_FALSE, i);
                return FALSE;
            }
            ZTRACE(ZEVA_LOG_NORMAL, "LoadXML() Get Node. name=[<%s>] i=[%d]", name, i);
            *value = CZevaXmlCommon::GetChildValue(node);
        }
        m_standbyServers.push_back(std::move(entry));
        ++i;
    }
    return TRUE;
}

DWORD CZevaProfile::GetProfileInfo(BSTR& profileInfo) const {
    // With nothing loaded, profileInfo is left untouched.
    if (!m_document) {
        ZTRACE(ZEVA_LOG_ERROR, "GetProfileInfo() IXMLDOMDocument) is Null");
        return 1;
    }
    profileInfo = CZevaXmlCommon::DocumentXml(*m_document);
    return 0;
}

DWORD CZevaProfile::GetPortCtrlComment(BSTR& comment) const {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> GetPortCtrlComment()");
    if (!m_document) {
        ZTRACE(ZEVA_LOG_ERROR, "GetPortCtrlComment() IXMLDOMDocument is Null");
        return 1;
    }
    // The path starts at the document root; a profile without the element returns 0 with an empty
    // comment.
    const pugi::xml_node node =
        CZevaXmlCommon::SelectLoadNode(*m_document, kPortCtrlCommentPath, ZEVA_LOG_WARNING);
    comment = node ? CZevaXmlCommon::GetChildValue(node) : std::u16string();
    ZTRACE(ZEVA_LOG_NORMAL, "<<< GetPortCtrlComment()");
    return 0;
}
