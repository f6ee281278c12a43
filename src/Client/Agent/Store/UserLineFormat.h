// The layout of one line of the user file, shared by the code that reads and
// changes lines and the indexes that find them: fields separated by ',', the
// media list of "name:id" entries separated by ';'.
#pragma once

#include <string_view>
#include <vector>

namespace userline {

inline constexpr char16_t kLineSeparator[] = u"\r\n";
inline constexpr char16_t kFieldSeparator = u',';
inline constexpr char16_t kMediaSeparator = u';';
inline constexpr char16_t kMediaNameSeparator = u':';

// Piece number index of the text split at the separator; false when the text
// has fewer pieces.
inline bool PieceOf(std::u16string_view text, char16_t separator, int index, std::u16string_view& piece) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        const size_t next = text.find(separator, start);
        if (next == std::u16string_view::npos)
            return false;
        start = next + 1;
    }
    const size_t end = text.find(separator, start);
    piece = text.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
    return true;
}

inline std::vector<std::u16string_view> SplitView(std::u16string_view text, char16_t separator) {
    std::vector<std::u16string_view> pieces;
    size_t start = 0;
    for (size_t next; (next = text.find(separator, start)) != std::u16string_view::npos; start = next + 1)
        pieces.push_back(text.substr(start, next - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

// A media list entry: the encoded name before the first ':', the encoded
// identifier after it.
inline std::u16string_view EntryName(std::u16string_view entry) {
    return entry.substr(0, entry.find(kMediaNameSeparator));
}
inline bool EntryId(std::u16string_view entry, std::u16string_view& id) {
    return PieceOf(entry, kMediaNameSeparator, 1, id);
}

} // namespace userline
