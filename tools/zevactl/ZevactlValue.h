// What zevactl prints: a small tree of texts, numbers, lists and objects whose
// members keep their order, written as plain text for a person or as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class ZevactlValue {
public:
    static ZevactlValue Text(std::string text);
    static ZevactlValue Number(std::int64_t number);
    // A document (a profile, a policy): plain text prints it as it is.
    static ZevactlValue Document(std::string text);
    static ZevactlValue List();
    static ZevactlValue Object();

    // Appends a member to an object; returns the object.
    ZevactlValue& Add(std::string name, ZevactlValue value);
    // Appends an item to a list; returns the list.
    ZevactlValue& Append(ZevactlValue item);

    // Plain text, ending with a newline. An object gives one "name: value" line
    // per member, a list one line per item; an object inside a list is written
    // on its item's line.
    std::string Plain() const;
    // One line of JSON, without a newline.
    std::string Json() const;
    // The value on one line, without a newline (an object as "name: value, name: value").
    std::string Line() const;

private:
    enum class Kind { Text, Number, Document, List, Object };
    explicit ZevactlValue(Kind kind) : m_kind(kind) {}

    void AppendPlain(std::string& out, const std::string& indent) const;
    bool IsScalar() const { return m_kind == Kind::Text || m_kind == Kind::Number; }

    Kind m_kind;
    std::string m_text;
    std::int64_t m_number = 0;
    std::vector<std::pair<std::string, ZevactlValue>> m_members; // objects
    std::vector<ZevactlValue> m_items;                           // lists
};
