// One sealed policy file: the policy that applies to a user (or to all users),
// its period, single sign-on and medium settings and its product list.
#pragma once

#include <memory>
#include <string>

#include <pugixml.hpp>

#include "Platform/Types.h"

class CZevaPolicy {
public:
    CZevaPolicy();
    ~CZevaPolicy();
    CZevaPolicy(const CZevaPolicy&) = delete;
    CZevaPolicy& operator=(const CZevaPolicy&) = delete;

    // Unseals the file with the client key and parses it. 0 or 1.
    DWORD LoadPolicyFile(const std::u16string& path);
    // Parses a policy text. TRUE on success; on failure nothing stays loaded.
    BOOL LoadXML(const std::u16string& text);

    // The XML text of the loaded document. 0 or 1.
    DWORD GetPolicyInfo(BSTR& policyInfo) const;
    // One line per product of the policy detail: product id, status, version and
    // the display name of a product configured in the agent, TAB-separated, each
    // line ending in CR LF. 0 or 1.
    DWORD GetPolicyProductInf(std::u16string& productInfo) const;
    // The comment of the first product whose id, status and version match
    // (without regard to case); empty when none does. 0 or 1.
    DWORD GetPolicyProductDetail(const std::u16string& productId, const std::u16string& status,
                                 const std::u16string& version, BSTR& comment) const;

    bool IsLoaded() const { return m_document != nullptr; }
    const std::u16string& GetVersion() const { return m_version; }
    const std::u16string& GetDate() const { return m_date; }
    const std::u16string& GetType() const { return m_type; }
    const std::u16string& GetUserId() const { return m_userId; }
    const std::u16string& GetPolicyName() const { return m_policyName; }
    const std::u16string& GetStartDate() const { return m_startDate; }
    const std::u16string& GetEndDate() const { return m_endDate; }
    const std::u16string& GetComment() const { return m_comment; }
    const std::u16string& GetSso() const { return m_sso; }
    const std::u16string& GetAuthMedia() const { return m_authMedia; }
    const std::u16string& GetAuthMediaType() const { return m_authMediaType; }
    const std::u16string& GetAuthMediaName() const { return m_authMediaName; }

private:
    // Reads the values of a parsed policy document; FALSE when an element is missing.
    BOOL ReadValues(const pugi::xml_document& document);
    // The products element of the loaded document, traced under the caller's name.
    pugi::xml_node SelectProducts(const char* caller) const;
    void Clear();

    std::unique_ptr<pugi::xml_document> m_document;
    std::u16string m_version;
    std::u16string m_date;
    std::u16string m_type;
    std::u16string m_userId;
    std::u16string m_policyName;
    std::u16string m_startDate;
    std::u16string m_endDate;
    std::u16string m_comment;
    std::u16string m_sso;
    std::u16string m_authMedia;
    std::u16string m_authMediaType;
    std::u16string m_authMediaName;
};
