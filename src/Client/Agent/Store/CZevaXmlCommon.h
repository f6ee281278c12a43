// Node access shared by the readers of the policy, import and profile files:
// parsing a document with the data store's settings, selecting elements by
// path, reading element texts and attribute values, and the XML text of a
// node or a whole document.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "Common/ZevaUtil.h"
#include "Platform/Types.h"

class CZevaXmlCommon {
public:
    // Parses the text into the document: no validation, white space between
    // elements not kept, nothing outside the text is ever read. A document that
    // declares a DTD (and so could name external entities), that is not well
    // formed, or that has no single root element is refused. Returns S_OK,
    // S_FALSE when the text is refused, or E_OUTOFMEMORY.
    static HRESULT LoadDocument(pugi::xml_document& document, const std::u16string& text);

    // The document part of a reader's LoadXML: parses the text and hands the
    // document to readValues. Null, after the load's failure trace, when the text
    // is refused or readValues returns FALSE.
    static std::unique_ptr<pugi::xml_document>
    LoadForReader(const std::u16string& text,
                  const std::function<BOOL(const pugi::xml_document&)>& readValues);

    // The first element of each name along a "/"-separated path below the
    // context node; an empty node when one step is missing.
    static pugi::xml_node SelectSingleNode(const pugi::xml_node& context, std::string_view path);

    // SelectSingleNode for a document load: traces "Get Node" for a found element
    // and the selection failure, at the given level, for a missing one.
    static pugi::xml_node SelectLoadNode(const pugi::xml_node& context, const char* path, int failLevel);

    // The value of an attribute; empty (with a warning) when the node or the
    // attribute is missing.
    static std::u16string GetAttributeValue(const pugi::xml_node& node, std::string_view attribute);

    // The text of the node's first child when that child is a text node; empty
    // (with a warning) otherwise. The values of "pwd" and "admpwd" never reach
    // the trace.
    static std::u16string GetChildValue(const pugi::xml_node& node);

    // The XML text of one node, and of a whole document (each top-level node
    // followed by CR LF).
    static std::u16string NodeXml(const pugi::xml_node& node);
    static std::u16string DocumentXml(const pugi::xml_document& document);

    // The node's name as wide text, for traces.
    static std::u16string NodeName(const pugi::xml_node& node);
};
