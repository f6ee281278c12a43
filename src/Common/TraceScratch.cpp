#include "TraceScratch.h"

#include "TraceText.h"

namespace zeva_detail {

namespace {

// Buffers larger than this after a line are given back.
constexpr std::size_t kKeptBytes = 64 * 1024;

struct ThreadScratch {
    ~ThreadScratch();
    TraceScratch scratch;
    bool inUse = false;
};

// Set when the thread's scratch is destroyed; trivially destructible, so it is
// still there for a line written by a later destructor of the ending thread.
thread_local bool t_scratchGone = false;
thread_local ThreadScratch t_scratch;

ThreadScratch::~ThreadScratch() {
    t_scratchGone = true;
}

} // namespace

TraceScratch::Lease::Lease() {
    if (!t_scratchGone && !t_scratch.inUse) {
        t_scratch.inUse = true;
        m_scratch = &t_scratch.scratch;
    } else {
        m_own = std::make_unique<TraceScratch>();
        m_scratch = m_own.get();
    }
    m_scratch->Empty();
}

TraceScratch::Lease::~Lease() {
    if (!m_own) {
        m_scratch->Trim();
        t_scratch.inUse = false;
    }
}

std::string_view TraceScratch::Utf8Of(std::u16string_view wide) {
    if (m_argumentsUsed == m_arguments.size())
        m_arguments.emplace_back();
    std::string& utf8 = m_arguments[m_argumentsUsed++];
    utf8.clear();
    AppendUtf8(wide, utf8);
    return utf8;
}

void TraceScratch::Empty() {
    text.clear();
    m_argumentsUsed = 0;
}

void TraceScratch::Trim() {
    if (text.capacity() > kKeptBytes)
        text = fmt::memory_buffer();
    for (std::string& argument : m_arguments) {
        if (argument.capacity() > kKeptBytes)
            std::string().swap(argument);
    }
}

} // namespace zeva_detail
