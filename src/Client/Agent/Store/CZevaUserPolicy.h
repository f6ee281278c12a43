// A user policy import file: the profile, the policy definitions and the users
// prepared by the administration side. The agent splits it into the profile
// file and one policy file per user.
#pragma once

#include <string>
#include <vector>

#include "Common/ZevaUtil.h"
#include "Platform/Types.h"

struct ZevaImportPolicy {
    std::u16string name;
    std::u16string xml;
};

struct ZevaImportUser {
    std::u16string userId;
    std::u16string polName;
    std::u16string pwd;
    std::u16string comment;
    std::u16string xml;
};

class CZevaUserPolicy {
public:
    // The callback receives the records of a failed write (may be null).
    explicit CZevaUserPolicy(SecurityReportCallback reportCallback = nullptr);

    // Reads the import file under the machine-wide mutex, opening it with the
    // communication key or, failing that, the built-in key. 0, the unseal result,
    // or 1 when the text is not a usable import file.
    DWORD LoadUserPolicyFile(const std::u16string& path);
    // Parses an import text. 0 or 1.
    DWORD LoadXML(const std::u16string& text);

    // Seals the profile part into the profile file. 0, 3 when nothing is loaded,
    // or the seal result.
    DWORD WriteXmlProfile();
    // Seals the policy file of one user. 0, 3 when nothing is loaded, 2 when the
    // user or the user's policy is missing, or the seal result.
    DWORD WriteXmlPolicy(const std::u16string& userId, const std::u16string& file);

    // The first user of that id (without regard to case), or null.
    const ZevaImportUser* FindUser(const std::u16string& userId) const;

    bool IsReady() const { return m_ready; }
    const std::u16string& GetVersion() const { return m_version; }
    const std::u16string& GetDate() const { return m_date; }
    const std::u16string& GetType() const { return m_type; }
    const std::u16string& GetHeader() const { return m_header; }
    const std::u16string& GetProfileText() const { return m_profileText; }
    const std::vector<ZevaImportPolicy>& GetPolicies() const { return m_policies; }
    const std::vector<ZevaImportUser>& GetUsers() const { return m_users; }

private:
    void Clear();

    SecurityReportCallback m_reportCallback;
    bool m_ready = false;
    std::u16string m_version;
    std::u16string m_date;
    std::u16string m_type;
    std::u16string m_header;
    std::u16string m_profileText;
    std::vector<ZevaImportPolicy> m_policies;
    std::vector<ZevaImportUser> m_users;
};
