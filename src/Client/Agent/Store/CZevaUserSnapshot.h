// The lines of one version of the user file, never changed once made, so that
// any number of managers and threads may share them. The lookups by user id
// and by medium id go through indexes built on the first lookup of each kind;
// they answer exactly as a scan from the first line would: the first line whose
// user id equals the key without regard to case (as plat::text::EqualsNoCase
// compares), the first line with a media entry whose identifier equals the key
// exactly.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Types.h"

class CZevaUserSnapshot {
public:
    explicit CZevaUserSnapshot(std::vector<std::u16string> lines);
    CZevaUserSnapshot(const CZevaUserSnapshot&) = delete;
    CZevaUserSnapshot& operator=(const CZevaUserSnapshot&) = delete;

    // The one snapshot without lines.
    static std::shared_ptr<const CZevaUserSnapshot> Empty();

    const std::vector<std::u16string>& Lines() const { return m_lines; }

    // index is the line found, or the number of lines when none matched.
    BOOL FindUserId(std::u16string_view userId, size_t& index) const;
    BOOL FindMediaId(std::u16string_view mediaId, size_t& index) const;

private:
    void BuildUserIdIndex() const;
    void BuildMediaIdIndex() const;

    const std::vector<std::u16string> m_lines;
    mutable std::once_flag m_userIdIndexBuilt;
    mutable std::once_flag m_mediaIdIndexBuilt;
    // Folded user id -> first line with it.
    mutable std::unordered_map<std::u16string, size_t> m_userIdIndex;
    // Medium identifier (a view into m_lines) -> first line with it.
    mutable std::unordered_map<std::u16string_view, size_t> m_mediaIdIndex;
};
