/*
 * Keeps the users of the sealed user-info file as a shared read-only snapshot of lines, one per
 * user, each splitting into UMF_FIELD_COUNT fields. LoadUserInfo takes the snapshot from the
 * process-wide cache or unseals the file. Each change copies the current lines, rewrites one or
 * more of them, and passes the copy to WriteBack, which installs it as the new snapshot, writes
 * the file and drops the cache entry. Free-text fields are stored as Base64 of their ANSI text,
 * and the other fields as they are, only when they hold no comma, CR or LF. The media list joins
 * entries, each an encoded name and a Base64 medium id.
 */
#include "Store/CZevaUserManager.h"

#include <climits>
#include <cstring>

#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "Platform/Text.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaProfile.h"
#include "Store/CZevaUserFileCache.h"
#include "Store/UserLineFormat.h"

namespace {

using userline::EntryId;
using userline::EntryName;
using userline::kFieldSeparator;
using userline::kLineSeparator;
using userline::kMediaNameSeparator;
using userline::kMediaSeparator;
using userline::PieceOf;
using userline::SplitView;

// Longest Base64 text of one field (765 bytes of ANSI text).
constexpr size_t kEncodedFieldMax = 1023;
// Bounds of a period whose start or end date is not set.
constexpr char16_t kPeriodStartOpen[] = u"000000000000";
// GetRecommendPolicyStatus compares these as text; for timestamps of the same length made only of
// digits, they fall at or below and at or above every time.
constexpr char16_t kPeriodEndOpen[] = u"999999999999";

// No separator is added at either end; an empty vector gives an empty string, and {"a","","b"}
// with ',' gives "a,,b".
std::u16string Join(const std::vector<std::u16string>& pieces, char16_t separator) {
    std::u16string text;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i)
            text += separator;
        text += pieces[i];
    }
    return text;
}

// A copy of the lines with one of them replaced.
std::vector<std::u16string> LinesWith(const std::vector<std::u16string>& lines, size_t index,
                                      std::u16string line) {
    // The current snapshot may be shared with the cache, so changes always go to a copy; index
    // must be a valid line.
    std::vector<std::u16string> changed = lines;
    changed[index] = std::move(line);
    return changed;
}

// Fields stored as they are cannot hold the separators of the file.
bool IsStorableAsIs(std::u16string_view text) {
    // Empty text passes.
    return text.find_first_of(u",\r\n") == std::u16string_view::npos;
}

std::u16string Widen(std::string_view ascii) {
    // Widens one char at a time, which is right only for ASCII text such as Base64 output.
    return std::u16string(ascii.begin(), ascii.end());
}

// A whole decimal integer within [min, max].
bool ParseInteger(std::u16string_view text, long long min, long long max, long long& value) {
    // Accepts only an optional '-' followed by digits: no '+', no blanks. For example, "-5" gives
    // -5, while "", "-", "+5" and " 5" fail.
    bool negative = false;
    if (!text.empty() && text.front() == u'-') {
        negative = true;
        text.remove_prefix(1);
    }
    // Eighteen digits can never overflow a long long, so the range check below sees the exact
    // value.
    if (text.empty() || text.size() > 18)
        return false;
    long long magnitude = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9')
            return false;
        magnitude = magnitude * 10 + (c - u'0');
    }
    value = negative ? -magnitude : magnitude;
    // value is written even when it is out of range; callers use it only on true.
    return value >= min && value <= max;
}

// A number typed by an administrator: leading blanks, an optional sign, then
// the digits up to the first other character; 0 when there are none.
int LeadingDecimal(std::u16string_view text) {
    // For example, "  8ab" gives 8, "-3" gives -3, "x" and "" give 0, and "99999999999" gives
    // INT_MAX.
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // The check stops the loop before long long can overflow; "-2147483648" passes INT_MAX at
        // its last digit and returns INT_MIN, which is its exact value.
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

std::string HexText(const BYTE* data, size_t length) {
    // Two lowercase hex digits per byte, used only for tracing.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

// A medium identifier from its stored Base64 text; false unless it is exactly
// the text of 32 bytes.
bool DecodeMediaId(std::u16string_view encoded, BYTE mediaId[ZEVA_MEDIAID_SIZE]) {
    const std::vector<std::uint8_t> bytes = plat::text::Base64Decode(encoded);
    // The round trip refuses any text that does not re-encode to exactly itself, so only one text
    // is accepted per id; mediaId is left untouched on false.
    if (bytes.size() != ZEVA_MEDIAID_SIZE || Widen(plat::text::Base64Encode(bytes)) != encoded)
        return false;
    std::memcpy(mediaId, bytes.data(), ZEVA_MEDIAID_SIZE);
    return true;
}

std::u16string UserInfoPath() {
    // The file name is appended to the install directory path as it stands.
    return _ComManager->GetInstallDirPath() + ZEVA_USERINFO_FILE;
}

bool IsSpecialUser(std::u16string_view userId) {
    // Both names match without regard to case.
    return plat::text::EqualsNoCase(userId, ZEVA_USER_ZEADMIN) ||
           plat::text::EqualsNoCase(userId, ZEVA_USER_ANONYMOUS);
}

} // namespace

// Starting from an empty snapshot means lookups made before any load find no user.
CZevaUserManager::CZevaUserManager(SecurityReportCallback reportCallback)
    : m_users(CZevaUserSnapshot::Empty()), m_reportCallback(reportCallback) {}

// --- Encoding -------------------------------------------------------------------------

bool CZevaUserManager::EncodeField(std::u16string_view text, std::u16string& encoded) {
    // Empty text stays empty and is not encoded; on any failure, encoded is left empty.
    encoded.clear();
    if (text.empty())
        return true;
    std::string ansi;
    if (!plat::text::WideToMultiByte(CP_ACP, text, ansi))
        return false;
    const std::string base64 =
        plat::text::Base64Encode(reinterpret_cast<const std::uint8_t*>(ansi.data()), ansi.size());
    // A field whose encoding is over the limit is refused, not cut short.
    if (base64.size() > kEncodedFieldMax)
        return false;
    encoded = Widen(base64);
    return true;
}

// An empty field decodes to empty text; a stored field that does not re-encode to exactly the same
// Base64 fails.
bool CZevaUserManager::DecodeField(std::u16string_view encoded, std::u16string& text) {
    text.clear();
    if (encoded.empty())
        return true;
    const std::vector<std::uint8_t> bytes = plat::text::Base64Decode(encoded);
    if (Widen(plat::text::Base64Encode(bytes)) != encoded)
        return false;
    return plat::text::MultiByteToWide(
        CP_ACP, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), text);
}

