// The media monitor in the test process against the readers and sessions of a
// booted machine, with the login record set directly in the configuration
// manager and the users' media in a real user file.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Client/Agent/ServiceHostTestSupport.h"
#include "Host/HostTestMachine.h"
#include "Monitors/ZevaMediaMonitor.h"
#include "Platform/Media.h"
#include "Platform/Modules.h"
#include "Platform/Sessions.h"
#include "Platform/WtsApiModule.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaUserManager.h"

namespace {

using namespace std::chrono_literals;
using plat::media::MediumId;
using plat::media::Reader;
using servicehost_test::SetValue;

// Rounds of 1000 ms become 100 ms.
constexpr char kTimeScale[] = "0.1";
// Stored as InstallDirPath. The user file and the bin\data directory are created beneath it.
constexpr char16_t kInstallDir[] = u"C:\\Program Files\\VRO\\ZEZODIVIZ\\Client";
// The monitor reads CurrentVersion from this key to choose its lock routine. The second test sets
// 6.0 and 5.1 and checks each routine's trace.
constexpr char16_t kOsVersionKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Derives a fixed medium id from a seed, with byte i = seed*7+i (wrapping at 256). For example,
// seed 1 gives 7, 8, 9 and so on, so each seed used here yields its own id.
MediumId Id(BYTE seed) {
    MediumId id{};
    for (std::size_t i = 0; i < id.size(); ++i)
        id[i] = static_cast<BYTE>(seed * 7 + i);
    return id;
}

// The media of the test users.
constexpr BYTE kIchiroCard = 1;  // IC card of ichiro
constexpr BYTE kIchiroStick = 3; // USB medium of ichiro
constexpr BYTE kJiroStick = 2;   // USB medium of jiro
constexpr BYTE kUnknown = 9;     // a medium of nobody

// Each test boots a machine, writes the agent's registry settings, seals an empty user file and
// adds ichiro and jiro with their media.
class MediaMonitorTest : public zevatest::HostTestMachine {
protected:
    void SetUp() override {
        // Set before Boot and before any monitor starts, so every round runs scaled. TearDown
        // removes it.
        setenv("ZEVA_TIME_SCALE", kTimeScale, 1);
        // Debug logging goes to C:\logs so Trace() can read the log back. ReopenLog makes the new
        // settings take effect.
        SetValue(u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Log", u"IsDebug", 1);
        SetValue(u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Log", u"DebugPath", std::u16string(u"C:\\logs"));
        g_ZevaUtil.ReopenLog();
        // The configuration is written before Boot.
        WriteAgentConfig();
        Boot();
        // The global _ComManager points at the fixture's manager. TearDown clears it before the
        // manager is destroyed.
        m_comManager = std::make_unique<CZevaComManager>();
        _ComManager = m_comManager.get();
        ASSERT_TRUE(m_comManager->Init());
        // The data directory must exist before the user file can be sealed into it.
        ASSERT_TRUE(plat::fs::CreateDirectories(std::u16string(kInstallDir) + u"\\bin\\data"));
        // Seals a file holding only a newline under the client key, so AddUser's LoadUserInfo
        // starts from a valid, empty user file.
        ASSERT_EQ(
            g_ZevaUtil.CZESeal(m_clientKey, u"\n", std::u16string(kInstallDir) + ZEVA_USERINFO_FILE, nullptr),
            ZEVA_SEAL_OK);
        // The media ids come from Id(seed), so each test inserts the same ids into readers.
        AddUser(u"ichiro", {{u"card", kIchiroCard}, {u"stick", kIchiroStick}});
        AddUser(u"jiro", {{u"stick", kJiroStick}});
    }

    // EndMonitor runs before the monitor is destroyed, and both happen before the com manager goes
    // away.
    void TearDown() override {
        if (m_monitor)
            m_monitor->EndMonitor();
        m_monitor.reset();
        _ComManager = nullptr;
        m_comManager.reset();
        unsetenv("ZEVA_TIME_SCALE");
        g_ZevaUtil.ReopenLog();
    }

    // Both 32-byte keys are fixed byte runs, 0x10+i and 0xA0+i. Each is sealed under the built-in
    // key before being stored.
    void WriteAgentConfig() {
        for (int i = 0; i < 32; ++i) {
            m_clientKey[i] = static_cast<BYTE>(0x10 + i);
            m_comKey[i] = static_cast<BYTE>(0xA0 + i);
        }
        SetValue(REG_ZE_COMMON_KEY, u"ClientKey", servicehost_test::SealUnderBuiltinKey(m_clientKey, 32));
        SetValue(REG_ZE_COMMON_KEY, u"ComKey", servicehost_test::SealUnderBuiltinKey(m_comKey, 32));
        SetValue(REG_ZE_COMMON_KEY, u"Install", 0);
        SetValue(REG_ZE_CLIENT_KEY, u"InstallDirPath", std::u16string(kInstallDir));
        SetValue(REG_ZE_CONFIG_KEY, u"NetworkUser", std::u16string());
        // Media are reported as soon as they are in a reader.
        SetValue(REG_ZE_CONFIG_KEY, u"IcWait", 0);
        SetValue(REG_ZE_CONFIG_KEY, u"UsbWait", 0);
        // Creates the products key empty.
        plat::reg::Key products;
        ASSERT_EQ(products.Create(plat::reg::Hive::LocalMachine, REG_ZE_PRODUCTS_KEY), ERROR_SUCCESS);
    }

    // A fatal ASSERT here only leaves this helper. The calling SetUp carries on unless the failure
    // is checked there.
    void AddUser(const std::u16string& userId, const std::vector<std::pair<std::u16string, BYTE>>& media) {
        CZevaUserManager users;
        ASSERT_EQ(users.LoadUserInfo(), 0u);
        UserMngInfRec rec;
        rec.userId = userId;
        rec.passwdHash = CZevaUserManager::HashToText(u"pw-" + userId);
        rec.policyName = u"policy";
        rec.policyFile = userId + u".zea";
        rec.startDate = u"20240101000000";
        rec.endDate = u"20991231235959";
        rec.auth = 1;
        ASSERT_EQ(users.AddUserMngInfRec(rec), 0u);
        // Each medium is stored under its entry name with the id derived from its seed.
        for (const auto& [name, seed] : media) {
            UserMediaInfRec medium;
            medium.entryName = name;
            std::memcpy(medium.mediaId, Id(seed).data(), ZEVA_MEDIAID_SIZE);
            ASSERT_EQ(users.AddAuthMedia(userId, medium), 0u);
        }
    }

    // Runs the host program's "session logon" and reads the new session id from its standard
    // output. std::stoul throws if that output is not a number.
    DWORD LogOn(const std::string& user) {
        const zevatest::ProgramResult result = Host({"session", "logon", user});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return static_cast<DWORD>(std::stoul(result.out));
    }

    // The login record of a user logged on with a medium (kind: 1 IC card, 2
    // USB, 3 fingerprint; seed 0: no medium id).
    void SetLogin(const std::u16string& userId, int auth, DWORD kind, BYTE seed, DWORD sessionId,
                  int loginSeq = ZEVACOM_LOGINSEQ_LOGIN) {
        // Zero-initialized, so every field not set below stays 0.
        ZEVALOGININFO li{};
        li.loginSeq = loginSeq;
        std::copy(userId.begin(), userId.end(), li.userId);
        li.auth = auth;
        // The medium kind is stored shifted by UM_MEDIAKIND_SHIFT, as the login record expects.
        li.authMediaType = static_cast<std::int32_t>(kind << UM_MEDIAKIND_SHIFT);
        // Seed 0 leaves the id zeroed, which is the "no medium id" case.
        if (seed != 0)
            std::memcpy(li.authMediaidId, Id(seed).data(), ZEVA_MEDIAID_SIZE);
        li.sessionId = static_cast<std::int32_t>(sessionId);
        ASSERT_TRUE(m_comManager->SetLoginUserInfo(li));
    }

    // Every reader gets the default IC card type, whatever the reader.
    static void Insert(Reader reader, DWORD slot, BYTE seed) {
        ASSERT_TRUE(plat::media::InsertMedium(reader, slot, Id(seed), plat::media::kDefaultIcCardType));
    }
    static void Remove(Reader reader, DWORD slot) {
        plat::media::MediumInfo removed;
        ASSERT_TRUE(plat::media::RemoveMedium(reader, slot, removed));
    }

    // Replaces any earlier monitor. TearDown ends the one held here.
    CZevaMediaMonitor& StartMonitor() {
        m_monitor = std::make_unique<CZevaMediaMonitor>();
        EXPECT_TRUE(m_monitor->StartMonitor());
        return *m_monitor;
    }

    // A session that cannot be queried counts as unlocked.
    static bool Locked(DWORD sessionId) {
        plat::wts::SessionDetails details;
        return plat::wts::QuerySession(sessionId, details) && details.locked;
    }

    // Rounds take 100 ms here, so 20 s leaves a wide margin for every wait.
    bool WaitFor(const std::function<bool()>& condition) { return WaitUntil(condition, 20s); }
    // The target is taken from the current round count, so this waits for that many further
    // rounds.
    bool WaitRounds(int rounds) {
        const int target = m_monitor->GetRoundState().rounds + rounds;
        return WaitFor([&] { return m_monitor->GetRoundState().rounds >= target; });
    }
    bool WaitSlotUser(int slot, const std::u16string& userId) {
        return WaitFor([&] { return m_monitor->GetSlots()[slot].userId == userId; });
    }
    int Missing() { return m_monitor->GetRoundState().missingCount; }

    // The log is flushed before it is read, or lines still buffered would be missing.
    static std::string Trace() {
        g_ZevaUtil.FlushLog();
        return zevatest::ReadTextFile(plat::fs::MapPath(std::u16string(u"C:\\logs\\test_Client_Agent.log")));
    }
    static bool Traced(const std::string& text) { return Trace().find(text) != std::string::npos; }
    // The search resumes one character after each match, so overlapping matches count too.
    static int TraceCount(const std::string& text) {
        const std::string trace = Trace();
        int count = 0;
        for (size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + 1))
            ++count;
        return count;
    }

    BYTE m_clientKey[32] = {};
    BYTE m_comKey[32] = {};
    std::unique_ptr<CZevaComManager> m_comManager;
    std::unique_ptr<CZevaMediaMonitor> m_monitor;
};

TEST_F(MediaMonitorTest, RemovedIcCardLocksOnTheThirdRoundAndTheCountOutlivesItsReturn) {
    Insert(Reader::IcCard, 0, kIchiroCard);
    const DWORD session = LogOn("ichiro");
    // Auth 1 with an IC card of ichiro's, so removing this card is what leads to a lock.
    SetLogin(u"ichiro", 1, UM_MEDIAKIND_FELICA, kIchiroCard, session);
    StartMonitor();
    ASSERT_TRUE(WaitSlotUser(ZEVA_MEDIAMON_IC_SLOT, u"ichiro"));
    // Two rounds with the card in place leave the missing count at 0.
    ASSERT_TRUE(WaitRounds(2));
    EXPECT_EQ(Missing(), 0);
    EXPECT_FALSE(Locked(session));

    Remove(Reader::IcCard, 0);
    // Two rounds count, the third locks.
    ASSERT_TRUE(WaitFor([&] { return Missing() == 2; }));
    EXPECT_FALSE(Locked(session));
    ASSERT_TRUE(WaitFor([&] { return Locked(session); }));
    // The lock resets the missing count to 0.
    EXPECT_EQ(Missing(), 0);
    EXPECT_TRUE(Traced("===== LockWorkstation(Windows Vista,Windows7) ====="));
    EXPECT_TRUE(Traced("WindowsLockForVista() LockWorkStation Process END. EXITCODE=[0]"));
    // The host's session list must show the session as locked.
    const zevatest::ProgramResult list = Host({"session", "list"});
    EXPECT_NE(list.out.find(std::to_string(session) + " Console ichiro local locked"), std::string::npos)
        << list.out;

    // The card comes back after one missing round: the count stays.
    ASSERT_TRUE(plat::wts::UnlockSession(session));
    Insert(Reader::IcCard, 0, kIchiroCard);
    ASSERT_TRUE(WaitSlotUser(ZEVA_MEDIAMON_IC_SLOT, u"ichiro"));
    Remove(Reader::IcCard, 0);
    // One missing round passes, then the card returns before a second.
    ASSERT_TRUE(WaitFor([&] { return Missing() == 1; }));
    Insert(Reader::IcCard, 0, kIchiroCard);
    ASSERT_TRUE(WaitSlotUser(ZEVA_MEDIAMON_IC_SLOT, u"ichiro"));
    ASSERT_TRUE(WaitRounds(2));
    // At least 1, not exactly 0: the card's return did not reset the count.
    EXPECT_GE(Missing(), 1);
    EXPECT_FALSE(Locked(session));

    // So the next removal locks after fewer rounds.
    Remove(Reader::IcCard, 0);
    // The round at removal, against which the rounds to the lock are counted.
    const int removedAt = m_monitor->GetRoundState().rounds;
    ASSERT_TRUE(WaitFor([&] { return Locked(session); }));
    // With the count carried over, at most 3 rounds pass from removal to lock.
    EXPECT_LE(m_monitor->GetRoundState().rounds - removedAt, 3);
}

TEST_F(MediaMonitorTest, UnknownAndOtherUsersMediaDoNotPreventTheLock) {
    // jiro logs on with his USB medium; ichiro's card and a medium of nobody stay in.
    Insert(Reader::Usb, 4, kJiroStick);
    Insert(Reader::Usb, 5, kUnknown);
    Insert(Reader::IcCard, 0, kIchiroCard);
    const DWORD session = LogOn("jiro");
    // The login id is in upper case, yet removing jiro's stick in slot 4 still locks.
    SetLogin(u"JIRO", 2, UM_MEDIAKIND_USB, kJiroStick, session);
    StartMonitor();
    ASSERT_TRUE(WaitSlotUser(4, u"jiro"));
    ASSERT_TRUE(WaitSlotUser(ZEVA_MEDIAMON_IC_SLOT, u"ichiro"));
    // Slot 5 holds a medium that is present but belongs to no user.
    const ZEVAMEDIASLOT unknown = m_monitor->GetSlots()[5];
    EXPECT_EQ(unknown.present, ZEVMEDIA_PRESENT);
    EXPECT_EQ(unknown.userId, u"");
    EXPECT_TRUE(Traced("SetMediaInfo().GetUserInfoFromMedia() Not Found."));
    // In the record, each digit marks a USB slot holding a medium (here slots 4 and 5). The number
    // after the comma is 1 while the IC card is in.
    EXPECT_TRUE(Traced("ZEVMEDIAINFO=[00001100000000000000000000,1]"));

    // The older systems lock the agent's own (the console) session.
    struct Case {
        const char16_t* osVersion;
        const char* trace;
    };
    // Each version leads to its own lock routine, and both must lock the session.
    for (const Case& c : {Case{u"6.0", "===== LockWorkstation(Windows Vista,Windows7) ====="},
                          Case{u"5.1", "===== LockWorkstation(WinXP、Win2000Pro) ====="}}) {
        SetValue(kOsVersionKey, u"CurrentVersion", std::u16string(c.osVersion));
        Remove(Reader::Usb, 4);
        ASSERT_TRUE(WaitFor([&] { return Locked(session); })) << c.trace;
        EXPECT_TRUE(Traced(c.trace));
        ASSERT_TRUE(plat::wts::UnlockSession(session));
        Insert(Reader::Usb, 4, kJiroStick);
        ASSERT_TRUE(WaitSlotUser(4, u"jiro"));
    }
}

TEST_F(MediaMonitorTest, LoginsWithoutAMediumAndRegistrationModeNeverLock) {
    Insert(Reader::IcCard, 0, kIchiroCard);
    const DWORD session = LogOn("ichiro");
    StartMonitor();
    struct Case {
        const char* what;
        int auth;
        DWORD kind;
        BYTE seed;
        int loginSeq;
        bool registration;
    };
    const Case cases[] = {
        {"authentication type 0", 0, UM_MEDIAKIND_FELICA, kIchiroCard, ZEVACOM_LOGINSEQ_LOGIN, false},
        {"authentication type 4", 4, UM_MEDIAKIND_FELICA, kIchiroCard, ZEVACOM_LOGINSEQ_LOGIN, false},
        {"fingerprint medium", 1, UM_MEDIAKIND_FINGER, kIchiroCard, ZEVACOM_LOGINSEQ_LOGIN, false},
        {"no medium id", 3, UM_MEDIAKIND_FELICA, 0, ZEVACOM_LOGINSEQ_LOGIN, false},
        {"still authenticating", 1, UM_MEDIAKIND_FELICA, kIchiroCard, ZEVACOM_LOGINSEQ_AUTH, false},
        {"registration mode", 3, UM_MEDIAKIND_FELICA, kIchiroCard, ZEVACOM_LOGINSEQ_LOGIN, true},
    };
    // All cases share one session and one monitor. Each case puts the card back at its end, so the
    // next case starts with it present.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLogin(u"ichiro", c.auth, c.kind, c.seed, session, c.loginSeq);
        ASSERT_TRUE(WaitSlotUser(ZEVA_MEDIAMON_IC_SLOT, u"ichiro"));
        // Registration mode: LockStop for any medium type turns locking off until LockStart.
        if (c.registration)
            m_monitor->LockStop(static_cast<WORD>(ZEVMEDIA_TYPE_ANY));
        Remove(Reader::IcCard, 0);
        // Six rounds is twice the three that lock after a removal, so a lock would have shown by
        // now.
        ASSERT_TRUE(WaitRounds(6));
        EXPECT_EQ(Missing(), 0);
        EXPECT_FALSE(Locked(session));
        if (c.registration) {
            EXPECT_TRUE(Traced("_MediaMonitor->m_block[FALSE]"));
            m_monitor->LockStart();
        }
        Insert(Reader::IcCard, 0, kIchiroCard);
    }
}

// Slots 0 (IC), 3, 5 and 7 are filled. 3 and 7 belong to users, and 5 to nobody.
TEST_F(MediaMonitorTest, GetMediaInfoByTypeUserAndAnyMedium) {
    Insert(Reader::IcCard, 0, kIchiroCard);
    Insert(Reader::Usb, 3, kJiroStick);
    Insert(Reader::Usb, 5, kUnknown);
    Insert(Reader::Usb, 7, kIchiroStick);
    StartMonitor();
    ASSERT_TRUE(WaitSlotUser(7, u"ichiro"));
    ASSERT_TRUE(WaitSlotUser(3, u"jiro"));
    ASSERT_TRUE(WaitSlotUser(ZEVA_MEDIAMON_IC_SLOT, u"ichiro"));

    struct Case {
        const char16_t* userId;
        int mediaType;
        BOOL anyMedium;
        BYTE expectedSeed; // 0: the slot stays empty
        int expectedCount;
    };
    // Fills a slot and count from GetMediaInfo for each case and compares them with the expected
    // medium.
    const auto check = [&](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            ZEVAMEDIASLOT slot;
            // Present is set to 99 and count to -1 first, so an untouched output is told apart
            // from a cleared one.
            slot.present = 99;
            int count = -1;
            m_monitor->GetMediaInfo(c.userId, c.mediaType, c.anyMedium, slot, count);
            SCOPED_TRACE(testing::Message() << plat::text::ToUtf8(c.userId) << " type " << c.mediaType
                                            << " any " << c.anyMedium);
            EXPECT_EQ(count, c.expectedCount);
            if (c.expectedSeed == 0) {
                EXPECT_EQ(slot, ZEVAMEDIASLOT{});
            } else {
                EXPECT_EQ(std::memcmp(slot.mediaId, Id(c.expectedSeed).data(), ZEVA_MEDIAID_SIZE), 0);
            }
        }
    };
    // Type 1 looks at the IC slot, 2 at the USB slots and 0 at both. The first match is copied,
    // the IC card before USB and lower slots first.
    check({
        {u"", 1, FALSE, kIchiroCard, 1},
        {u"jiro", 1, FALSE, kIchiroCard, 1}, // the IC card's user is not compared
        {u"JIRO", 2, FALSE, kJiroStick, 1},
        {u"", 2, FALSE, kJiroStick, 2},        // slots with a user: 3 and 7
        {u"", 2, TRUE, kJiroStick, 3},         // any present medium: 3, 5 and 7
        {u"ichiro", 0, FALSE, kIchiroCard, 2}, // the card is copied, slot 7 only counts
        {u"saburo", 2, FALSE, 0, 0},
    });

