/*
 * Wraps pugixml for the data store's readers. LoadDocument turns wide text into a checked
 * document, and LoadForReader adds allocation and callback handling around it. The selection and
 * value helpers read elements and attributes. Text passed to pugixml is UTF-8 made by
 * plat::text::ToUtf8, and strings coming back are converted with FromUtf8. Failures come back as
 * empty nodes, empty strings, S_FALSE or null, each with a trace.
 */
#include "Store/CZevaXmlCommon.h"

#include <exception>
#include <new>

#include "Common/ZevaUtil.h"
#include "Platform/Text.h"

namespace {

// No validation; white-space-only text between elements is dropped; the
// document type declaration is parsed only so that it can be refused. Parsed as
// a fragment, text beside the root element is kept so that it can be refused.
constexpr unsigned int kParseOptions =
    pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype | pugi::parse_fragment;

// pugixml may call write several times for one print, so the pieces are appended into a single
// UTF-8 string.
class Utf8Writer : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override {
        m_text.append(static_cast<const char*>(data), size);
    }
    std::string& Text() { return m_text; }

private:
    std::string m_text;
};

bool IsPasswordNode(std::u16string_view name) {
    // The comparison ignores case, so "PWD" or "AdmPwd" also count as password nodes.
    return plat::text::EqualsNoCase(name, u"pwd") || plat::text::EqualsNoCase(name, u"admpwd");
}

// A document has exactly one root element and nothing at the top level but the
// declaration, comments and processing instructions.
bool HasSingleRoot(const pugi::xml_document& document) {
    int elements = 0;
    // Any other top-level kind fails at once. For example, "<a/><b/>" counts two elements and
    // fails, and "x<a/>" fails on its text node, which parse_fragment keeps.
    for (const pugi::xml_node& child : document.children()) {
        switch (child.type()) {
        case pugi::node_element:
            ++elements;
            break;
        case pugi::node_declaration:
        case pugi::node_comment:
        case pugi::node_pi:
            break;
        default:
            return false;
        }
    }
    return elements == 1;
}

} // namespace

HRESULT CZevaXmlCommon::LoadDocument(pugi::xml_document& document, const std::u16string& text) {
    try {
        // The document is reset first, so every refused or failed load leaves it empty.
        document.reset();
        if (text.find(u'\0') != std::u16string::npos) {
            ZTRACE(ZEVA_LOG_DEBUG, "LoadDocument() text holds a zero character");
            return S_FALSE;
        }
        const std::string utf8 = plat::text::ToUtf8(text);
        const pugi::xml_parse_result result =
            document.load_buffer(utf8.data(), utf8.size(), kParseOptions, pugi::encoding_utf8);
        // Out of memory is reported apart from a refused text, so callers can tell a resource
        // failure from bad input.
        if (result.status == pugi::status_out_of_memory)
            return E_OUTOFMEMORY;
        if (!result) {
            ZTRACE(ZEVA_LOG_DEBUG, "LoadDocument() %s offset=[%d]", result.description(),
                   static_cast<int>(result.offset));
            document.reset();
            return S_FALSE;
        }
        // parse_doctype makes a declared DTD appear as a top-level node, so a doctype anywhere at
        // the top level is found here and refused.
        for (const pugi::xml_node& child : document.children()) {
            if (child.type() == pugi::node_doctype) {
                ZTRACE(ZEVA_LOG_DEBUG, "LoadDocument() document type declarations are not accepted");
                document.reset();
                return S_FALSE;
            }
        }
        if (!HasSingleRoot(document)) {
            ZTRACE(ZEVA_LOG_DEBUG, "LoadDocument() no single root element");
            document.reset();
            return S_FALSE;
        }
        // The document's text is wide; an encoding named in the declaration no
        // longer applies to it.
        if (pugi::xml_node declaration = document.first_child(); declaration.type() == pugi::node_declaration)
            declaration.remove_attribute("encoding");
        return S_OK;
    } catch (const std::bad_alloc&) {
        // bad_alloc can come from the UTF-8 conversion or the parse, and the reset drops any
        // partly built tree.
        document.reset();
        return E_OUTOFMEMORY;
    }
}