std::u16string CZevaUserManager::HashToText(const std::u16string& password) {
    // An empty result means the hash failed; callers treat it as failure only when the password
    // itself was not empty.
    BYTE digest[ZEVA_HASH_SIZE] = {};
    if (g_ZevaUtil.CZEHash(password, digest) != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "CZEHash() failed ");
        return {};
    }
    return Widen(plat::text::Base64Encode(digest, sizeof digest));
}

// fields holds the pieces even when the count is wrong; a line with one separator more or less
// than expected returns false.
bool CZevaUserManager::SplitLine(std::u16string_view line, std::vector<std::u16string>& fields) {
    fields.clear();
    for (const std::u16string_view piece : SplitView(line, kFieldSeparator))
        fields.emplace_back(piece);
    return fields.size() == UMF_FIELD_COUNT;
}

// Fields are checked in turn: a non-empty user id and a storable media list first, then the plain
// fields, then the encoded ones; the first failure stops the rest.
bool CZevaUserManager::EncodeRecord(const UserMngInfRec& rec, std::vector<std::u16string>& fields) const {
    fields.assign(UMF_FIELD_COUNT, std::u16string());
    const std::pair<int, const std::u16string*> asIs[] = {{UMF_USERID, &rec.userId},
                                                          {UMF_PASSWDHASH, &rec.passwdHash},
                                                          {UMF_WINUSERNAME, &rec.winUserName},
                                                          {UMF_WINUSERPASSWD, &rec.winUserPasswd},
                                                          {UMF_WINDOMAINNAME, &rec.winDomainName},
                                                          {UMF_STARTDATE, &rec.startDate},
                                                          {UMF_ENDDATE, &rec.endDate},
                                                          {UMF_AUTHMEDIANAME, &rec.authMediaName},
                                                          {UMF_PASSWDDATE, &rec.passwdDate}};
    const std::pair<int, const std::u16string*> encoded[] = {{UMF_POLICYNAME, &rec.policyName},
                                                             {UMF_POLICYFILE, &rec.policyFile},
                                                             {UMF_USERPOLICYFILE, &rec.userPolicyFile},
                                                             {UMF_USERCOMMENT, &rec.userComment},
                                                             {UMF_POLICYCOMMENT, &rec.policyComment}};
    bool ok = !rec.userId.empty() && IsStorableAsIs(rec.mediaList);
    for (const auto& [index, value] : asIs) {
        if (!ok)
            break;
        ok = IsStorableAsIs(*value);
        // The value is copied before its check result is read, but a failed check makes the method
        // return false, so fields is discarded.
        fields[index] = *value;
    }
    for (const auto& [index, value] : encoded) {
        if (!ok)
            break;
        ok = EncodeField(*value, fields[index]);
    }
    if (!ok) {
        ZTRACE(ZEVA_LOG_ERROR, "Failed to UserInfoToWstr()");
        return false;
    }
    // Numeric fields are always written as decimal text, so ParseInteger can read them back.
    fields[UMF_SSO] = plat::text::IntToText(rec.sso);
    fields[UMF_AUTH] = plat::text::IntToText(rec.auth);
    fields[UMF_AUTHMEDIATYPE] = plat::text::IntToText(rec.authMediaType);
    fields[UMF_MEDIALIST] = rec.mediaList;
    return true;
}

DWORD CZevaUserManager::UserInfoToWstr(const UserMngInfRec& rec, std::u16string& line) const {
    std::vector<std::u16string> fields;
    if (!EncodeRecord(rec, fields))
        return UM_FAILED;
    line = Join(fields, kFieldSeparator);
    return UM_SUCCESS;
}

