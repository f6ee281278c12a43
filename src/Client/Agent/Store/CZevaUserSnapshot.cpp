/*
 * Holds the unchanging lines of one user file version and answers lookups through two hash indexes
 * that are built only when first needed. Each Find method runs its std::call_once before reading,
 * so the matching Build runs exactly once even when several threads look up at the same time.
 * Every later lookup then reads the finished map without a lock.
 */
#include "Store/CZevaUserSnapshot.h"

#include "Platform/Text.h"
#include "Store/CZevaUserManager.h"
#include "Store/UserLineFormat.h"

CZevaUserSnapshot::CZevaUserSnapshot(std::vector<std::u16string> lines) : m_lines(std::move(lines)) {}

std::shared_ptr<const CZevaUserSnapshot> CZevaUserSnapshot::Empty() {
    // A function-local static is initialised once, even when called from several threads, so every
    // caller receives the same shared pointer.
    static const std::shared_ptr<const CZevaUserSnapshot> empty =
        std::make_shared<const CZevaUserSnapshot>(std::vector<std::u16string>());
    return empty;
}

// The user id is the text before the first ',' of every line, whatever else
// the line holds. Folding each code unit to lower case is the comparison
// plat::text::EqualsNoCase makes, so equal folded texts are exactly the ids it
// calls equal.
void CZevaUserSnapshot::BuildUserIdIndex() const {
    // One slot per line is the most the index can need, since each line adds at most one key.
    m_userIdIndex.reserve(m_lines.size());
    for (size_t index = 0; index < m_lines.size(); ++index) {
        std::u16string_view userId;
        if (userline::PieceOf(m_lines[index], userline::kFieldSeparator, UMF_USERID, userId))
            m_userIdIndex.try_emplace(plat::text::ToLower(userId), index);
    }
}

void CZevaUserSnapshot::BuildMediaIdIndex() const {
    for (size_t index = 0; index < m_lines.size(); ++index) {
        std::u16string_view mediaList;
        // A line with too few fields to reach the media list adds nothing to the index.
        if (!userline::PieceOf(m_lines[index], userline::kFieldSeparator, UMF_MEDIALIST, mediaList))
            continue;
        for (const std::u16string_view entry : userline::SplitView(mediaList, userline::kMediaSeparator)) {
            std::u16string_view id;
            // An entry without ':' has no identifier and is skipped. The stored key is a view into
            // m_lines, which stays valid because the lines are const and live as long as the
            // snapshot.
            if (userline::EntryId(entry, id))
                m_mediaIdIndex.try_emplace(id, index);
        }
    }
}

BOOL CZevaUserSnapshot::FindUserId(std::u16string_view userId, size_t& index) const {
    std::call_once(m_userIdIndexBuilt, [this] { BuildUserIdIndex(); });
    // The key is folded the same way as the index keys, so "BOB" finds the line indexed under
    // "bob".
    const auto found = m_userIdIndex.find(plat::text::ToLower(userId));
    // With three lines and no match, index is set to 3.
    index = found == m_userIdIndex.end() ? m_lines.size() : found->second;
    return found != m_userIdIndex.end();
}

BOOL CZevaUserSnapshot::FindMediaId(std::u16string_view mediaId, size_t& index) const {
    std::call_once(m_mediaIdIndexBuilt, [this] { BuildMediaIdIndex(); });
    // Medium identifiers are compared exactly, with no case folding.
    const auto found = m_mediaIdIndex.find(mediaId);
    index = found == m_mediaIdIndex.end() ? m_lines.size() : found->second;
    return found != m_mediaIdIndex.end();
}
