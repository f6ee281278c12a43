// The sealed profile: administrator password, password rules, the display
// setting, key-server authentication with its standby servers and the
// port-control comment.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Platform/Types.h"

// Standby key servers read from the profile at most.
constexpr size_t ZEVA_STANDBY_SERVER_MAX = 9;

struct ZevaStandbyServer {
    std::u16string address;
    std::u16string port;
};

class CZevaProfile {
public:
    CZevaProfile();
    ~CZevaProfile();
    CZevaProfile(const CZevaProfile&) = delete;
    CZevaProfile& operator=(const CZevaProfile&) = delete;

    // Unseals the file with the client key and parses it. 0 or 1.
    DWORD LoadProfileFile(const std::u16string& path);
    // Parses a profile text. TRUE on success; on failure nothing stays loaded.
    BOOL LoadXML(const std::u16string& text);

    // The XML text of the loaded document. 0 or 1.
    DWORD GetProfileInfo(BSTR& profileInfo) const;
    // The port-control comment; empty when the profile has none. 0 or 1.
    DWORD GetPortCtrlComment(BSTR& comment) const;

    bool IsLoaded() const { return m_document != nullptr; }
    const std::u16string& GetVersion() const { return m_version; }
    const std::u16string& GetAdmPwd() const { return m_admPwd; }
    const std::u16string& GetUseAllUsers() const { return m_useAllUsers; }
    const std::u16string& GetPwdMinLen() const { return m_pwdMinLen; }
    const std::u16string& GetPwdLockCnt() const { return m_pwdLockCnt; }
    const std::u16string& GetPwdPeriod() const { return m_pwdPeriod; }
    const std::u16string& GetDisplayZeUser() const { return m_displayZeUser; }
    const std::u16string& GetKeyServerEnable() const { return m_keyServerEnable; }
    const std::u16string& GetKeyServerAddress() const { return m_keyServerAddress; }
    const std::u16string& GetKeyServerPort() const { return m_keyServerPort; }
    const std::u16string& GetConnectInterval() const { return m_connectInterval; }
    const std::u16string& GetMaxConnectInterval() const { return m_maxConnectInterval; }
    const std::u16string& GetConnectRetryNum() const { return m_connectRetryNum; }
    const std::vector<ZevaStandbyServer>& GetStandbyServers() const { return m_standbyServers; }

private:
    // Reads the values of a parsed profile; FALSE when a required element is missing.
    BOOL ReadValues(const pugi::xml_document& document);
    BOOL ReadKeyServerAuth(const pugi::xml_node& profile);
    BOOL ReadStandbyServers(const pugi::xml_node& keyServerAuth);
    void Clear();

    std::unique_ptr<pugi::xml_document> m_document;
    std::u16string m_version;
    std::u16string m_admPwd;
    std::u16string m_useAllUsers;
    std::u16string m_pwdMinLen;
    std::u16string m_pwdLockCnt;
    std::u16string m_pwdPeriod;
    std::u16string m_displayZeUser;
    std::u16string m_keyServerEnable;
    std::u16string m_keyServerAddress;
    std::u16string m_keyServerPort;
    std::u16string m_connectInterval;
    std::u16string m_maxConnectInterval;
    std::u16string m_connectRetryNum;
    std::vector<ZevaStandbyServer> m_standbyServers;
};