DWORD CZevaUserManager::VecToUserInfo(const std::u16string& line, UserMngInfRec& rec) const {
    std::vector<std::u16string> fields;
    UserMngInfRec decoded;
    long long sso = 0, auth = 0, mediaType = 0;
    // Everything is decoded into a local record first, so rec keeps its old value on any failure;
    // the media-type range lets both DWORD values such as "4294967295" and negative text parse.
    bool ok = SplitLine(line, fields) && !fields[UMF_USERID].empty() &&
              DecodeField(fields[UMF_POLICYNAME], decoded.policyName) &&
              DecodeField(fields[UMF_POLICYFILE], decoded.policyFile) &&
              DecodeField(fields[UMF_USERPOLICYFILE], decoded.userPolicyFile) &&
              DecodeField(fields[UMF_USERCOMMENT], decoded.userComment) &&
              DecodeField(fields[UMF_POLICYCOMMENT], decoded.policyComment) &&
              ParseInteger(fields[UMF_SSO], INT_MIN, INT_MAX, sso) &&
              ParseInteger(fields[UMF_AUTH], INT_MIN, INT_MAX, auth) &&
              ParseInteger(fields[UMF_AUTHMEDIATYPE], INT_MIN, UINT_MAX, mediaType);
    if (!ok) {
        ZTRACE(ZEVA_LOG_ERROR, "Failed to VecToUserInfo()");
        return UM_FAILED;
    }
    // The plain fields are moved only after every check has passed.
    decoded.userId = std::move(fields[UMF_USERID]);
    decoded.passwdHash = std::move(fields[UMF_PASSWDHASH]);
    decoded.winUserName = std::move(fields[UMF_WINUSERNAME]);
    decoded.winUserPasswd = std::move(fields[UMF_WINUSERPASSWD]);
    decoded.winDomainName = std::move(fields[UMF_WINDOMAINNAME]);
    decoded.startDate = std::move(fields[UMF_STARTDATE]);
    decoded.endDate = std::move(fields[UMF_ENDDATE]);
    decoded.sso = static_cast<int>(sso);
    decoded.auth = static_cast<int>(auth);
    decoded.authMediaType = static_cast<DWORD>(mediaType);
    decoded.authMediaName = std::move(fields[UMF_AUTHMEDIANAME]);
    decoded.passwdDate = std::move(fields[UMF_PASSWDDATE]);
    decoded.mediaList = std::move(fields[UMF_MEDIALIST]);
    rec = std::move(decoded);
    return UM_SUCCESS;
}

// --- The file ---------------------------------------------------------------------------

DWORD CZevaUserManager::LoadUserInfo() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> LoadUserInfo()");
    // Resetting first means a failed load leaves no users, not the previous ones.
    m_users = CZevaUserSnapshot::Empty();
    if (!_ComManager) {
        ZTRACE(ZEVA_LOG_ERROR, "Failed to g_ZevaUtil.CZEUnseal() RESULT=[%d]", ZEVA_SEAL_FAILED);
        return UM_FAILED;
    }
    const std::u16string path = UserInfoPath();
    const BYTE* key = _ComManager->GetClientKey();
    CZevaUserFileCache& cache = CZevaUserFileCache::Instance();
    // The identity is taken before the file is read: a version written after
    // it then never passes for the one read. A file that does not open, and
    // the empty file, are read as they always were.
    plat::fs::FileIdentity identity;
    // An empty or unreadable file is never cached, so each load of it unseals again.
    const bool identified = plat::fs::GetFileIdentity(path, identity) && identity.size > 0;
    if (identified) {
        // A cache hit shares the kept snapshot, and no unseal happens.
        if (std::shared_ptr<const CZevaUserSnapshot> kept = cache.Find(path, identity, key)) {
            m_users = std::move(kept);
            ZTRACE(ZEVA_LOG_NORMAL, "<<< LoadUserInfo() users=[%d]", static_cast<int>(Lines().size()));
            return UM_SUCCESS;
        }
    }

    std::u16string text;
    const DWORD result = g_ZevaUtil.CZEUnseal(key, path, text);
    if (result != ZEVA_SEAL_OK) {
        ZTRACE(ZEVA_LOG_ERROR, "Failed to g_ZevaUtil.CZEUnseal() RESULT=[%d]", result);
        return UM_FAILED;
    }
    // Blank lines hold no user; an empty file has none.
    std::vector<std::u16string> lines;
    const std::u16string_view view = text;
    size_t start = 0;
    // Each piece ends at a separator match, and start then steps two characters past that match;
    // text with no separator becomes one line, and a trailing separator adds no empty line.
    while (start < view.size()) {
        size_t end = view.find(kLineSeparator, start);
        if (end == std::u16string_view::npos)
            end = view.size();
        if (end > start)
            lines.emplace_back(view.substr(start, end - start));
        start = end + 2;
    }
    m_users = std::make_shared<const CZevaUserSnapshot>(std::move(lines));
    // Only an identified file is kept, paired with the identity taken before the read.
    if (identified)
        cache.Keep(path, identity, key, m_users);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< LoadUserInfo() users=[%d]", static_cast<int>(Lines().size()));
    return UM_SUCCESS;
}

