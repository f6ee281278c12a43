// From a medium's removal to the session shown locked: the media monitor runs
// in this process against the readers and sessions of a scratch machine (the
// real zevahost), with a user logged on with an IC card through a login record
// set directly in the configuration manager. Each of 20 removals starts at a
// random point of the monitor's round; the time runs from the return of the
// removal (what `zevahost media remove ic` does) until the host reports the
// session locked. Prints median and worst beside the time of the three rounds
// the lock waits for (1000 ms each, scaled by ZEVA_TIME_SCALE when set).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../common/BuildProgram.h"
#include "Common/ZevaUtil.h"
#include "Monitors/ZevaMediaMonitor.h"
#include "Platform/Fs.h"
#include "Platform/Media.h"
#include "Platform/Registry.h"
#include "Platform/Sessions.h"
#include "Platform/Time.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaUserManager.h"

extern char** environ;

namespace {

using benchprogram::RunProgram;

using Clock = std::chrono::steady_clock;
// Kept even: the median below averages the two middle samples, which are indexes 9 and 10 of 20.
constexpr int kRemovals = 20;
constexpr char16_t kInstallDir[] = u"C:\\Program Files\\VRO\\ZEZODIVIZ\\Client";

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_lock: %s\n", what.c_str());
    std::exit(1);
}

// Creates the key if needed. Any failure ends the benchmark with status 1.
void SetDword(const char16_t* subKey, const char16_t* name, DWORD value) {
    plat::reg::Key key;
    if (key.Create(plat::reg::Hive::LocalMachine, subKey) != ERROR_SUCCESS ||
        key.SetDword(name, value) != ERROR_SUCCESS)
        Fail("registry");
}
void SetText(const char16_t* subKey, const char16_t* name, const std::u16string& value) {
    plat::reg::Key key;
    if (key.Create(plat::reg::Hive::LocalMachine, subKey) != ERROR_SUCCESS ||
        key.SetString(name, value) != ERROR_SUCCESS)
        Fail("registry");
}
// Seals the 32 bytes with the built-in key of a fresh CZevaComManager and stores the result under
// REG_ZE_COMMON_KEY. comManager.Init reads these values later, after boot.
void SetSealedKey(const char16_t* name, const BYTE* plain) {
    CZevaComManager keyHolder;
    std::vector<BYTE> sealed;
    if (g_ZevaUtil.CZESealData(keyHolder.GetBuiltinKey(), plain, 32, sealed) != ZEVA_SEAL_OK)
        Fail("seal");
    plat::reg::Key key;
    if (key.Create(plat::reg::Hive::LocalMachine, REG_ZE_COMMON_KEY) != ERROR_SUCCESS ||
        key.SetBinary(name, sealed) != ERROR_SUCCESS)
        Fail("registry");
}

// Returns the same id on every call, so the card registered to the user, the login record and
// every inserted medium all carry matching ids.
plat::media::MediumId CardId() {
    plat::media::MediumId id{};
    for (std::size_t i = 0; i < id.size(); ++i)
        id[i] = static_cast<BYTE>(0x40 + i);
    return id;
}

// A failed query counts as not locked. A vanished session therefore makes the wait loop time out
// instead of passing.
bool Locked(DWORD sessionId) {
    plat::wts::SessionDetails details;
    return plat::wts::QuerySession(sessionId, details) && details.locked;
}

} // namespace