    // Without the card, type 1 finds nothing unless any medium is asked for,
    // and type 0 copies the first USB match.
    Remove(Reader::IcCard, 0);
    // Rounds refresh the slot table, so the test waits for one that sees the card gone.
    ASSERT_TRUE(WaitFor([&] { return m_monitor->GetSlots()[ZEVA_MEDIAMON_IC_SLOT].present == 0; }));
    check({
        {u"", 1, FALSE, 0, 0},
        {u"", 1, TRUE, 0, 1}, // the empty IC slot is copied out all the same
        {u"ichiro", 0, FALSE, kIchiroStick, 1},
        {u"", 0, TRUE, 0, 4}, // so is it for type 0, and the USB media only count
    });

    // The updated flag: cleared by Logoff, set again by a change of the table.
    EXPECT_TRUE(m_monitor->IsUpMedia());
    // Logoff clears the updated flag. The two rounds show that the flag stays cleared while
    // nothing changes.
    m_monitor->Logoff();
    ASSERT_TRUE(WaitRounds(2));
    EXPECT_FALSE(m_monitor->IsUpMedia());
    // Removing a medium changes the table, which sets the flag again.
    Remove(Reader::Usb, 5);
    ASSERT_TRUE(WaitFor([&] { return m_monitor->IsUpMedia() == TRUE; }));
}