DWORD CZevaUserManager::WriteBack(std::vector<std::u16string> lines) {
    // The new lines become the snapshot before anything is written, so memory holds them even when
    // writing fails.
    m_users = std::make_shared<const CZevaUserSnapshot>(std::move(lines));
    if (!_ComManager)
        return UM_FAILED;
    const std::u16string path = UserInfoPath();
    if (Lines().empty()) {
        // A sealed file always holds some text; no users at all is the empty
        // file, put in place the same way: written aside, then moved over.
        const std::u16string tempPath = path + u".tmp";
        // The empty file goes to a temporary path first, and then replaces the real file by a
        // move.
        if (!plat::fs::WriteFile(tempPath, {}) ||
            !plat::fs::MoveFileEx(tempPath, path, plat::fs::MOVEFILE_REPLACE_EXISTING)) {
            const DWORD error = plat::GetLastError();
            // The failure is passed to the report callback, when one is set, and also traced; then
            // the temporary file is removed.
            const std::u16string record = u"(Location=3, ErrorCode=0, ErrorDetailCode=" +
                                          plat::text::IntToText(error) + u", FileName=" + tempPath + u")";
            if (m_reportCallback)
                m_reportCallback(0, 0, record.c_str());
            ZTRACE(ZEVA_LOG_ERROR, "Failed to write the empty user file %s", record);
            plat::fs::DeleteFile(tempPath);
            return UM_FAILED;
        }
        // The cache may still hold the old lines for this path, so they are dropped.
        CZevaUserFileCache::Instance().Forget(path);
        return UM_SUCCESS;
    }
    // The lines are joined with the line separator and sealed with the client key; the report
    // callback is passed on to the seal.
    const DWORD result = g_ZevaUtil.CZESeal(
        _ComManager->GetClientKey(), g_ZevaUtil.JoinWstr(Lines(), kLineSeparator), path, m_reportCallback);
    if (result != ZEVA_SEAL_OK) {
        ZTRACE(ZEVA_LOG_ERROR, "Failed to g_ZevaUtil.CZESeal() RESULT=[%d]", result);
        return UM_FAILED;
    }
    // The file is another version now. What is kept for the old one goes; the
    // next load reads the new one fresh rather than pairing these lines with
    // an identity taken now, which another writer may already have replaced.
    CZevaUserFileCache::Instance().Forget(path);
    return UM_SUCCESS;
}

// --- Finding users -----------------------------------------------------------------------

BOOL CZevaUserManager::SearchVecUser(std::u16string_view key, int field, size_t& index) const {
    // The two lookups of every authentication go through the snapshot's indexes.
    if (field == UMF_USERID)
        return m_users->FindUserId(key, index);
    if (field == UMF_MEDIALIST)
        return m_users->FindMediaId(key, index);
    // Other fields are scanned in order and compared as stored, without regard to case, so encoded
    // fields compare by their Base64 text. An invalid field number matches no line.
    const std::vector<std::u16string>& lines = Lines();
    for (index = 0; index < lines.size(); ++index) {
        std::u16string_view value;
        if (field < 0 || field >= UMF_FIELD_COUNT || !PieceOf(lines[index], kFieldSeparator, field, value))
            continue;
        if (plat::text::EqualsNoCase(value, key))
            return TRUE;
    }
    return FALSE;
}

DWORD CZevaUserManager::FindUserFields(const std::u16string& userId, size_t& index,
                                       std::vector<std::u16string>& fields) const {
    // A missing user gives UM_NOT_FOUND, while a line of the wrong shape gives UM_FAILED.
    if (!SearchVecUser(userId, UMF_USERID, index)) {
        ZTRACE(ZEVA_LOG_ERROR, "Failed to SearchVecUser() NOT FOUND USERID=[%s]", userId);
        return UM_NOT_FOUND;
    }
    if (!SplitLine(Lines()[index], fields)) {
        ZTRACE(ZEVA_LOG_ERROR, "Failed to VecToUserInfo()");
        return UM_FAILED;
    }
    return UM_SUCCESS;
}

DWORD CZevaUserManager::GetUserInfo(const std::u16string& userId, UserMngInfRec& rec) const {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> GetUserInfo(userId:%s)", userId);
    size_t index = 0;
    if (!SearchVecUser(userId, UMF_USERID, index)) {
        ZTRACE(ZEVA_LOG_ERROR, "Failed to SearchVecUser() NOT FOUND USERID=[%s]", userId);
        return UM_NOT_FOUND;
    }
    // The index comes from the snapshot's lookup and is used on the same snapshot, so it is in
    // range.
    const DWORD result = VecToUserInfo(Lines()[index], rec);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< GetUserInfo() RESULT=[%d]", result);
    return result;
}

DWORD CZevaUserManager::GetUserInfoFromMedia(const BYTE mediaId[ZEVA_MEDIAID_SIZE],
                                             UserMngInfRec& rec) const {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> GetUserInfoFromMedia()");
    static constexpr BYTE kNoMedium[ZEVA_MEDIAID_SIZE] = {};
    if (std::memcmp(mediaId, kNoMedium, ZEVA_MEDIAID_SIZE) == 0) {
        ZTRACE(ZEVA_LOG_ERROR, "Parameter Error mediaInfo nothing");
        return UM_FAILED;
    }
    size_t index = 0;
    // Stored media ids are Base64, so the id is encoded the same way before the lookup.
    if (!SearchVecUser(Widen(plat::text::Base64Encode(mediaId, ZEVA_MEDIAID_SIZE)), UMF_MEDIALIST, index)) {
        ZTRACE(ZEVA_LOG_ERROR, "Failed to SearchVecUser() NOT FOUND MEDIAINFO");
        return UM_NOT_FOUND;
    }
    const DWORD result = VecToUserInfo(Lines()[index], rec);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< GetUserInfoFromMedia() RESULT=[%d]", result);
    return result;
}

DWORD CZevaUserManager::GetUserInfoFromCount(int count, UserMngInfRec& rec) const {
    // count is a 0-based position in file order; with 3 users, 0 to 2 are valid and 3 gives
    // UM_NOT_FOUND.
    if (count < 0 || static_cast<size_t>(count) >= Lines().size()) {
        ZTRACE(ZEVA_LOG_WARNING, "Count Size Over count=[%d]", count);
        return UM_NOT_FOUND;
    }
    return VecToUserInfo(Lines()[static_cast<size_t>(count)], rec);
}

// --- Changing users ----------------------------------------------------------------------

