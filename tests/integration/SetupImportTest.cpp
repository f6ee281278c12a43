// zevasetup's import of a user policy file into an installed agent: the file is
// sealed with the machine's communication key, split into the profile and one
// policy file per user, and the users land in the user file.
#include <gtest/gtest.h>

#include <string>

#include "Common/ZevaUtil.h"
#include "Platform/Fs.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaUserManager.h"
#include "Store/ZevaDataStore.h"
#include "support/MachineRoot.h"

namespace {

using zevatest::ProgramResult;
using zevatest::RunProgram;

constexpr char16_t kInstallDir[] = u"C:\\Program Files\\VRO\\ZEZODIVIZ\\Client";

std::string ImportXml(const std::string& version, const std::string& users) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<quillmar_c ver=\"" +
           version +
           "\" date=\"20240401\" type=\"userpolicy\">"
           "<profile><admpwd>AdminDigest</admpwd><useallusers>1</useallusers><pwdminlen>6</pwdminlen>"
           "<pwdlockcnt>5</pwdlockcnt><pwdperiod>0</pwdperiod></profile>"
           "<policies>"
           "<policy name=\"標準\"><startdate>20240401000000</startdate><enddate>20991231235959</enddate>"
           "<comment>標準ポリシー</comment><sso>1</sso><authmedia type=\"2\" name=\"USB\">2</authmedia>"
           "<policydetail><products/></policydetail></policy>"
           "</policies><users>" +
           users + "</users></quillmar_c>";
}

class SetupImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ProgramResult result = RunProgram("zevasetup", {"install", "--root", root.Path()});
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    }
    void TearDown() override { _ComManager = nullptr; }

    // Seals the import text with the machine's key and imports it.
    ProgramResult Import(const std::string& xml) {
        zevatest::WriteTextFile(root.File("import.xml"), xml);
        ProgramResult sealed = RunProgram(
            "zevasetup", {"seal-import", "--in", root.File("import.xml"), "--out", root.File("import.zea")});
        EXPECT_EQ(sealed.exitCode, 0) << sealed.err;
        return RunProgram("zevasetup", {"import", root.File("import.zea")});
    }

    // The user file as the agent reads it.
    bool LoadUsers(CZevaUserManager& users) {
        _ComManager = &manager;
        return manager.Init() && users.LoadUserInfo() == 0;
    }

    zevatest::MachineRoot root;
    CZevaComManager manager;
};

TEST_F(SetupImportTest, UsersPoliciesAndProfileAreImported) {
    ProgramResult result =
        Import(ImportXml("1.2.0", "<user userid=\"Taro\" polname=\"標準\"><pwd>TaroDigest</pwd>"
                                  "<comment>営業</comment></user>"
                                  "<user userid=\"zeadmin\" polname=\"標準\"><pwd>x</pwd>"
                                  "<comment></comment></user>"));
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_TRUE(plat::fs::FileExists(std::u16string(kInstallDir) + u"\\bin\\data\\profile.zea"));
    EXPECT_TRUE(plat::fs::FileExists(std::u16string(kInstallDir) + u"\\bin\\data\\policy\\Taro.zea"));

    CZevaUserManager users;
    ASSERT_TRUE(LoadUsers(users));
    UserMngInfRec taro;
    ASSERT_EQ(users.GetUserInfo(u"taro", taro), 0u);
    EXPECT_EQ(taro.passwdHash, u"TaroDigest");
    EXPECT_EQ(taro.policyName, u"標準");
    EXPECT_EQ(taro.policyFile, u"Taro.zea");
    EXPECT_EQ(taro.startDate, u"20240401000000");
    EXPECT_EQ(taro.endDate, u"20991231235959");
    EXPECT_EQ(taro.sso, 1);
    EXPECT_EQ(taro.auth, 2);
    EXPECT_EQ(MediaKindOf(taro.authMediaType), UM_MEDIAKIND_USB);
    EXPECT_EQ(taro.authMediaName, u"USB");
    EXPECT_EQ(taro.userComment, u"営業");
    EXPECT_EQ(taro.policyComment, u"標準ポリシー");
    // The built-in administrator takes the profile's password.
    UserMngInfRec admin;
    ASSERT_EQ(users.GetUserInfo(u"zeadmin", admin), 0u);
    EXPECT_EQ(admin.passwdHash, u"AdminDigest");

    // A second import updates the user and keeps the stored password digest.
    result = Import(ImportXml("1.2.1", "<user userid=\"TARO\" polname=\"標準\"><pwd>NewDigest</pwd>"
                                       "<comment>企画</comment></user>"));
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    CZevaUserManager reread;
    ASSERT_TRUE(LoadUsers(reread));
    ASSERT_EQ(reread.GetUserInfo(u"Taro", taro), 0u);
    EXPECT_EQ(taro.passwdHash, u"TaroDigest");
    EXPECT_EQ(taro.userComment, u"企画");
}

TEST_F(SetupImportTest, RefusedImportsSayWhy) {
    // Another version of the file format: nothing is written.
    ProgramResult result =
        Import(ImportXml("1.3.0", "<user userid=\"Taro\" polname=\"標準\"><pwd>d</pwd><comment/></user>"));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("only version 1.2.x"), std::string::npos) << result.err;
    EXPECT_FALSE(plat::fs::FileExists(std::u16string(kInstallDir) + u"\\bin\\data\\profile.zea"));

    // A user whose policy the file lacks is refused; the others are imported.
    result =
        Import(ImportXml("1.2.0", "<user userid=\"orphan\" polname=\"none\"><pwd>d</pwd><comment/></user>"
                                  "<user userid=\"hanako\" polname=\"標準\"><pwd></pwd><comment/></user>"));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("user orphan refused"), std::string::npos) << result.err;
    CZevaUserManager users;
    ASSERT_TRUE(LoadUsers(users));
    UserMngInfRec rec;
    EXPECT_EQ(users.GetUserInfo(u"hanako", rec), 0u);
    EXPECT_EQ(users.GetUserInfo(u"orphan", rec), UM_NOT_FOUND);

    // A file that is not sealed with a key of this machine does not open.
    zevatest::WriteTextFile(root.File("plain.zea"), ImportXml("1.2.0", ""));
    result = RunProgram("zevasetup", {"import", root.File("plain.zea")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("cannot read the import file"), std::string::npos) << result.err;
}

} // namespace
