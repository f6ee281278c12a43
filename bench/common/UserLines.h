// The user lines of the benchmarks' user files, as the agent writes them:
// user ids, media, and one full line per user.
#pragma once

#include <cstring>
#include <string>

#include "Platform/Text.h"
#include "Store/CZevaUserManager.h"
#include "Store/ZevaDataStore.h"

namespace benchusers {

inline std::u16string UserId(int index) {
    return u"user" + plat::text::IntToText(1000000 + index);
}

inline UserMediaInfRec Medium(int user, int entry) {
    UserMediaInfRec medium;
    medium.entryName = entry == 0 ? u"社員証" : u"予備カード" + plat::text::IntToText(entry);
    for (size_t i = 0; i < ZEVA_MEDIAID_SIZE; ++i)
        medium.mediaId[i] = static_cast<BYTE>(i * 37 + entry * 101);
    std::memcpy(medium.mediaId, &user, sizeof user);
    medium.mediaId[4] = static_cast<BYTE>(entry);
    return medium;
}

inline std::u16string Encoded(const std::u16string& text) {
    std::u16string encoded;
    CZevaUserManager::EncodeField(text, encoded);
    return encoded;
}

// One user line as the agent writes it: policy and comments in Japanese, a
// single sign-on account and two registered cards.
inline std::u16string UserLine(const CZevaUserManager& encoder, int index) {
    UserMngInfRec rec;
    rec.userId = UserId(index);
    rec.passwdHash = CZevaUserManager::HashToText(rec.userId);
    rec.winUserName = u"win" + rec.userId;
    rec.winUserPasswd = u"Pw" + plat::text::IntToText(index * 7919);
    rec.winDomainName = u"CORP";
    rec.policyName = u"営業部第二課ポリシー";
    rec.policyFile = rec.userId + u".zea";
    rec.startDate = u"20240401000000";
    rec.endDate = u"20991231235959";
    rec.userPolicyFile = u"import2024.zea";
    rec.sso = 1;
    rec.auth = 2;
    rec.authMediaType = (UM_MEDIAKIND_FELICA << UM_MEDIAKIND_SHIFT) | UM_MEDIATYPE_AUTOLOGIN;
    rec.authMediaName = u"FeliCa";
    rec.passwdDate = u"20240501093012";
    rec.userComment = u"営業部 第二課 主任";
    rec.policyComment = u"営業部の標準ポリシー";
    for (int entry = 0; entry < 2; ++entry) {
        const UserMediaInfRec medium = Medium(index, entry);
        if (!rec.mediaList.empty())
            rec.mediaList += u";";
        rec.mediaList += Encoded(medium.entryName) + u":" +
                         plat::text::FromUtf8(plat::text::Base64Encode(medium.mediaId, ZEVA_MEDIAID_SIZE));
    }
    std::u16string line;
    encoder.UserInfoToWstr(rec, line);
    return line;
}

} // namespace benchusers
