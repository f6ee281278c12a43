// Copying text into the tile's fixed-size UTF-16 buffers: at most the buffer
// less its terminator, always terminated.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "Platform/Types.h"

template <std::size_t N> void CopyText(WCHAR (&target)[N], std::u16string_view text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::char_traits<WCHAR>::copy(target, text.data(), n);
    target[n] = 0;
}

inline void CopyText(WCHAR* target, std::size_t capacity, LPCWSTR text) {
    const std::size_t n = text ? std::min(std::char_traits<WCHAR>::length(text), capacity - 1) : 0;
    if (n != 0)
        std::char_traits<WCHAR>::copy(target, text, n);
    target[n] = 0;
}