DWORD CZevaUserManager::AddUserMngInfRec(const UserMngInfRec& rec) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> AddUserMngInfRec(userId:%s)", rec.userId);
    size_t index = 0;
    // Adding an existing user id is refused before anything is encoded.
    if (SearchVecUser(rec.userId, UMF_USERID, index)) {
        ZTRACE(ZEVA_LOG_ERROR, "Failed to SearchVecUser() ALREADY EXIST USERID=[%s]", rec.userId);
        return UM_USER_ALREADY_EXIST;
    }
    UserMngInfRec added = rec;
    // A new user always starts with no media, whatever rec holds; media come only through
    // AddAuthMedia.
    added.mediaList.clear();
    std::u16string line;
    if (UserInfoToWstr(added, line) != UM_SUCCESS)
        return UM_FAILED;
    // The new user goes to the end of a copy of the lines, so the current snapshot stays unchanged
    // until WriteBack.
    std::vector<std::u16string> lines = Lines();
    lines.push_back(std::move(line));
    const DWORD result = WriteBack(std::move(lines));
    ZTRACE(ZEVA_LOG_NORMAL, "<<< AddUserMngInfRec() RESULT=[%d]", result);
    return result;
}

DWORD CZevaUserManager::UpdateUserMngInfRec(const UserMngInfRec& rec) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> UpdateUserMngInfRec(userId:%s)", rec.userId);
    size_t index = 0;
    std::vector<std::u16string> fields;
    // The stored line is the base, so every field not copied below keeps its stored value.
    if (const DWORD found = FindUserFields(rec.userId, index, fields); found != UM_SUCCESS)
        return found;
    std::vector<std::u16string> given;
    // All of rec must encode, including fields that are not copied, or nothing changes.
    if (!EncodeRecord(rec, given))
        return UM_FAILED;
    // The fields from UMF_POLICYNAME to UMF_AUTHMEDIANAME, in the enum's order, come from rec.
    for (int field = UMF_POLICYNAME; field <= UMF_AUTHMEDIANAME; ++field)
        fields[field] = std::move(given[field]);
    fields[UMF_USERCOMMENT] = std::move(given[UMF_USERCOMMENT]);
    fields[UMF_POLICYCOMMENT] = std::move(given[UMF_POLICYCOMMENT]);
    const DWORD result = WriteBack(LinesWith(Lines(), index, Join(fields, kFieldSeparator)));
    ZTRACE(ZEVA_LOG_NORMAL, "<<< UpdateUserMngInfRec() RESULT=[%d]", result);
    return result;
}

DWORD CZevaUserManager::UpdateAUUserMngInfRec(const UserMngInfRec& rec, int clearMedia) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> UpdateAUUserMngInfRec(userId:%s, clearMedia:%d)", rec.userId, clearMedia);
    std::vector<std::u16string> given;
    if (!EncodeRecord(rec, given))
        return UM_FAILED;
    // When rec.userId names all users, the two comments are copied as well.
    const bool allUsers = plat::text::EqualsNoCase(rec.userId, ZEVA_USER_ALLUSERS);
    if (allUsers)
        ZTRACE(ZEVA_LOG_NORMAL, "::UpdateAUUserMngInfRec() Allusers Comment Change");

    int matched = 0;
    std::vector<std::u16string> fields;
    std::vector<std::u16string> lines = Lines();
    for (std::u16string& line : lines) {
        std::u16string policyFile;
        // A line of the wrong shape, or with a policy file that does not decode, is left as it is;
        // a matching line is one whose decoded policy file equals rec.policyFile without regard to
        // case.
        if (!SplitLine(line, fields) || !DecodeField(fields[UMF_POLICYFILE], policyFile) ||
            !plat::text::EqualsNoCase(policyFile, rec.policyFile))
            continue;
        for (int field = UMF_POLICYNAME; field <= UMF_AUTHMEDIANAME; ++field)
            fields[field] = given[field];
        if (allUsers) {
            fields[UMF_USERCOMMENT] = given[UMF_USERCOMMENT];
            fields[UMF_POLICYCOMMENT] = given[UMF_POLICYCOMMENT];
        }
        // Any non-zero clearMedia empties the media list of every matched user.
        if (clearMedia)
            fields[UMF_MEDIALIST].clear();
        line = Join(fields, kFieldSeparator);
        ++matched;
    }
    // With no matching line, nothing is written.
    if (matched == 0) {
        ZTRACE(ZEVA_LOG_ERROR, "NOT FOUND ALLUSERS");
        return UM_NOT_FOUND;
    }
    const DWORD result = WriteBack(std::move(lines));
    ZTRACE(ZEVA_LOG_NORMAL, "<<< UpdateAUUserMngInfRec() users=[%d] RESULT=[%d]", matched, result);
    return result;
}

DWORD CZevaUserManager::DelUserMngInfRec(const std::u16string& userId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> DelUserMngInfRec(userId:%s)", userId);
    size_t index = 0;
    if (!SearchVecUser(userId, UMF_USERID, index)) {
        ZTRACE(ZEVA_LOG_ERROR, "NOT FOUND");
        return UM_NOT_FOUND;
    }
    std::vector<std::u16string> lines = Lines();
    // Later users move up by one, so positions used by GetUserInfoFromCount shift.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
    const DWORD result = WriteBack(std::move(lines));
    ZTRACE(ZEVA_LOG_NORMAL, "<<< DelUserMngInfRec() RESULT=[%d]", result);
    return result;
}