TEST_F(MediaMonitorTest, TheRecordTraceIsWrittenOnlyWhenItChanges) {
    Insert(Reader::Usb, 0, kUnknown);
    StartMonitor();
    ASSERT_TRUE(WaitRounds(5));
    // Five rounds with the same media write the record just once.
    EXPECT_EQ(TraceCount("ZEVMEDIAINFO=[10000000000000000000000000,0]"), 1);
    Insert(Reader::IcCard, 0, kIchiroCard);
    ASSERT_TRUE(WaitSlotUser(ZEVA_MEDIAMON_IC_SLOT, u"ichiro"));
    ASSERT_TRUE(WaitRounds(3));
    EXPECT_EQ(TraceCount("ZEVMEDIAINFO=[10000000000000000000000000,1]"), 1);
    // Two records in all: one per change of the media.
    EXPECT_EQ(TraceCount("ZEVMEDIAINFO="), 2);

    // A round whose read fails counts as no media.
    ASSERT_EQ(Host({"shutdown"}).exitCode, 0);
    // The machine has just been shut down, so the flag is cleared to match.
    m_booted = false;
    ASSERT_TRUE(WaitFor([&] { return m_monitor->GetSlots()[ZEVA_MEDIAMON_IC_SLOT].present == 0; }));
    // The failed read is traced, and the round records no media at all.
    EXPECT_TRUE(Traced("ZevMedia_GetMediaInformation() FALSE Err=2"));
    EXPECT_TRUE(Traced("ZEVMEDIAINFO=[00000000000000000000000000,0]"));
}

