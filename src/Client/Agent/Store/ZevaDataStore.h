// Names, result codes and fixed values of the agent's data store: the sealed
// user file, the policy files and the profile.
#pragma once

#include <array>

#include "Platform/Types.h"

// Files under the install folder.
inline constexpr char16_t ZEVA_USERINFO_FILE[] = u"\\bin\\data\\userinfo";
inline constexpr char16_t ZEVA_PROFILE_FILE[] = u"\\bin\\data\\profile.zea";
inline constexpr char16_t ZEVA_POLICY_DIR[] = u"\\bin\\data\\policy\\";

// Result codes of the data store.
constexpr DWORD UM_SUCCESS = 0;
constexpr DWORD UM_FAILED = 1;
constexpr DWORD UM_NOT_FOUND = 2;
constexpr DWORD UM_NOT_READY = 3;
constexpr DWORD UM_USER_ALREADY_EXIST = 5;
constexpr DWORD UM_DUPLICATE_MEDIA_NAME = 7;
constexpr DWORD UM_MEDIA_ALREADY_EXIST = 8;
// PasswordChange: the old password does not match, the new one is too short,
// anything else went wrong.
constexpr DWORD UM_PASSWORD_UNMATCH = 1;
constexpr DWORD UM_PASSWORD_TOO_SHORT = 8;
constexpr DWORD UM_PASSWORD_CHANGE_FAILED = 9;

// Special users.
inline constexpr char16_t ZEVA_USER_ALLUSERS[] = u"allusers";
inline constexpr char16_t ZEVA_USER_ANONYMOUS[] = u"anonymous";
inline constexpr char16_t ZEVA_USER_ZEADMIN[] = u"zeadmin";

// Authentication modes (field auth of a user): 0 media not used, 1 and 4 media
// only, 2 and 5 password and media, anything else password only.
constexpr int UM_MEDIA_NOUSE = 0;
constexpr int UM_MEDIA_ONLY = 1;
constexpr int UM_MEDIA_PASSANDMEDIA = 2;
constexpr bool IsMediaOnlyAuth(int auth) {
    return auth == 1 || auth == 4;
}
constexpr bool IsPassAndMediaAuth(int auth) {
    return auth == 2 || auth == 5;
}

// Media flags (field authMediaType of a user): the media kind in bits 16 to 23.
constexpr DWORD UM_MEDIAKIND_SHIFT = 16;
constexpr DWORD UM_MEDIAKIND_MASK = 0xFF;
constexpr DWORD UM_MEDIAKIND_FELICA = 1;
constexpr DWORD UM_MEDIAKIND_USB = 2;
constexpr DWORD UM_MEDIAKIND_FINGER = 3;
constexpr DWORD UM_MEDIATYPE_AUTOLOGIN = 0x4000000;
constexpr DWORD UM_MEDIATYPE_KEYSERVER = 0x8000000;
// Fingerprint kind with every low flag set, as the fingerprint conversion stores it.
constexpr DWORD UM_MEDIATYPE_FINGER_ALL = 0x3FFFF;
constexpr DWORD MediaKindOf(DWORD authMediaType) {
    return (authMediaType >> UM_MEDIAKIND_SHIFT) & UM_MEDIAKIND_MASK;
}

// Display names of the media kinds, by kind number.
inline constexpr std::array<const char16_t*, 4> MediaTypeNames = {u"", u"FeliCa", u"USB", u"指紋"};
static_assert(MediaTypeNames.size() == UM_MEDIAKIND_FINGER + 1);
// The display name of a user's media kind; empty for a kind without one.
inline const char16_t* MediaKindName(DWORD authMediaType) {
    const DWORD kind = MediaKindOf(authMediaType);
    return kind < MediaTypeNames.size() ? MediaTypeNames[kind] : u"";
}
inline constexpr char16_t ZEVA_MEDIANAME_NETWORK[] = u"ネットワーク認証";
inline constexpr char16_t ZEVA_MEDIANAME_PASSWORD[] = u"パスワード";

// A medium's identifier.
constexpr DWORD ZEVA_MEDIAID_SIZE = 32;

// Time stamps of the user file (UTC, 14 digits).
inline constexpr char ZEVA_TIMESTAMP_FORMAT[] = "%Y%m%d%H%M%S";

// The machine-wide mutex that serialises reading user policy import files.
inline constexpr char16_t MUTEX_NAME_ZEVMEDIAID[] =
    u"Global\\MUTEX_ZEVMEDIAID_{D57C62AB43124d3cA946D9C7E293A7E7";
// How long a read of an import file waits for that mutex before it reads
// without it (scaled by the machine's time scale).
inline constexpr DWORD kImportMutexWaitMs = 30000;