DWORD CZevaUserManager::SetSSOUser(const std::u16string& userId, const std::u16string& winUserName,
                                   const std::u16string& winUserPasswd, const std::u16string& winDomainName) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> SetSSOUser(userId:%s, winUserName:%s, winDomainName:%s)", userId,
           winUserName, winDomainName);
    size_t index = 0;
    std::vector<std::u16string> fields;
    if (const DWORD found = FindUserFields(userId, index, fields); found != UM_SUCCESS)
        return found;
    // These are stored as they are, so they must be free of separators; an unknown user still
    // gives UM_NOT_FOUND first.
    if (!IsStorableAsIs(winUserName) || !IsStorableAsIs(winUserPasswd) || !IsStorableAsIs(winDomainName)) {
        ZTRACE(ZEVA_LOG_ERROR, "Failed to UserInfoToWstr()");
        return UM_FAILED;
    }
    fields[UMF_WINUSERNAME] = winUserName;
    fields[UMF_WINUSERPASSWD] = winUserPasswd;
    fields[UMF_WINDOMAINNAME] = winDomainName;
    const DWORD result = WriteBack(LinesWith(Lines(), index, Join(fields, kFieldSeparator)));
    ZTRACE(ZEVA_LOG_NORMAL, "<<< SetSSOUser() RESULT=[%d]", result);
    return result;
}

// --- Media ---------------------------------------------------------------------------------

DWORD CZevaUserManager::AddAuthMedia(const std::u16string& userId, const UserMediaInfRec& media) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> AddAuthMedia(userId:%s, entryName:%s)", userId, media.entryName);
    std::u16string encodedName;
    // A name that cannot be encoded fails before any lookup.
    if (!EncodeField(media.entryName, encodedName)) {
        ZTRACE(ZEVA_LOG_ERROR, "Failed to UserInfoToWstr()");
        return UM_FAILED;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "Encode Data.(before). hex=[%s]", HexText(media.mediaId, ZEVA_MEDIAID_SIZE));
    const std::u16string encodedId = Widen(plat::text::Base64Encode(media.mediaId, ZEVA_MEDIAID_SIZE));
    ZTRACE(ZEVA_LOG_NORMAL, "Encode Data.(after) str=[%s]", encodedId);

    size_t index = 0;
    // The medium id must be unused by every user, not only by this one.
    if (SearchVecUser(encodedId, UMF_MEDIALIST, index)) {
        ZTRACE(ZEVA_LOG_ERROR, "Failed to SearchVecUser() ALREADY EXIST MEDIAINFO");
        return UM_MEDIA_ALREADY_EXIST;
    }
    std::vector<std::u16string> fields;
    if (const DWORD found = FindUserFields(userId, index, fields); found != UM_SUCCESS)
        return found;
    std::u16string& mediaList = fields[UMF_MEDIALIST];
    for (const std::u16string_view entry : SplitView(mediaList, kMediaSeparator)) {
        // Names are compared in their encoded form, so the match is exact; "Key" and "key" can
        // both be added.
        if (!entry.empty() && EntryName(entry) == encodedName) {
            ZTRACE(ZEVA_LOG_ERROR, "DUPLICATE MEDIA NAME[%s]", media.entryName);
            return UM_DUPLICATE_MEDIA_NAME;
        }
    }
    if (!mediaList.empty())
        mediaList += kMediaSeparator;
    // Entry layout: encoded name, name separator, Base64 id.
    mediaList += encodedName + kMediaNameSeparator + encodedId;
    const DWORD result = WriteBack(LinesWith(Lines(), index, Join(fields, kFieldSeparator)));
    ZTRACE(ZEVA_LOG_NORMAL, "<<< AddAuthMedia() RESULT=[%d]", result);
    return result;
}

DWORD CZevaUserManager::DeleteAuthMedia(const std::u16string& userId, const std::u16string& entryName) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> DeleteAuthMedia(userId:%s, entryName:%s)", userId, entryName);
    size_t index = 0;
    std::vector<std::u16string> fields;
    if (const DWORD found = FindUserFields(userId, index, fields); found != UM_SUCCESS)
        return found;
    // A name that cannot be encoded names no stored entry.
    std::u16string encodedName;
    // Every entry whose encoded name matches exactly is removed, along with any empty entries; the
    // line is written back even when nothing was removed.
    const bool encoded = EncodeField(entryName, encodedName);
    std::vector<std::u16string> kept;
    for (const std::u16string_view entry : SplitView(fields[UMF_MEDIALIST], kMediaSeparator)) {
        if (!entry.empty() && !(encoded && EntryName(entry) == encodedName))
            kept.emplace_back(entry);
    }
    fields[UMF_MEDIALIST] = Join(kept, kMediaSeparator);
    const DWORD result = WriteBack(LinesWith(Lines(), index, Join(fields, kFieldSeparator)));
    ZTRACE(ZEVA_LOG_NORMAL, "<<< DeleteAuthMedia() RESULT=[%d]", result);
    return result;
}

