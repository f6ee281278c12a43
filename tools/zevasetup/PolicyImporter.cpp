/*
 * Imports a sealed user policy file into the installed agent, with the agent's configuration
 * reachable through _ComManager. Files other than version 1.2.x are refused. Each user then gets
 * its own policy file and a record in the user file, and the profile is written last. Users are
 * handled one by one, so a refused user does not stop the others, but any refusal makes the exit
 * code 1. An existing user file is loaded first, so records of users not named in the import are
 * kept.
 */
#include "PolicyImporter.h"

#include <charconv>
#include <filesystem>

#include "Common/ZevaUtil.h"
#include "Platform/Fs.h"
#include "Platform/Text.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaPolicy.h"
#include "Store/CZevaProfile.h"
#include "Store/CZevaUserManager.h"
#include "Store/CZevaUserPolicy.h"
#include "Store/ZevaDataStore.h"

namespace {

// A decimal text as a number; 0 when it is not one.
int TextToInt(const std::u16string& text) {
    // from_chars leaves value at 0 when the text does not start with a digit or minus sign. For
    // example, 12x gives 12, while +5 and " 5" give 0.
    std::string narrow = plat::text::ToUtf8(text);
    int value = 0;
    std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
    return value;
}

// The data store classes reach the configuration through _ComManager while an
// import runs.
class ComManagerScope {
public:
    // Sets the global for this object's lifetime. Import declares the manager before the scope, so
    // the scope is destroyed first and the global never outlives the manager.
    explicit ComManagerScope(CZevaComManager& manager) { _ComManager = &manager; }
    ~ComManagerScope() { _ComManager = nullptr; }
    ComManagerScope(const ComManagerScope&) = delete;
    ComManagerScope& operator=(const ComManagerScope&) = delete;
};

} // namespace

bool PolicyImporter::Fail(const std::string& message) {
    m_err << "zevasetup: " << message << "\n";
    return false;
}

int PolicyImporter::Import(const std::string& importFile) {
    CZevaComManager comManager;
    ComManagerScope scope(comManager);
    if (!comManager.Init()) {
        Fail("the agent's configuration cannot be read; nothing imported");
        return 1;
    }
    const std::u16string installDir = comManager.GetInstallDirPath();

    std::error_code ec;
    std::u16string path = plat::text::FromUtf8(std::filesystem::absolute(importFile, ec).string());
    CZevaUserPolicy userPolicy;
    DWORD ret = userPolicy.LoadUserPolicyFile(path);
    if (ret != 0) {
        Fail("cannot read the import file " + importFile + " (result " + std::to_string(ret) +
             "; it must be sealed with the ComKey or the built-in key)");
        return 1;
    }
    // substr takes at most four characters, so a short version simply fails the comparison: 1.2.7
    // passes, while 1.20 and 1.3.0 are refused.
    if (userPolicy.GetVersion().substr(0, 4) != u"1.2.") {
        Fail("the import file has version " + plat::text::ToUtf8(userPolicy.GetVersion()) +
             "; only version 1.2.x files are imported");
        return 1;
    }

    CZevaUserManager users;
    // With no user file yet, the manager starts empty and every user is added. A file that exists
    // but does not load stops the import before any policy is written.
    if (plat::fs::FileExists(installDir + ZEVA_USERINFO_FILE) && users.LoadUserInfo() != 0) {
        Fail("the installed user file cannot be read; nothing imported");
        return 1;
    }

    int imported = 0;
    int failed = 0;
    for (const ZevaImportUser& user : userPolicy.GetUsers()) {
        if (ImportUser(user, userPolicy, users, installDir))
            ++imported;
        else
            ++failed;
    }
    // Also covers an import file that lists no users.
    if (imported == 0) {
        Fail("no user of the import file could be imported");
        return 1;
    }

    // The profile is written only after at least one user was imported.
    if ((ret = userPolicy.WriteXmlProfile()) != 0) {
        Fail("cannot write the profile (result " + std::to_string(ret) + ")");
        return 1;
    }
    m_out << "Wrote the profile\n";

    // The built-in administrator's password is the profile's.
    CZevaProfile profile;
    UserMngInfRec admin;
    if (profile.LoadProfileFile(installDir + ZEVA_PROFILE_FILE) != 0) {
        Fail("the profile just written does not read back");
        return 1;
    }
    // The password is set only when zeadmin already exists in the user file; otherwise this step
    // is skipped.
    if (users.GetUserInfo(ZEVA_USER_ZEADMIN, admin) == 0) {
        if (users.AdminPasswordChange(ZEVA_USER_ZEADMIN, profile.GetAdmPwd()) != 0) {
            Fail("cannot set the password of zeadmin");
            return 1;
        }
        m_out << "Set the password of zeadmin from the profile\n";
    }

    m_out << "Imported " << imported << " user(s)";
    if (failed)
        m_out << ", " << failed << " refused";
    m_out << "\n";
    // Partial success still returns 1. Three users with one refused print "Imported 2 user(s), 1
    // refused" and exit with 1, and the two imported users are kept.
    return failed ? 1 : 0;
}

