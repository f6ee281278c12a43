// The user policy import file: reading it under the machine-wide mutex with the
// key fallback, and splitting it into the profile and per-user policy files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Client/Agent/Store/DataStoreFixture.h"
#include "Platform/Sync.h"
#include "Store/CZevaPolicy.h"
#include "Store/CZevaProfile.h"
#include "Store/CZevaUserPolicy.h"

namespace {

using storetest::DataStoreTest;
using storetest::Replaced;

// Messages handed to the report callback, in arrival order; SetUp empties it so each test counts
// only its own reports.
std::vector<std::u16string> g_reports;
// Report callback given to every CZevaUserPolicy in the fixture; any report with a nonzero
// function or sub number fails the test, and the message text is kept for later checks.
void RecordReport(int funcNo, int subNo, LPCWSTR message) {
    EXPECT_EQ(funcNo, 0);
    EXPECT_EQ(subNo, 0);
    g_reports.emplace_back(message);
}

class UserPolicyTest : public DataStoreTest {
protected:
    void SetUp() override {
        DataStoreTest::SetUp();
        g_reports.clear();
        // Each test gets its own import file under the install folder, so a sealed file from one
        // case never leaks into another.
        importPath = InstallPath(u"\\import.zea");
    }

    // Seals the shared userpolicy.xml fixture with the given key at importPath and returns the
    // load's result code, with 0 meaning success.
    DWORD LoadFixture(const BYTE* key) {
        Seal(key, Fixture("userpolicy.xml"), importPath);
        return userPolicy.LoadUserPolicyFile(importPath);
    }

