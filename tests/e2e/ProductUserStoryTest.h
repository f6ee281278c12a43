// A booted machine with the agent, the installed provider and product users of
// passwords, for the logon stories the logon screen plays.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Lsa.h"
#include "Platform/Registry.h"
#include "Platform/Sessions.h"
#include "Platform/Text.h"
#include "Store/CZevaUserManager.h"
#include "support/StoryBound.h"
#include "integration/AgentInterfaceFixture.h"
#include "support/MachineRoot.h"

namespace agentit {

// A machine with product users of passwords: Taro (password "taro-pw") signs on
// to Windows as hanako, Jiro's password is "jiro-pw", the administrator
// zeadmin's (the profile's) "admin-pw"; three failures are allowed before a
// lock-out.
class ProductUserStoryTest : public AgentMachineTest {
protected:
    // The lambda given to Boot writes the import XML built from m_passwordDays, seals it into
    // import.zea with zevasetup seal-import, imports that file, and sets Install to 0 under the
    // common key.
    void SetUp() override {
        Boot({}, {}, [this] {
            zevatest::WriteTextFile(root.File("import.xml"), ImportXml(m_passwordDays));
            auto sealed = zevatest::RunProgram("zevasetup", {"seal-import", "--in", root.File("import.xml"),
                                                             "--out", root.File("import.zea")});
            ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
            auto imported = zevatest::RunProgram("zevasetup", {"import", root.File("import.zea")});
            ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
            plat::reg::Key common;
            ASSERT_EQ(common.Create(plat::reg::Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ"), ERROR_SUCCESS);
            ASSERT_EQ(common.SetDword(u"Install", 0), ERROR_SUCCESS);
        });
        // An ASSERT inside the lambda returns only from the lambda, not from SetUp, so this check
        // stops SetUp before the Windows account is added after a failed boot.
        ASSERT_FALSE(HasFatalFailure());
        // m_passwordDays and m_windowsPasswordExpired are read during SetUp, so a derived fixture
        // must set them before SetUp runs, for example in its constructor; hanako gets --expired
        // only when the flag is set.
        AddWindowsAccount("hanako", "Spring-2026",
                          m_windowsPasswordExpired ? std::vector<std::string>{"--expired"} : std::vector<std::string>{});
        std::u16string computer;
        ASSERT_TRUE(plat::lsa::GetComputerName(computer));
        // The Windows password reaches zevactl through a file rather than its arguments; the link
        // names this computer as hanako's domain, and hanako already exists because
        // AddWindowsAccount ran first.
        zevatest::WriteTextFile(root.File("win"), "Spring-2026\n");
        auto sso = zevatest::RunProgram("zevactl", {"user", "sso", "Taro", "--win-user", "hanako", "--win-domain",
                                                    plat::text::ToUtf8(computer), "--password-file",
                                                    root.File("win")});
        ASSERT_EQ(sso.exitCode, 0) << sso.out << sso.err;
    }

    static void AddWindowsAccount(const std::string& name, const std::string& password,
                                  std::vector<std::string> extra = {}) {
        // With "--password-file -" zevahost reads the password from standard input, which is fed
        // the password and a newline below; extra flags such as --expired are appended after
        // these.
        std::vector<std::string> args{"account", "add", name, "--password-file", "-"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto added = zevatest::RunProgram("zevahost", args, {}, password + "\n");
        ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
    }

    // A password as the user file keeps it.
    static std::string Digest(const std::string& password) {
        // Hashes the UTF-16 form of the password with the user manager's own HashToText and
        // converts the result back to UTF-8, so the XML holds the same text the store produces.
        return plat::text::ToUtf8(CZevaUserManager::HashToText(plat::text::FromUtf8(password)));
    }

    static std::string User(const std::string& id, const std::string& password) {
        // Every user names the one policy that ImportXml declares, through the same polname.
        return "<user userid=\"" + id + "\" polname=\"標準\"><pwd>" + Digest(password) + "</pwd><comment/></user>";
    }

    // passwordDays: how long a password holds (0: for ever).
    static std::string ImportXml(int passwordDays) {
        // The profile asks for at least 6 characters, locks out after 3 failures and keeps a
        // password for passwordDays; the admin digest and zeadmin's both come from "admin-pw".
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<quillmar_c ver=\"1.2.0\" date=\"20240401\" type=\"userpolicy\">"
               "<profile><admpwd>" +
               Digest("admin-pw") + "</admpwd><useallusers>1</useallusers><pwdminlen>6</pwdminlen>"
               "<pwdlockcnt>3</pwdlockcnt><pwdperiod>" +
               std::to_string(passwordDays) +
               "</pwdperiod></profile>"
               "<policies><policy name=\"標準\"><startdate>20240401000000</startdate>"
               "<enddate>20991231235959</enddate><comment/><sso>1</sso>"
               "<authmedia type=\"0\" name=\"\">0</authmedia><policydetail><products/></policydetail></policy>"
               "</policies><users>" +
               User("Taro", "taro-pw") + User("Jiro", "jiro-pw") + User("zeadmin", "admin-pw") +
               "</users></quillmar_c>";
    }

    // Plays a story; every wait of the provider runs timeScale times as long.
    static zevatest::ProgramResult Play(const std::string& story, std::vector<std::string> args = {},
                                        const std::string& timeScale = "0.01") {
        return zevatest::PlayStoryWithinBound(std::string(ZEVA_STORIES_DIR) + "/" + story, args, timeScale);
    }

    // Taro logs on (his story) and locks his session; its id.
    std::string TaroLogsOnAndLocks() {
        const auto r = Play("product-password-logon.story", {"--session", "1"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        // The story prints "logged on: session <id>", and 19 is the length of that prefix: for
        // "logged on: session 3\n" the text from at+19 up to the newline is "3".
        const auto at = r.out.find("logged on: session ");
        if (at == std::string::npos) {
            ADD_FAILURE() << r.out;
            return {};
        }
        std::string session = r.out.substr(at + 19, r.out.find('\n', at) - at - 19);
        EXPECT_EQ(zevatest::RunProgram("zevahost", {"session", "lock", session}).exitCode, 0);
        return session;
    }

    static bool Locked(const std::string& session) {
        plat::wts::SessionDetails details;
        // Returns false when the id names no known session; std::stoul throws on an id without
        // leading digits, such as the empty one TaroLogsOnAndLocks returns on failure.
        return plat::wts::QuerySession(static_cast<DWORD>(std::stoul(session)), details) && details.locked;
    }

    int m_passwordDays = 0;
    bool m_windowsPasswordExpired = false;
};

} // namespace agentit
