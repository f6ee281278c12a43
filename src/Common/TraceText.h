// The byte work of a trace line's text: wide arguments into UTF-8, and the
// text brought to what it becomes on its way through UTF-16.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zeva_detail {

// Appends the UTF-8 form of text; an unpaired surrogate becomes U+FFFD.
void AppendUtf8(std::u16string_view text, std::string& out);

// A trace text is "file,line," then the message, in UTF-8. Its line carries
// what the text becomes when it is read as UTF-16: every ill-formed sequence
// becomes U+FFFD, the message is cut to at most maxMessageUnits UTF-16 code
// units (a surrogate pair stays whole or goes whole), and the text ends before
// its first zero. Returns the length of the settled text, which is at most the
// given length unless an ill-formed sequence was replaced: then text is
// rewritten.
std::size_t SettleTraceText(fmt::memory_buffer& text, std::size_t messageStart, std::size_t maxMessageUnits);

} // namespace zeva_detail