    std::u16string importPath;
    CZevaUserPolicy userPolicy{RecordReport};
};

TEST_F(UserPolicyTest, ReadsHeaderProfilePoliciesAndUsers) {
    ASSERT_EQ(LoadFixture(storetest::kComKey), 0u);
    EXPECT_TRUE(userPolicy.IsReady());
    EXPECT_EQ(userPolicy.GetVersion(), u"1.2.0");
    EXPECT_EQ(userPolicy.GetHeader(),
              u"<quillmar_c  ver=\"1.2.0\" date=\"20240401\" type=\"userpolicy\">\r\n");
    const std::u16string& profile = userPolicy.GetProfileText();
    // The profile text is built from the header, then the profile element, then the closing root
    // tag, so it can be written out as a complete document.
    EXPECT_TRUE(profile.starts_with(userPolicy.GetHeader() + u"<profile><admpwd>Adm1nSecretValue</admpwd>"));
    EXPECT_TRUE(profile.ends_with(u"</keyserverauth></profile>\r\n</quillmar_c>\r\n"));

    ASSERT_EQ(userPolicy.GetPolicies().size(), 2u);
    EXPECT_EQ(userPolicy.GetPolicies()[0].name, u"標準");
    EXPECT_TRUE(
        userPolicy.GetPolicies()[0].xml.starts_with(u"<policy name=\"標準\"><startdate>20240401000000"));
    EXPECT_EQ(userPolicy.GetPolicies()[1].name, u"Media");

    ASSERT_EQ(userPolicy.GetUsers().size(), 3u);
    const ZevaImportUser& taro = userPolicy.GetUsers()[0];
    EXPECT_EQ(taro.userId, u"Taro");
    EXPECT_EQ(taro.polName, u"標準");
    EXPECT_EQ(taro.pwd, u"UserPassDigestValue");
    EXPECT_EQ(taro.comment, u"営業 & 企画");
    EXPECT_EQ(taro.xml, u"<user userid=\"Taro\" polname=\"標準\"><pwd>UserPassDigestValue</pwd>"
                        u"<comment>営業 &amp; 企画</comment></user>");
    // A user with no pwd element reads back as an empty string rather than failing the load.
    EXPECT_EQ(userPolicy.GetUsers()[1].pwd, u"");
    // The lookup ignores case and returns the address of the stored entry, so the pointer stays
    // valid only while the users vector is unchanged.
    EXPECT_EQ(userPolicy.FindUser(u"TARO"), &taro);
    EXPECT_EQ(userPolicy.FindUser(u"nobody"), nullptr);

    EXPECT_TRUE(Traced("LoadXML() pd name=標準"));
    EXPECT_TRUE(Traced("LoadXML() GetUserData UID=Taro:UCOM=営業 & 企画:POL=標準"));
    const std::string trace = TraceText();
    // Trace lines name users and policies, but neither the password digest nor the admin password
    // may reach the trace.
    EXPECT_EQ(trace.find("UserPassDigestValue"), std::string::npos);
    EXPECT_EQ(trace.find("Adm1nSecretValue"), std::string::npos);
}

// The file is sealed with the built-in key, so unsealing with the common key fails first (traced
// err=6) and the load then retries with the built-in key and succeeds.
TEST_F(UserPolicyTest, FallsBackToTheBuiltInKey) {
    ASSERT_EQ(LoadFixture(m_comManager->GetBuiltinKey()), 0u);
    EXPECT_TRUE(userPolicy.IsReady());
    EXPECT_TRUE(Traced("LoadUserPolicyFile() CZEUnseal FALSE err=6"));
    EXPECT_EQ(userPolicy.GetUsers().size(), 3u);
}

TEST_F(UserPolicyTest, RefusesFilesThatDoNotOpenOrAreNotImportFiles) {
    // The client key matches neither key tried, so the load fails with ZEVA_SEAL_WRONG_KEY and
    // leaves the object not ready; a missing file gives ZEVA_SEAL_NOT_FOUND instead.
    EXPECT_EQ(LoadFixture(storetest::kClientKey), ZEVA_SEAL_WRONG_KEY);
    EXPECT_FALSE(userPolicy.IsReady());
    EXPECT_EQ(userPolicy.LoadUserPolicyFile(InstallPath(u"\\missing.zea")), ZEVA_SEAL_NOT_FOUND);
    EXPECT_TRUE(Traced("LoadUserPolicyFile() CZEUnseal FALSE err=2"));

    // An unclosed root is rejected by the XML parser, and both LoadXML and the caller trace the
    // failure with err=1.
    Seal(storetest::kComKey, u"<quillmar_c><users>", importPath);
    EXPECT_EQ(userPolicy.LoadUserPolicyFile(importPath), 1u);
    EXPECT_TRUE(Traced("LoadXML() loadXML FALSE err=1"));
    EXPECT_TRUE(Traced("LoadUserPolicyFile() LoadXML FALSE err=1"));

    // A renamed root element and a root holding only an empty users element both parse, but a
    // required node lookup fails, and the result is again 1.
    Seal(storetest::kComKey, Replaced(Fixture("userpolicy.xml"), u"<quillmar_c ", u"<quillmar_x "),
         importPath);
    EXPECT_EQ(userPolicy.LoadUserPolicyFile(importPath), 1u);
    Seal(storetest::kComKey, u"<quillmar_c ver=\"1.2.0\"><users/></quillmar_c>", importPath);
    EXPECT_EQ(userPolicy.LoadUserPolicyFile(importPath), 1u);
    EXPECT_TRUE(Traced("LoadXML() selectSingleNode FALSE err=1"));
    EXPECT_FALSE(userPolicy.IsReady());
}

// Before any successful load, both writers return UM_NOT_READY and create no file.
TEST_F(UserPolicyTest, NothingIsWrittenBeforeALoad) {
    EXPECT_EQ(userPolicy.WriteXmlProfile(), UM_NOT_READY);
    EXPECT_TRUE(Traced("WriteXmlProfile() FALSE (NOTREADY)"));
    EXPECT_EQ(userPolicy.WriteXmlPolicy(u"Taro", PolicyPath(u"Taro.zea")), UM_NOT_READY);
    EXPECT_TRUE(Traced("WriteXmlPolicy() FALSE (NOTREADY)"));
    EXPECT_FALSE(plat::fs::FileExists(ProfilePath()));
    EXPECT_FALSE(plat::fs::FileExists(PolicyPath(u"Taro.zea")));
}

TEST_F(UserPolicyTest, WritesAProfileTheProfileReaderLoads) {
    ASSERT_EQ(LoadFixture(storetest::kComKey), 0u);
    ASSERT_EQ(userPolicy.WriteXmlProfile(), 0u);
    // The written path starts under the Program Files install folder, as the trace shows.
    EXPECT_TRUE(Traced("WriteXmlProfile() WriteXmlProfile FileName [C:\\Program Files"));
    // The profile file holds exactly the text GetProfileText returns, and CZevaProfile can then
    // read the admin password and other fields back from it.
    EXPECT_EQ(Unseal(ProfilePath()), userPolicy.GetProfileText());
    CZevaProfile profile;
    ASSERT_EQ(profile.LoadProfileFile(ProfilePath()), 0u);
    EXPECT_EQ(profile.GetAdmPwd(), u"Adm1nSecretValue");
    EXPECT_EQ(profile.GetPwdPeriod(), u"0");
    EXPECT_EQ(profile.GetKeyServerEnable(), u"0");
}

TEST_F(UserPolicyTest, WritesAPolicyFileForOneUser) {
    ASSERT_EQ(LoadFixture(storetest::kComKey), 0u);
    // The lower-case id still matches Taro, because the user lookup ignores case.
    ASSERT_EQ(userPolicy.WriteXmlPolicy(u"taro", PolicyPath(u"Taro.zea")), 0u);
    EXPECT_TRUE(Traced("WriteXmlPolicy() WriteXmlProfile FileName ["));
    // A policy file is the header, then the user's policy element, then a users block holding only
    // that one user, then the closing root tag.
    EXPECT_EQ(Unseal(PolicyPath(u"Taro.zea")), userPolicy.GetHeader() + userPolicy.GetPolicies()[0].xml +
                                                   u"\r\n<users>\r\n" + userPolicy.GetUsers()[0].xml +
                                                   u"\r\n</users>\r\n</quillmar_c>\r\n");
    CZevaPolicy policy;
    ASSERT_EQ(policy.LoadPolicyFile(PolicyPath(u"Taro.zea")), 0u);
    EXPECT_EQ(policy.GetUserId(), u"Taro");
    EXPECT_EQ(policy.GetPolicyName(), u"標準");
    EXPECT_EQ(policy.GetStartDate(), u"20240401000000");
    // The fixture policy has no end date, so the reader returns an empty string.
    EXPECT_EQ(policy.GetEndDate(), u"");
    EXPECT_EQ(policy.GetComment(), u"標準ポリシー");
    EXPECT_EQ(policy.GetVersion(), u"1.2.0");
}

// Both names return UM_NOT_FOUND, and neither call creates a policy file.
TEST_F(UserPolicyTest, UserOrPolicyMissingWritesNothing) {
    ASSERT_EQ(LoadFixture(storetest::kComKey), 0u);
    EXPECT_EQ(userPolicy.WriteXmlPolicy(u"orphan", PolicyPath(u"orphan.zea")), UM_NOT_FOUND);
    EXPECT_EQ(userPolicy.WriteXmlPolicy(u"nobody", PolicyPath(u"nobody.zea")), UM_NOT_FOUND);
    EXPECT_TRUE(Traced("WriteXmlPolicy() NotFound Data"));
    EXPECT_FALSE(plat::fs::FileExists(PolicyPath(u"orphan.zea")));
    EXPECT_FALSE(plat::fs::FileExists(PolicyPath(u"nobody.zea")));
}

TEST_F(UserPolicyTest, FailedWriteKeepsThePreviousFileAndIsReported) {
    ASSERT_EQ(LoadFixture(storetest::kComKey), 0u);
    // Older files sealed with the client key stand in place, so the test can show they are still
    // intact after the writes fail.
    Seal(storetest::kClientKey, u"<previous/>", ProfilePath());
    Seal(storetest::kClientKey, u"<previous/>", PolicyPath(u"Taro.zea"));

    // The next file move fails with ERROR_ACCESS_DENIED, so the write fails at the step that
    // replaces the target file.
    plat::fs::FailNext(plat::fs::Fault::Move, ERROR_ACCESS_DENIED);
    EXPECT_EQ(userPolicy.WriteXmlProfile(), 1u);
    EXPECT_TRUE(Traced("WriteXmlProfile() FALSE (g_ZevaUtil.CZESeal) err=1"));
    plat::fs::FailNext(plat::fs::Fault::Move, ERROR_ACCESS_DENIED);
    EXPECT_EQ(userPolicy.WriteXmlPolicy(u"Taro", PolicyPath(u"Taro.zea")), 1u);
    EXPECT_TRUE(Traced("WriteXmlPolicy() FALSE err=1"));

    // Both targets still hold the old content, so a failed move leaves the previous file in place.
    EXPECT_EQ(Unseal(ProfilePath()), u"<previous/>");
    EXPECT_EQ(Unseal(PolicyPath(u"Taro.zea")), u"<previous/>");
    ASSERT_EQ(g_reports.size(), 2u);
    // Each failed write sends one report; the first carries location 3 and detail code 5, which is
    // the ERROR_ACCESS_DENIED value.
    EXPECT_TRUE(g_reports[0].starts_with(u"(Location=3, ErrorCode=0, ErrorDetailCode=5, FileName="));
}

TEST_F(UserPolicyTest, HeaderValuesAreWrittenAsAttributeText) {
    // Entity-escaped quote and less-than in the date attribute are decoded on load to 2024"04<01.
    Seal(storetest::kComKey,
         Replaced(Fixture("userpolicy.xml"), u"date=\"20240401\"", u"date=\"2024&quot;04&lt;01\""),
         importPath);
    ASSERT_EQ(userPolicy.LoadUserPolicyFile(importPath), 0u);
    EXPECT_EQ(userPolicy.GetDate(), u"2024\"04<01");
    // Writing must escape the date again, or the policy reader would not get the same decoded
    // value back; hanako is bound to the Media policy.
    ASSERT_EQ(userPolicy.WriteXmlPolicy(u"hanako", PolicyPath(u"hanako.zea")), 0u);
    CZevaPolicy policy;
    ASSERT_EQ(policy.LoadPolicyFile(PolicyPath(u"hanako.zea")), 0u);
    EXPECT_EQ(policy.GetDate(), u"2024\"04<01");
    EXPECT_EQ(policy.GetPolicyName(), u"Media");
}

TEST_F(UserPolicyTest, ReadsEvenWhenTheMutexCannotBeMade) {
    // A plain file sits where the mutex needs a folder, so the mutex cannot be created; the load
    // still succeeds and only traces the failure.
    zevatest::WriteTextFile(root.File("run/kobj"), "not a folder");
    ASSERT_EQ(LoadFixture(storetest::kComKey), 0u);
    EXPECT_TRUE(Traced("Create(MUTEX_NAME_ZEVMEDIAID) failed("));
}

// Another process holds the import mutex until it is told to let go, or until it
// is killed; a load in this process waits for it either way.
TEST_F(UserPolicyTest, ReadingWaitsForTheMutexHeldByAnotherProcess) {
    Seal(storetest::kComKey, Fixture("userpolicy.xml"), importPath);
    // One pass has the holder let go on request, and the other kills the holder while it still
    // holds the mutex.
    for (const bool killHolder : {false, true}) {
        // toParent carries the child's lock result ('L' on success, 'F' on failure); toChild
        // carries the parent's signal to let go.
        int toParent[2], toChild[2];
        ASSERT_EQ(pipe(toParent), 0);
        ASSERT_EQ(pipe(toChild), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child takes the mutex, reports, then blocks on toChild until told to release; if a
        // pipe fails it exits with code 3.
        if (child == 0) {
            plat::NamedMutex mutex;
            char signal = 'L';
            if (!mutex.Create(MUTEX_NAME_ZEVMEDIAID) || mutex.Wait(INFINITE) != WAIT_OBJECT_0)
                signal = 'F';
            if (write(toParent[1], &signal, 1) != 1 || read(toChild[0], &signal, 1) != 1)
                _exit(3);
            mutex.Release();
            _exit(0);
        }
        // Each side closes the pipe ends it does not use.
        close(toParent[1]);
        close(toChild[0]);
        char signal = 0;
        ASSERT_EQ(read(toParent[0], &signal, 1), 1);
        // Only after 'L' is it certain that the child holds the mutex before the reader starts.
        ASSERT_EQ(signal, 'L');

        std::atomic<bool> done{false};
        // The starting value 99 differs from every expected result, so a reader that never
        // assigned a result cannot pass.
        DWORD result = 99;
        std::thread reader([&] {
            CZevaUserPolicy waiting;
            result = waiting.LoadUserPolicyFile(importPath);
            done = true;
        });
        // After 300 ms the load must still be blocked on the mutex held by the child.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(done) << "the load did not wait for the holder";
        // Whether the mutex is released or left behind by a killed process, the waiting load must
        // then go on and return 0.
        if (killHolder)
            kill(child, SIGKILL);
        else
            EXPECT_EQ(write(toChild[1], "R", 1), 1);
        reader.join();
        EXPECT_EQ(result, 0u);

        int status = 0;
        // Reaping the child confirms how it ended: killed by a signal, or a normal exit with code
        // 0.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (killHolder)
            EXPECT_TRUE(WIFSIGNALED(status));
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        close(toParent[0]);
        close(toChild[1]);
    }
}

// A holder that never lets go delays a load by the time limit, not for ever.
TEST_F(UserPolicyTest, ReadingGivesUpWaitingForAHolderThatNeverLetsGo) {
    Seal(storetest::kComKey, Fixture("userpolicy.xml"), importPath);
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        plat::NamedMutex mutex;
        const char signal =
            mutex.Create(MUTEX_NAME_ZEVMEDIAID) && mutex.Wait(INFINITE) == WAIT_OBJECT_0 ? 'L' : 'F';
        if (write(toParent[1], &signal, 1) != 1)
            _exit(3);
        // The child keeps the mutex until the SIGKILL below.
        pause();
        _exit(0);
    }
    close(toParent[1]);
    char signal = 0;
    ASSERT_EQ(read(toParent[0], &signal, 1), 1);
    close(toParent[0]);
    ASSERT_EQ(signal, 'L');

    // The environment variable is set only around this one load; the trace shows the wait ending
    // after 300 ms.
    setenv("ZEVA_TIME_SCALE", "0.01", 1);
    CZevaUserPolicy waiting;
    const DWORD result = waiting.LoadUserPolicyFile(importPath);
    unsetenv("ZEVA_TIME_SCALE");
    // The child is killed and reaped only after the load returns, so the load ran while the child
    // still held the mutex.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // After the wait times out, the load reads the file anyway and succeeds.
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(Traced("Wait(MUTEX_NAME_ZEVMEDIAID) timed out after 300 ms: another process holds it"));
}

} // namespace
