// The buffers one trace line is built in, kept per thread so that a line costs
// no allocation: the text, and the UTF-8 forms of its wide arguments.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zeva_detail {

class TraceScratch {
public:
    // The calling thread's scratch for the duration of one line, emptied. A line
    // begun while the thread's scratch is in use, or after it is gone at the
    // thread's end, gets a scratch of its own.
    class Lease {
    public:
        Lease();
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        TraceScratch& Get() { return *m_scratch; }

    private:
        TraceScratch* m_scratch;
        std::unique_ptr<TraceScratch> m_own;
    };

    // The line's text.
    fmt::memory_buffer text;

    // The UTF-8 form of a wide argument, valid until the scratch is emptied.
    std::string_view Utf8Of(std::u16string_view wide);

private:
    void Empty();
    // Gives back memory that one very long line made the buffers take.
    void Trim();

    std::deque<std::string> m_arguments; // a deque keeps the earlier ones in place as it grows
    std::size_t m_argumentsUsed = 0;
};

} // namespace zeva_detail