std::unique_ptr<pugi::xml_document>
CZevaXmlCommon::LoadForReader(const std::u16string& text,
                              const std::function<BOOL(const pugi::xml_document&)>& readValues) {
    std::unique_ptr<pugi::xml_document> document;
    // Creation is guarded on its own, so an allocation failure is traced before any parsing
    // starts.
    try {
        document = std::make_unique<pugi::xml_document>();
    } catch (const std::bad_alloc&) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadXML() Failed to CreateInstance() HRESULT=[%d]", E_OUTOFMEMORY);
        return nullptr;
    }
    try {
        // Any result other than S_OK, including E_OUTOFMEMORY, makes the reader's load return
        // null.
        if (const HRESULT hr = LoadDocument(*document, text); hr != S_OK) {
            ZTRACE(ZEVA_LOG_ERROR, "LoadXML() Failed to loadXML() HRESULT=[%d]", hr);
            return nullptr;
        }
        // The reader may also throw; the unique_ptr then frees the document on each early return.
        if (!readValues(*document))
            return nullptr;
    } catch (const std::exception&) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadXML() Exception occurred.");
        return nullptr;
    }
    // Ownership of the parsed document passes to the caller.
    return document;
}

pugi::xml_node CZevaXmlCommon::SelectSingleNode(const pugi::xml_node& context, std::string_view path) {
    // For "a/b", the loop takes step "a", leaves "b", then takes "b" and ends with an empty path.
    // An empty path returns the context node itself.
    pugi::xml_node node = context;
    while (node && !path.empty()) {
        const size_t slash = path.find('/');
        const std::string step(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        node = node.child(step.c_str());
    }
    return node;
}

pugi::xml_node CZevaXmlCommon::SelectLoadNode(const pugi::xml_node& context, const char* path,
                                              int failLevel) {
    // Found elements trace at normal level and missing ones at failLevel, so a caller can keep
    // optional elements quiet.
    pugi::xml_node node = SelectSingleNode(context, path);
    if (node)
        ZTRACE(ZEVA_LOG_NORMAL, "LoadXML() Get Node. name=[<%s>]", path);
    else
        ZTRACE(failLevel, "LoadXML() Failed to selectSingleNode() Node=[%s] HRESULT=[%d]", path, S_FALSE);
    return node;
}

std::u16string CZevaXmlCommon::GetAttributeValue(const pugi::xml_node& node, std::string_view attribute) {
    const std::string name(attribute);
    // Only elements carry attributes; an empty node or a text node yields an empty value.
    if (!node || node.type() != pugi::node_element) {
        ZTRACE(ZEVA_LOG_WARNING, "GetAttributeValue() Failed to get_attributes() attr=[%s] HRESULT=[%d]",
               name, E_POINTER);
        return {};
    }
    const pugi::xml_attribute attr = node.attribute(name.c_str());
    if (!attr) {
        ZTRACE(ZEVA_LOG_WARNING, "GetAttributeValue() Failed to getNamedItem() attr=[%s] HRESULT=[%d]", name,
               S_FALSE);
        return {};
    }
    // An attribute that is present but empty also yields an empty string, so callers cannot tell
    // it from a missing one except by the trace.
    std::u16string value = plat::text::FromUtf8(attr.value());
    ZTRACE(ZEVA_LOG_NORMAL, "GetAttributeValue() Attribute. attr=[%s] val=[%s]", name, value);
    return value;
}

std::u16string CZevaXmlCommon::GetChildValue(const pugi::xml_node& node) {
    // Only the first child counts: "<a>x<b/></a>" gives "x", while "<a><b/>x</a>" and "<a/>" give
    // empty text.
    const pugi::xml_node child = node.first_child();
    if (!child) {
        ZTRACE(ZEVA_LOG_WARNING, "GetChildValue() Failed to get_firstChild() HRESULT=[%d]", S_FALSE);
        return {};
    }
    if (child.type() != pugi::node_pcdata) {
        ZTRACE(ZEVA_LOG_WARNING, "GetChildValue() Failed to get_nodeType() or Not NODE_TEXT. HRESULT=[%d]",
               S_OK);
        return {};
    }
    std::u16string value = plat::text::FromUtf8(child.value());
    // Password values are still returned; only the trace line is skipped.
    if (!IsPasswordNode(NodeName(node)))
        ZTRACE(ZEVA_LOG_NORMAL, "GetChildValue() TEXTVALUE=[%s]", value);
    return value;
}

std::u16string CZevaXmlCommon::NodeXml(const pugi::xml_node& node) {
    Utf8Writer writer;
    // format_raw adds no indentation or line breaks, so the text is the node exactly as stored.
    node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return plat::text::FromUtf8(writer.Text());
}

std::u16string CZevaXmlCommon::DocumentXml(const pugi::xml_document& document) {
    Utf8Writer writer;
    // Every top-level node is written, including the declaration and comments; a declaration plus
    // a root element gives two CR LF terminated lines.
    for (const pugi::xml_node& child : document.children()) {
        child.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
        writer.Text() += "\r\n";
    }
    return plat::text::FromUtf8(writer.Text());
}

std::u16string CZevaXmlCommon::NodeName(const pugi::xml_node& node) {
    // An empty node has an empty name in pugixml, so this returns empty text for it.
    return plat::text::FromUtf8(node.name());
}
