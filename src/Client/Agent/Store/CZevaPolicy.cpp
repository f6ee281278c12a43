/*
 * Holds one user policy: LoadPolicyFile unseals the file with the agent's ClientKey, LoadXML
 * parses the text, and ReadValues copies the header, user and policy values into string members
 * while the parsed document is kept. The query methods GetPolicyInfo, GetPolicyProductInf and
 * GetPolicyProductDetail work on that kept document, so they return 1 until a load has succeeded.
 * Every load starts with Clear, so a failed load leaves no document and empty values.
 */
#include "Store/CZevaPolicy.h"

#include "Common/ZevaUtil.h"
#include "Platform/Text.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaXmlCommon.h"

namespace {

// Path from the document root to the element whose children are the product entries.
constexpr char kProductsPath[] = "quillmar_c/policy/policydetail/products";

// Every element that LoadXML selects is required.
pugi::xml_node SelectForLoad(const pugi::xml_node& context, const char* name) {
    return CZevaXmlCommon::SelectLoadNode(context, name, ZEVA_LOG_ERROR);
}

// The display name of a product configured in the agent, or empty.
std::u16string ProductDisplayName(const std::u16string& productId) {
    // Before the manager exists, no product has a display name.
    if (!_ComManager)
        return {};
    // The first product whose id matches without regard to case gives the name.
    for (const ZEVAAPINFO& product : _ComManager->GetAPList()) {
        if (plat::text::EqualsNoCase(product.productId, productId))
            return product.displayName;
    }
    return {};
}

} // namespace

CZevaPolicy::CZevaPolicy() = default;
CZevaPolicy::~CZevaPolicy() = default;

// Drops the document and empties every value, the state both of a new object and of a failed load.
void CZevaPolicy::Clear() {
    m_document.reset();
    for (std::u16string* value :
         {&m_version, &m_date, &m_type, &m_userId, &m_policyName, &m_startDate, &m_endDate, &m_comment,
          &m_sso, &m_authMedia, &m_authMediaType, &m_authMediaName})
        value->clear();
}

DWORD CZevaPolicy::LoadPolicyFile(const std::u16string& path) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> LoadPolicyFile(%s)", path);
    Clear();
    std::u16string text;
    // With no manager there is no key, and the load fails as an unseal failure would.
    const DWORD result =
        _ComManager ? g_ZevaUtil.CZEUnseal(_ComManager->GetClientKey(), path, text) : ZEVA_SEAL_FAILED;
    if (result != ZEVA_SEAL_OK) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadPolicyFile() Failed to g_ZevaUtil.CZEUnseal() RESULT=[%d]", result);
        return 1;
    }
    if (!LoadXML(text)) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadPolicyFile() Failed to LoadXML()");
        return 1;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< LoadPolicyFile()");
    return 0;
}

BOOL CZevaPolicy::LoadXML(const std::u16string& text) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> LoadXML()");
    Clear();
    // ReadValues runs as the reader of the parsed document.
    m_document = CZevaXmlCommon::LoadForReader(
        text, [this](const pugi::xml_document& document) { return ReadValues(document); });
    // When no document comes back, the second Clear drops any values ReadValues wrote before it
    // stopped.
    if (!m_document) {
        Clear();
        return FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< LoadXML()");
    return TRUE;
}

BOOL CZevaPolicy::ReadValues(const pugi::xml_document& document) {
    // Each element selected here is required; the first one missing makes the whole load fail, and
    // the values read before it stay only until LoadXML clears them.
    const pugi::xml_node root = SelectForLoad(document, "quillmar_c");
    if (!root)
        return FALSE;
    m_version = CZevaXmlCommon::GetAttributeValue(root, "ver");
    m_date = CZevaXmlCommon::GetAttributeValue(root, "date");
    m_type = CZevaXmlCommon::GetAttributeValue(root, "type");

    const pugi::xml_node users = SelectForLoad(root, "users");
    if (!users)
        return FALSE;
    const pugi::xml_node user = SelectForLoad(users, "user");
    if (!user)
        return FALSE;
    m_userId = CZevaXmlCommon::GetAttributeValue(user, "userid");

    const pugi::xml_node policy = SelectForLoad(root, "policy");
    if (!policy)
        return FALSE;
    m_policyName = CZevaXmlCommon::GetAttributeValue(policy, "name");

    // The five policy elements are read in this order, each one required and stored as its text
    // value.
    const std::pair<const char*, std::u16string*> texts[] = {{"startdate", &m_startDate},
                                                             {"enddate", &m_endDate},
                                                             {"comment", &m_comment},
                                                             {"sso", &m_sso},
                                                             {"authmedia", &m_authMedia}};
    for (const auto& [name, value] : texts) {
        const pugi::xml_node node = SelectForLoad(policy, name);
        if (!node)
            return FALSE;
        *value = CZevaXmlCommon::GetChildValue(node);
    }
    // Selected again for its attributes; the loop above already proved it exists.
    const pugi::xml_node authMedia = CZevaXmlCommon::SelectSingleNode(policy, "authmedia");
    m_authMediaType = CZevaXmlCommon::GetAttributeValue(authMedia, "type");
    m_authMediaName = CZevaXmlCommon::GetAttributeValue(authMedia, "name");
    return TRUE;
}