DWORD CZevaUserManager::GetAuthMediaNameList(const std::u16string& userId,
                                             std::vector<std::u16string>& names) const {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> GetAuthMediaNameList(userId:%s)", userId);
    size_t index = 0;
    std::vector<std::u16string> fields;
    if (const DWORD found = FindUserFields(userId, index, fields); found != UM_SUCCESS)
        return found;
    // Names are cleared only once the user is found; a decode failure clears them again, so the
    // caller never gets a partial list.
    names.clear();
    if (fields[UMF_MEDIALIST].empty()) {
        ZTRACE(ZEVA_LOG_NORMAL, "::GetAuthMediaNameList() MediaInfo Not Found");
        return UM_SUCCESS;
    }
    for (const std::u16string_view entry : SplitView(fields[UMF_MEDIALIST], kMediaSeparator)) {
        if (entry.empty())
            continue;
        std::u16string name;
        if (!DecodeField(EntryName(entry), name)) {
            ZTRACE(ZEVA_LOG_ERROR, "Failed to VecToUserInfo()");
            names.clear();
            return UM_FAILED;
        }
        names.push_back(std::move(name));
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< GetAuthMediaNameList() count=[%d]", static_cast<int>(names.size()));
    return UM_SUCCESS;
}

bool CZevaUserManager::IsMediaEntry(const std::u16string& userId) const {
    size_t index = 0;
    std::u16string_view mediaList;
    // True only for a known user whose media-list field is non-empty.
    const bool entry = SearchVecUser(userId, UMF_USERID, index) &&
                       PieceOf(Lines()[index], kFieldSeparator, UMF_MEDIALIST, mediaList) &&
                       !mediaList.empty();
    ZTRACE(ZEVA_LOG_NORMAL, entry ? "::IsMediaEntry() true." : "::IsMediaEntry() false.");
    return entry;
}

DWORD CZevaUserManager::GetMediaDetail(const std::u16string& userId, const std::u16string& entryName,
                                       BYTE mediaId[ZEVA_MEDIAID_SIZE]) const {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> GetMediaDetail(userId:%s, entryName:%s)", userId, entryName);
    size_t index = 0;
    std::vector<std::u16string> fields;
    if (const DWORD found = FindUserFields(userId, index, fields); found != UM_SUCCESS)
        return found;
    // The first entry whose decoded name matches, without regard to case, wins; an undecodable
    // name before it fails the call. With no match, the call still returns UM_SUCCESS and mediaId
    // is left untouched.
    for (const std::u16string_view entry : SplitView(fields[UMF_MEDIALIST], kMediaSeparator)) {
        if (entry.empty())
            continue;
        std::u16string name;
        std::u16string_view id;
        if (!DecodeField(EntryName(entry), name)) {
            ZTRACE(ZEVA_LOG_ERROR, "Failed to VecToUserInfo()");
            return UM_FAILED;
        }
        if (!plat::text::EqualsNoCase(name, entryName))
            continue;
        // The id is decoded into a local array, so mediaId is written only after the whole entry
        // has checked out.
        BYTE decoded[ZEVA_MEDIAID_SIZE];
        if (!EntryId(entry, id) || !DecodeMediaId(id, decoded)) {
            ZTRACE(ZEVA_LOG_ERROR, "Failed to VecToUserInfo()");
            return UM_FAILED;
        }
        std::memcpy(mediaId, decoded, ZEVA_MEDIAID_SIZE);
        break;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< GetMediaDetail()");
    return UM_SUCCESS;
}

// --- Passwords -------------------------------------------------------------------------------

DWORD CZevaUserManager::PasswordChange(const std::u16string& userId, const std::u16string& oldPasswd,
                                       const std::u16string& newPasswd, int checkFlag, int& minLength) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> PasswordChange(userId:%s, checkFlag:%d)", userId, checkFlag);
    size_t index = 0;
    std::vector<std::u16string> fields;
    UserMngInfRec rec;
    // Any failure to find or read the user is reported as a failed change, not as UM_NOT_FOUND.
    if (FindUserFields(userId, index, fields) != UM_SUCCESS ||
        VecToUserInfo(Lines()[index], rec) != UM_SUCCESS)
        return UM_PASSWORD_CHANGE_FAILED;

    // The old password is checked only when checkFlag is exactly 1; an empty old password matches
    // only an empty stored hash.
    if (checkFlag == 1) {
        const std::u16string oldHash = oldPasswd.empty() ? std::u16string() : HashToText(oldPasswd);
        if (!oldPasswd.empty() && oldHash.empty()) {
            ZTRACE(ZEVA_LOG_ERROR, "Failed to hash()");
            return UM_PASSWORD_CHANGE_FAILED;
        }
        if (oldHash != rec.passwdHash) {
            ZTRACE(ZEVA_LOG_ERROR, "old password unmatch");
            return UM_PASSWORD_UNMATCH;
        }
    }

    CZevaProfile profile;
    // The profile is read from its file on every call, and the minimum length comes from it.
    if (const DWORD loaded = profile.LoadProfileFile(_ComManager->GetInstallDirPath() + ZEVA_PROFILE_FILE);
        loaded != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadPolicyFile() failed:%d", loaded);
        return UM_PASSWORD_CHANGE_FAILED;
    }
    const int minimum = LeadingDecimal(profile.GetPwdMinLen());
    const int length = static_cast<int>(newPasswd.size());
    // The length counts UTF-16 code units. For example, with pwdminlen "8", a 5-unit password
    // returns UM_PASSWORD_TOO_SHORT and sets minLength to 8; minLength is set on no other path.
    if (length < minimum) {
        minLength = minimum;
        ZTRACE(ZEVA_LOG_ERROR, "password policy error minlength=[%d],length=[%d]", minimum, length);
        return UM_PASSWORD_TOO_SHORT;
    }

    // An empty new password is stored as an empty hash once it has passed the length check.
    const std::u16string newHash = newPasswd.empty() ? std::u16string() : HashToText(newPasswd);
    if (!newPasswd.empty() && newHash.empty()) {
        ZTRACE(ZEVA_LOG_ERROR, "Failed to hash()");
        return UM_PASSWORD_CHANGE_FAILED;
    }
    const std::u16string now = g_ZevaUtil.GetTime(ZEVA_TIMESTAMP_FORMAT);
    if (now.empty()) {
        ZTRACE(ZEVA_LOG_ERROR, "Failed to g_ZevaUtil.GetTime()");
        return UM_PASSWORD_CHANGE_FAILED;
    }
    // Only the hash and the change time are replaced; every other field keeps its stored text.
    fields[UMF_PASSWDHASH] = newHash;
    fields[UMF_PASSWDDATE] = now;
    if (WriteBack(LinesWith(Lines(), index, Join(fields, kFieldSeparator))) != UM_SUCCESS)
        return UM_PASSWORD_CHANGE_FAILED;
    ZTRACE(ZEVA_LOG_NORMAL, "<<< PasswordChange()");
    return UM_SUCCESS;
}

DWORD CZevaUserManager::AdminPasswordChange(const std::u16string& userId, const std::u16string& passwdHash) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> AdminPasswordChange(userId:%s)", userId);
    size_t index = 0;
    std::vector<std::u16string> fields;
    UserMngInfRec rec;
    if (const DWORD found = FindUserFields(userId, index, fields); found != UM_SUCCESS)
        return found;
    // The line must decode as a whole record before it is changed, though only its split fields
    // are written back.
    if (VecToUserInfo(Lines()[index], rec) != UM_SUCCESS)
        return UM_FAILED;
    // The hash is stored exactly as given, so it must be free of separators.
    if (!IsStorableAsIs(passwdHash)) {
        ZTRACE(ZEVA_LOG_ERROR, "Failed to UserInfoToWstr()");
        return UM_FAILED;
    }
    const std::u16string now = g_ZevaUtil.GetTime(ZEVA_TIMESTAMP_FORMAT);
    if (now.empty()) {
        ZTRACE(ZEVA_LOG_ERROR, "Failed to g_ZevaUtil.GetTime()");
        return UM_FAILED;
    }
    fields[UMF_PASSWDHASH] = passwdHash;
    fields[UMF_PASSWDDATE] = now;
    const DWORD result = WriteBack(LinesWith(Lines(), index, Join(fields, kFieldSeparator)));
    ZTRACE(ZEVA_LOG_NORMAL, "<<< AdminPasswordChange() RESULT=[%d]", result);
    return result;
}

