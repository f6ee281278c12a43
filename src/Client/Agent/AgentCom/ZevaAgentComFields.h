// Text fields of the interface records: fixed arrays of UTF-16 units holding a
// zero-terminated text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "Interface/ZevaRecords.h"
#include "Platform/Types.h"

// The automatic-login mark, the last byte of the login record's device name.
constexpr std::size_t NETWORKUSE_MARK_INDEX = sizeof(ZEVALOGININFO::deviceName) - 1;

// The text of a field, up to its terminating zero (or the whole field when it has none).
template <std::size_t N> std::u16string RecordText(const WCHAR (&field)[N]) {
    return std::u16string(field, std::find(field, field + N, u'\0'));
}

// Stores a text in a field, cut to leave room for the terminating zero; the
// rest of the field is zeroed.
template <std::size_t N> void SetRecordText(WCHAR (&field)[N], std::u16string_view text) {
    const std::size_t units = std::min(text.size(), N - 1);
    std::fill(std::copy_n(text.begin(), units, field), field + N, u'\0');
}