// Returns 1 with policyInfo untouched when nothing is loaded, else the whole document as text.
DWORD CZevaPolicy::GetPolicyInfo(BSTR& policyInfo) const {
    if (!m_document) {
        ZTRACE(ZEVA_LOG_ERROR, "GetPolicyInfo() IXMLDOMDocumentPtr is Null");
        return 1;
    }
    policyInfo = CZevaXmlCommon::DocumentXml(*m_document);
    return 0;
}

// The caller's name goes into the trace so a failure shows which query hit it; an empty node means
// no document or no products element.
pugi::xml_node CZevaPolicy::SelectProducts(const char* caller) const {
    if (!m_document) {
        ZTRACE(ZEVA_LOG_ERROR, "%s IXMLDOMDocumentPtr is Null", caller);
        return {};
    }
    pugi::xml_node products = CZevaXmlCommon::SelectSingleNode(*m_document, kProductsPath);
    if (!products)
        ZTRACE(ZEVA_LOG_ERROR, "%s Failed to selectSingleNode() Node=[%s] HRESULT=[%d]", caller,
               kProductsPath, S_FALSE);
    return products;
}

// Builds one line per product: id, status and version, each followed by a tab, then the display
// name and CRLF, so product P1 with status 1, version 2 and name X gives "P1\t1\t2\tX\r\n".
DWORD CZevaPolicy::GetPolicyProductInf(std::u16string& productInfo) const {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> GetPolicyProductInf()");
    const pugi::xml_node products = SelectProducts("GetPolicyProductInf()");
    if (!products)
        return 1;
    std::u16string text;
    for (const pugi::xml_node& product : products.children()) {
        const std::u16string productId = CZevaXmlCommon::GetAttributeValue(product, "productid");
        text += productId + u'\t';
        text += CZevaXmlCommon::GetAttributeValue(product, "status") + u'\t';
        text += CZevaXmlCommon::GetAttributeValue(product, "ver") + u'\t';
        // A product unknown to the agent keeps its line ending in a tab with no name after it.
        if (const std::u16string name = ProductDisplayName(productId); !name.empty()) {
            ZTRACE(ZEVA_LOG_NORMAL, "GetPolicyProductInf() AP NAME=[%s]", name);
            text += name;
        }
        text += u"\r\n";
    }
    ZTRACE(ZEVA_LOG_NORMAL, "GetPolicyProductInf() ProductInfo=[%s]", text);
    productInfo = std::move(text);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< GetPolicyProductInf()");
    return 0;
}

// The comment of the first product whose id, status and version all match without regard to case.
DWORD CZevaPolicy::GetPolicyProductDetail(const std::u16string& productId, const std::u16string& status,
                                          const std::u16string& version, BSTR& comment) const {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> GetPolicyProductDetail(%s, %s, %s)", productId, status, version);
    const pugi::xml_node products = SelectProducts("GetPolicyProductDetail()");
    if (!products)
        return 1;
    std::u16string text;
    for (const pugi::xml_node& product : products.children()) {
        if (plat::text::EqualsNoCase(CZevaXmlCommon::GetAttributeValue(product, "productid"), productId) &&
            plat::text::EqualsNoCase(CZevaXmlCommon::GetAttributeValue(product, "status"), status) &&
            plat::text::EqualsNoCase(CZevaXmlCommon::GetAttributeValue(product, "ver"), version)) {
            text = CZevaXmlCommon::GetChildValue(CZevaXmlCommon::SelectSingleNode(product, "comment"));
            ZTRACE(ZEVA_LOG_NORMAL, "GetPolicyProductDetail() comment=[%s]", text);
            break;
        }
    }
    // Still returns 0 when no product matched, and comment then receives an empty text.
    comment = std::move(text);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< GetPolicyProductDetail()");
    return 0;
}
