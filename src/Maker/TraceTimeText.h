// The time in front of a trace line: the machine's local time (its clock offset
// included) as "YYYY-MM-DD HH:MM:SS.mmm".
#pragma once

#include <string_view>

namespace zemaker {

class TraceTimeText {
public:
    // The time now as text, valid until this thread's next call. Each thread keeps
    // the text of its last call: within the same millisecond it is returned as it
    // is, within the same second only the milliseconds are written again.
    static std::string_view Now();
};

} // namespace zemaker