bool PolicyImporter::ImportUser(const ZevaImportUser& user, CZevaUserPolicy& userPolicy,
                                CZevaUserManager& users, const std::u16string& installDir) {
    const std::string name = plat::text::ToUtf8(user.userId);
    // The id becomes a file name, so an empty id, or one with characters Windows forbids in file
    // names, is refused.
    if (user.userId.empty() || user.userId.find_first_of(u"\\/:*?\"<>|") != std::u16string::npos)
        return Fail("user \"" + name + "\" refused: the id cannot name a policy file");

    // The policy file is written beside its target, read back, then moved into place.
    const std::u16string policyFile = user.userId + u".zea";
    const std::u16string policyDir = installDir + ZEVA_POLICY_DIR;
    // Each user reuses this one temporary name in the policy folder; it is moved away before the
    // next user is written.
    const std::u16string temp = policyDir + u"temp";
    DWORD ret = userPolicy.WriteXmlPolicy(user.userId, temp);
    // UM_NOT_FOUND means the user names a policy that the import file does not contain.
    if (ret == UM_NOT_FOUND)
        return Fail("user " + name + " refused: its policy \"" + plat::text::ToUtf8(user.polName) +
                    "\" is not in the import file");
    if (ret != 0)
        return Fail("user " + name + " refused: its policy file cannot be written (result " +
                    std::to_string(ret) + ")");
    CZevaPolicy policy;
    if (policy.LoadPolicyFile(temp) != 0)
        return Fail("user " + name + " refused: its policy file does not read back");
    // Replacing an existing file overwrites the policy of a user imported earlier.
    if (!plat::fs::MoveFileEx(temp, policyDir + policyFile, plat::fs::MOVEFILE_REPLACE_EXISTING))
        return Fail("user " + name + " refused: its policy file cannot be moved into place");

    UserMngInfRec rec;
    rec.userId = user.userId;
    rec.passwdHash = user.pwd;
    rec.policyName = policy.GetPolicyName();
    rec.policyFile = policyFile;
    rec.startDate = policy.GetStartDate();
    rec.endDate = policy.GetEndDate();
    // The same file name serves as both the policy file and the user policy file.
    rec.userPolicyFile = policyFile;
    rec.sso = TextToInt(policy.GetSso());
    rec.auth = TextToInt(policy.GetAuthMedia());
    // A medium's kind alone (below 0x100) goes into bits 16 to 23 of the media
    // flags; a larger value is the whole flags word (automatic network login,
    // key-server confirmation), as the agent's own import reads it.
    const auto mediaType = static_cast<DWORD>(TextToInt(policy.GetAuthMediaType()));
    rec.authMediaType = mediaType <= UM_MEDIAKIND_MASK ? mediaType << UM_MEDIAKIND_SHIFT : mediaType;
    rec.authMediaName = policy.GetAuthMediaName();
    // The password date is the time of the import, in the store's timestamp format.
    rec.passwdDate = g_ZevaUtil.GetTime(ZEVA_TIMESTAMP_FORMAT);
    rec.userComment = user.comment;
    rec.policyComment = policy.GetComment();

    // A user that exists keeps its password digest, its single sign-on account and its media.
    UserMngInfRec existing;
    // GetUserInfo returning 0 means the id is already known, so the record is updated instead of
    // added.
    bool update = users.GetUserInfo(user.userId, existing) == 0;
    ret = update ? users.UpdateUserMngInfRec(rec) : users.AddUserMngInfRec(rec);
    if (ret != 0)
        return Fail("user " + name + " refused: the user file cannot be written (result " +
                    std::to_string(ret) + ")");
    m_out << (update ? "Updated" : "Added") << " user " << name << " (policy "
          << plat::text::ToUtf8(rec.policyName) << ")\n";
    return true;
}
