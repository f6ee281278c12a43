// The user file as read from disk: every line goes through the decoder, a line
// that decodes must encode back to a line that decodes to the same user, and the
// lookups run over whatever the file holds. Junk must give a failure code,
// never a crash.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Common/ZevaUtil.h"
#include "Platform/Fs.h"
#include "Platform/Text.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaUserManager.h"
#include "support/MachineRoot.h"

namespace {

const std::u16string kInstallDir = u"C:\\zeva";

struct Machine {
    zevatest::MachineRoot root;
    CZevaComManager comManager;
    Machine() {
        const BYTE key[32] = {0x42, 0x17};
        comManager.SetClientKey(key);
        comManager.SetInstallDirPath(kInstallDir);
        plat::fs::CreateDirectories(kInstallDir + u"\\bin\\data");
        _ComManager = &comManager;
        g_ZevaUtil.ReopenLog();
    }
};

bool SameUser(const UserMngInfRec& a, const UserMngInfRec& b) {
    return a.userId == b.userId && a.passwdHash == b.passwdHash && a.winUserName == b.winUserName &&
           a.winUserPasswd == b.winUserPasswd && a.winDomainName == b.winDomainName &&
           a.policyName == b.policyName && a.policyFile == b.policyFile && a.startDate == b.startDate &&
           a.endDate == b.endDate && a.userPolicyFile == b.userPolicyFile && a.sso == b.sso &&
           a.auth == b.auth && a.authMediaType == b.authMediaType && a.authMediaName == b.authMediaName &&
           a.passwdDate == b.passwdDate && a.userComment == b.userComment &&
           a.policyComment == b.policyComment && a.mediaList == b.mediaList;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Machine machine;
    const std::u16string text =
        plat::text::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));

    CZevaUserManager decoder;
    for (const std::u16string& line : g_ZevaUtil.SplitWstr(text, u"\r\n")) {
        UserMngInfRec rec;
        if (decoder.VecToUserInfo(line, rec) != 0)
            continue;
        std::u16string encoded;
        UserMngInfRec again;
        if (decoder.UserInfoToWstr(rec, encoded) == 0 &&
            (decoder.VecToUserInfo(encoded, again) != 0 || !SameUser(rec, again)))
            std::abort(); // a stored user must read back unchanged
    }

    if (g_ZevaUtil.CZESeal(machine.comManager.GetClientKey(), text, kInstallDir + u"\\bin\\data\\userinfo",
                           nullptr) != 0)
        return 0; // texts that do not survive sealing (such as the empty one) never reach the manager
    CZevaUserManager users;
    if (users.LoadUserInfo() != 0)
        std::abort();
    const BYTE mediaId[ZEVA_MEDIAID_SIZE] = {1, 2, 3};
    UserMngInfRec rec;
    users.GetUserInfoFromMedia(mediaId, rec);
    for (int i = 0; i < static_cast<int>(users.GetUserCount()) && i < 8; ++i) {
        std::u16string userId;
        if (users.GetUserInfoFromCount(i, rec) == 0)
            userId = rec.userId;
        else
            userId = text.substr(0, text.find(u','));
        std::vector<std::u16string> names;
        users.GetAuthMediaNameList(userId, names);
        users.IsMediaEntry(userId);
        BYTE id[ZEVA_MEDIAID_SIZE];
        for (const std::u16string& name : names)
            users.GetMediaDetail(userId, name, id);
        int status = 0;
        users.GetRecommendPolicyStatus(userId, status);
    }
    return 0;
}