int main() {
    std::string root = (std::filesystem::temp_directory_path() / "zeva-bench-lock-XXXXXX").string();
    if (!mkdtemp(root.data()))
        Fail("mkdtemp");
    // The scratch root gets these folders before ZEVA_ROOT points this process at it.
    for (const char* dir : {"drive_c/Windows/System32", "drive_c/Program Files", "run"})
        std::filesystem::create_directories(std::filesystem::path(root) / dir);
    setenv("ZEVA_ROOT", root.c_str(), 1);

    // The configuration of an installed agent; media are reported at once.
    BYTE clientKey[32], comKey[32];
    // Fixed key bytes. clientKey is also used below to seal the user file, so the stored key and
    // the file's seal come from the same bytes.
    for (int i = 0; i < 32; ++i) {
        clientKey[i] = static_cast<BYTE>(0x10 + i);
        comKey[i] = static_cast<BYTE>(0xA0 + i);
    }
    SetSealedKey(u"ClientKey", clientKey);
    SetSealedKey(u"ComKey", comKey);
    SetDword(REG_ZE_COMMON_KEY, u"Install", 0);
    SetText(REG_ZE_CLIENT_KEY, u"InstallDirPath", kInstallDir);
    SetText(REG_ZE_CONFIG_KEY, u"NetworkUser", u"");
    SetDword(REG_ZE_CONFIG_KEY, u"IcWait", 0);
    SetDword(REG_ZE_CONFIG_KEY, u"UsbWait", 0);
    plat::reg::Key products;
    products.Create(plat::reg::Hive::LocalMachine, REG_ZE_PRODUCTS_KEY);
    if (RunProgram("zevahost", {"boot"}) != 0)
        Fail("zevahost boot");

    int result = 0;
    {
        CZevaComManager comManager;
        // The global points at this stack object while the monitor runs. It is reset to nullptr
        // before comManager leaves the scope.
        _ComManager = &comManager;
        if (!comManager.Init())
            Fail("configuration");
        // The user file is sealed with the client key before LoadUserInfo reads it, so the user
        // manager has a file to load and add to.
        plat::fs::CreateDirectories(std::u16string(kInstallDir) + u"\\bin\\data");
        if (g_ZevaUtil.CZESeal(clientKey, u"\n", std::u16string(kInstallDir) + ZEVA_USERINFO_FILE, nullptr) !=
            ZEVA_SEAL_OK)
            Fail("user file");
        CZevaUserManager users;
        UserMngInfRec user;
        user.userId = u"ichiro";
        user.passwdHash = CZevaUserManager::HashToText(u"pw");
        user.startDate = u"20240101000000";
        user.endDate = u"20991231235959";
        user.auth = 1;
        UserMediaInfRec card;
        card.entryName = u"card";
        std::memcpy(card.mediaId, CardId().data(), 32);
        if (users.LoadUserInfo() != 0 || users.AddUserMngInfRec(user) != 0 ||
            users.AddAuthMedia(u"ichiro", card) != 0)
            Fail("user");

        DWORD session = 0;
        // The new session's id goes into the login record below, which ties the card to the
        // session that is expected to lock.
        if (!plat::wts::CreateSession(u"ichiro", u"", false, u"", u"", session))
            Fail("session logon");
        ZEVALOGININFO login{};
        login.loginSeq = ZEVACOM_LOGINSEQ_LOGIN;
        std::memcpy(login.userId, u"ichiro", 7 * sizeof(char16_t));
        login.auth = 1;
        // The medium kind is shifted into place, as the login record's media type field holds it.
        login.authMediaType = static_cast<std::int32_t>(UM_MEDIAKIND_FELICA << UM_MEDIAKIND_SHIFT);
        std::memcpy(login.authMediaidId, CardId().data(), 32);
        login.sessionId = static_cast<std::int32_t>(session);
        comManager.SetLoginUserInfo(login);

        CZevaMediaMonitor monitor;
        if (!monitor.StartMonitor())
            Fail("StartMonitor");
        // The round length after ZEVA_TIME_SCALE. For example, a scale giving 500 ms rounds
        // expects 1500 ms and allows a worst of 1600 ms.
        const DWORD roundMs = plat::time::ScaleMs(ZEVA_MEDIAMON_PERIOD_MS);
        const double expectedMs = 3.0 * roundMs;
        // A fixed seed, so every run of the benchmark draws the same removal points.
        std::mt19937 random(20261212);
        // The bounds are inclusive, so a delay can be anything from 0 to a full round.
        std::uniform_int_distribution<DWORD> phase(0, roundMs);
        std::vector<double> times;
        for (int i = 0; i < kRemovals; ++i) {
            if (!plat::media::InsertMedium(plat::media::Reader::IcCard, 0, CardId(), 1))
                Fail("insert");
            const auto seenBy = Clock::now() + std::chrono::seconds(30);
            // Waits until the IC slot has a user and no rounds are counted missing. Each removal
            // thus starts from a settled monitor, with a 30 s cap.
            while (monitor.GetSlots()[ZEVA_MEDIAMON_IC_SLOT].userId.empty() ||
                   monitor.GetRoundState().missingCount != 0)
                if (Clock::now() > seenBy)
                    Fail("the monitor does not see the card");
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The random delay places the removal at a random point of the monitor's round, which
            // spreads the measured times across the round.
            std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));

            plat::media::MediumInfo removed;
            if (!plat::media::RemoveMedium(plat::media::Reader::IcCard, 0, removed))
                Fail("remove");
            // The clock starts only after RemoveMedium returns, as the removal command would.
            const auto removedAt = Clock::now();
            // Polls every 2 ms, so a measured time can be up to about 2 ms late.
            while (!Locked(session)) {
                if (Clock::now() - removedAt > std::chrono::seconds(30))
                    Fail("the session was not locked");
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - removedAt).count());
            // Unlocks the session so that the next insertion and removal start from an unlocked
            // session.
            plat::wts::UnlockSession(session);
        }
        monitor.EndMonitor();
        _ComManager = nullptr;

        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        // The average of the two middle sorted values, since kRemovals is even.
        const double median = (sorted[kRemovals / 2 - 1] + sorted[kRemovals / 2]) / 2;
        const double worst = sorted.back();
        std::printf("removal to locked session, %d removals at random points of the round\n", kRemovals);
        std::printf("  rounds: 3 x %u ms = %.0f ms (goal: worst <= %.0f ms)\n", roundMs, expectedMs,
                    expectedMs + 100);
        std::printf("  median %.1f ms, worst %.1f ms, best %.1f ms\n", median, worst, sorted.front());
        std::printf("  worst over the three rounds: %+.1f ms\n", worst - expectedMs);
        // Exit status 2 when the worst time is over three rounds plus 100 ms, and 0 otherwise.
        // Failures exit earlier with status 1.
        result = worst <= expectedMs + 100 ? 0 : 2;
    }
    // Runs after the scope has ended, so the monitor and managers are gone first. A Fail exits
    // before this point, leaving the host running and the folder in place.
    RunProgram("zevahost", {"shutdown"});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return result;
}