TEST_F(MediaMonitorTest, LockRoutineFailuresAreTracedAndReportedFalse) {
    StartMonitor(); // registers the built-in module
    const DWORD session = LogOn("ichiro");
    // A direct call with a valid session must succeed and lock it.
    EXPECT_TRUE(CZevaMediaMonitor::WindowsLockForVista(session));
    EXPECT_TRUE(Locked(session));

    struct Case {
        const char* what;
        std::function<void()> arrange;
        DWORD sessionId;
        const char* trace;
    };
    // Session 0 has no user (1008), session 77 does not exist (7022). The last two cases remove
    // the library or leave it without entry points.
    const Case cases[] = {
        {"session without a user", [] {}, 0,
         "WindowsLockForVista() WTSQueryUserToken() ERROR.  GLS=1008 SessoinID=0"},
        {"no such session", [] {}, 77,
         "WindowsLockForVista() WTSQueryUserToken() ERROR.  GLS=7022 SessoinID=77"},
        {"no library", [] { plat::UnregisterBuiltinModule(u"wtsapi32.dll"); }, session,
         "WindowsLockForVista() LoadLibrary() ERROR. GLS="},
        {"no entry point", [] { plat::RegisterBuiltinModule(u"wtsapi32.dll", {}); }, session,
         "WindowsLockForVista() GetProcAddress() ERROR."},
    };
    for (const Case& c : cases) {
        c.arrange();
        EXPECT_FALSE(CZevaMediaMonitor::WindowsLockForVista(c.sessionId)) << c.what;
        EXPECT_TRUE(Traced(c.trace)) << c.what;
        // The working wtsapi32 module is restored after each case, so every case starts from the
        // same library.
        plat::wts::RegisterBuiltinWtsApiModule();
    }
}

} // namespace