// --- Policy period and fingerprint conversion ----------------------------------------------------

DWORD CZevaUserManager::GetRecommendPolicyStatus(const std::u16string& userId, int& status) const {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> GetRecommendPolicyStatus(userId:%s)", userId);
    // 1 means inside the period and 0 outside; on every error path, status stays 1.
    status = 1;
    const std::u16string now = g_ZevaUtil.GetTime(ZEVA_TIMESTAMP_FORMAT);
    if (now.empty()) {
        ZTRACE(ZEVA_LOG_ERROR, "Failed to g_ZevaUtil.GetTime()");
        return UM_FAILED;
    }
    size_t index = 0;
    std::vector<std::u16string> fields;
    if (const DWORD found = FindUserFields(userId, index, fields); found != UM_SUCCESS)
        return found;
    const std::u16string start = fields[UMF_STARTDATE].empty() ? kPeriodStartOpen : fields[UMF_STARTDATE];
    const std::u16string end = fields[UMF_ENDDATE].empty() ? kPeriodEndOpen : fields[UMF_ENDDATE];
    // Both bounds are inclusive: now equal to the start or to the end counts as inside. The
    // comparison is on text, so it follows the timestamp format.
    if (now < start || end < now)
        status = 0;
    ZTRACE(ZEVA_LOG_NORMAL, "<<< GetRecommendPolicyStatus() status=[%d]", status);
    return UM_SUCCESS;
}

bool CZevaUserManager::ConvertToFingerAuth() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ConvertToFingerAuth()");
    int changed = 0;
    std::vector<std::u16string> fields;
    std::vector<std::u16string> lines = Lines();
    for (std::u16string& line : lines) {
        long long mediaType = 0;
        // Lines of the wrong shape, the two special users, unreadable media types and users
        // already on a fingerprint kind are skipped.
        if (!SplitLine(line, fields) || IsSpecialUser(fields[UMF_USERID]) ||
            !ParseInteger(fields[UMF_AUTHMEDIATYPE], INT_MIN, UINT_MAX, mediaType) ||
            MediaKindOf(static_cast<DWORD>(mediaType)) == UM_MEDIAKIND_FINGER)
            continue;
        // A converted user always gets media-only authentication with the all-fingers type and the
        // name of the fingerprint kind.
        fields[UMF_AUTH] = plat::text::IntToText(UM_MEDIA_ONLY);
        fields[UMF_AUTHMEDIATYPE] = plat::text::IntToText(UM_MEDIATYPE_FINGER_ALL);
        fields[UMF_AUTHMEDIANAME] = MediaTypeNames[UM_MEDIAKIND_FINGER];
        line = Join(fields, kFieldSeparator);
        ++changed;
    }
    // When no user changed, nothing is written and the call still succeeds.
    if (changed == 0) {
        ZTRACE(ZEVA_LOG_NORMAL, "no update userinfo.");
        return true;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "update userinfo.");
    const bool written = WriteBack(std::move(lines)) == UM_SUCCESS;
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ConvertToFingerAuth() users=[%d]", changed);
    return written;
}
