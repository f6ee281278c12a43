/*
 * Builds and prints zevactl's output values. The static factories tag a value with its kind, and
 * Add and Append return the value itself so calls chain. Three writers read the same tree: Line
 * flattens a value onto one line, AppendPlain walks it with growing indentation for a person, and
 * Json emits compact JSON with strings quoted by JsonQuote. Objects keep their members in
 * insertion order and do not merge repeated names.
 */
#include "ZevactlValue.h"

#include <cstdio>

#include "Platform/Text.h"

namespace {

void AppendJsonString(std::string& out, const std::string& text) {
    out += plat::text::JsonQuote(text);
}

} // namespace

ZevactlValue ZevactlValue::Text(std::string text) {
    ZevactlValue value(Kind::Text);
    value.m_text = std::move(text);
    return value;
}

ZevactlValue ZevactlValue::Number(std::int64_t number) {
    ZevactlValue value(Kind::Number);
    value.m_number = number;
    return value;
}

ZevactlValue ZevactlValue::Document(std::string text) {
    ZevactlValue value(Kind::Document);
    value.m_text = std::move(text);
    return value;
}

ZevactlValue ZevactlValue::List() {
    return ZevactlValue(Kind::List);
}

ZevactlValue ZevactlValue::Object() {
    return ZevactlValue(Kind::Object);
}

ZevactlValue& ZevactlValue::Add(std::string name, ZevactlValue value) {
    m_members.emplace_back(std::move(name), std::move(value));
    return *this;
}

ZevactlValue& ZevactlValue::Append(ZevactlValue item) {
    m_items.push_back(std::move(item));
    return *this;
}

// Joins list items and object members with ", ", so an object inside a list reads "method: X,
// result: S_OK" on its item's line. A Document comes out as its raw text, newlines included.
std::string ZevactlValue::Line() const {
    switch (m_kind) {
    case Kind::Text:
    case Kind::Document:
        return m_text;
    case Kind::Number:
        return std::to_string(m_number);
    case Kind::List: {
        std::string out;
        for (const ZevactlValue& item : m_items)
            out += (out.empty() ? "" : ", ") + item.Line();
        return out;
    }
    case Kind::Object: {
        std::string out;
        for (const auto& [name, member] : m_members)
            out += (out.empty() ? "" : ", ") + name + ": " + member.Line();
        return out;
    }
    }
    // Reached only when m_kind holds none of the five enumerators.
    return {};
}

// The indent grows by two spaces per nesting level. For a top-level object with method "X" and
// items [1, 2], the output is the lines "method: X", "items:", "  1" and "  2".
void ZevactlValue::AppendPlain(std::string& out, const std::string& indent) const {
    switch (m_kind) {
    case Kind::Document:
        out += m_text;
        // A newline is added only to a non-empty document that lacks one; an empty document prints
        // nothing.
        if (!m_text.empty() && m_text.back() != '\n')
            out += '\n';
        return;
    case Kind::List:
        // List items are flattened with Line, so a list or object inside a list gets no deeper
        // indentation.
        for (const ZevactlValue& item : m_items)
            out += indent + item.Line() + "\n";
        return;
    case Kind::Object:
        for (const auto& [name, member] : m_members) {
            if (member.IsScalar()) {
                out += indent + name + ": " + member.Line() + "\n";
            } else if (member.m_kind == Kind::Document) {
                member.AppendPlain(out, indent);
            } else if (member.m_kind == Kind::List && member.m_items.empty()) {
                out += indent + name + ": (none)\n";
            } else {
                out += indent + name + ":\n";
                member.AppendPlain(out, indent + "  ");
            }
        }
        return;
    case Kind::Text:
    case Kind::Number:
        out += indent + Line() + "\n";
        return;
    }
}

std::string ZevactlValue::Plain() const {
    std::string out;
    AppendPlain(out, "");
    return out;
}

// No whitespace is emitted. A Document becomes a JSON string like Text, and numbers print in
// decimal through std::to_string.
std::string ZevactlValue::Json() const {
    std::string out;
    switch (m_kind) {
    case Kind::Text:
    case Kind::Document:
        AppendJsonString(out, m_text);
        break;
    case Kind::Number:
        out = std::to_string(m_number);
        break;
    case Kind::List:
        out = "[";
        for (size_t i = 0; i < m_items.size(); ++i)
            out += (i ? "," : "") + m_items[i].Json();
        out += "]";
        break;
    case Kind::Object:
        out = "{";
        for (size_t i = 0; i < m_members.size(); ++i) {
            if (i)
                out += ",";
            AppendJsonString(out, m_members[i].first);
            out += ":" + m_members[i].second.Json();
        }
        out += "}";
        break;
    }
    return out;
}
