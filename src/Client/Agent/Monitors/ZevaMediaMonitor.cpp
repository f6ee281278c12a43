/*
 * Tracks which IC and USB media are present and which user each belongs to, and locks the
 * workstation when the logon medium stays absent. StartMonitor opens a named event, starts the
 * media library and starts a thread that wakes once per period. Each round, under the shared
 * state's lock, the thread reads the readers, refreshes the slots and looks up new media in the
 * user file. In blocking mode it also counts rounds that lack the logon user's medium. LockStop
 * and LockStart switch between registration and blocking mode, and every query takes the same
 * lock. The state sits behind a shared_ptr, so a thread that fails to stop in time can be detached
 * with its own share while the object starts over with fresh state.
 */
#include "Monitors/ZevaMediaMonitor.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>

#include <fmt/printf.h>

#include "Common/ZevaUtil.h"
#include "Platform/LastError.h"
#include "Platform/Modules.h"
#include "Platform/OsVersion.h"
#include "Platform/Sessions.h"
#include "Platform/Text.h"
#include "Platform/WtsApiModule.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaUserManager.h"

CZevaMediaMonitor* _MediaMonitor = nullptr;

namespace {

bool IsZeroId(const BYTE* id) {
    static constexpr BYTE kNone[ZEVA_MEDIAID_SIZE] = {};
    return std::memcmp(id, kNone, ZEVA_MEDIAID_SIZE) == 0;
}

// Stops at the first zero or at capacity, so an unterminated field is cut rather than over-read:
// capacity 4 holding "ab", zero, 'x' gives "ab".
std::u16string WideField(const WCHAR* field, std::size_t capacity) {
    std::size_t length = 0;
    while (length < capacity && field[length] != 0)
        ++length;
    return std::u16string(field, length);
}

} // namespace

bool ZEVAMEDIASLOT::operator==(const ZEVAMEDIASLOT& other) const {
    // RunRound detects a change in the slots through this comparison, so a difference in user,
    // presence or id sets mediaUpdated.
    return userId == other.userId && present == other.present &&
           std::memcmp(mediaId, other.mediaId, ZEVA_MEDIAID_SIZE) == 0;
}

// Kept alive by both the object and the thread through shared_ptr, so a detached thread never
// touches freed memory.
struct CZevaMediaMonitor::SharedState {
    // The media lock: guards everything below.
    plat::CriticalSection lock;
    // TRUE is blocking mode, where rounds may lock the workstation; LockStop sets it to FALSE for
    // registration mode.
    BOOL block = TRUE;
    BOOL mediaUpdated = TRUE;
    WORD registrationType = 0;
    ZevaMediaSlots slots{};
    std::string lastRecordTrace;
    // The thread's own values: whether the previous round was in normal
    // monitoring, the missing-medium count and the rounds run.
    BOOL previousBlock = TRUE;
    int missingCount = 0;
    int rounds = 0;

    // Set by the thread as it ends.
    plat::Event finished{true, false};
    // Set when the thread was left behind: it ends at its next step without
    // reading the login record or the user file again.
    std::atomic<bool> abandoned = false;
};

CZevaMediaMonitor::CZevaMediaMonitor() : m_state(std::make_shared<SharedState>()) {
    plat::wts::RegisterBuiltinWtsApiModule();
}

CZevaMediaMonitor::~CZevaMediaMonitor() {
    // Stops and joins or detaches the thread, so the std::thread member is never destroyed while
    // joinable.
    StopThread();
}

BOOL CZevaMediaMonitor::StartMonitor() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> StartMonitor");
    try {
        // The thread opens an event with the same name, so StopThread's Set wakes it; any
        // exception here is reported as out of memory.
        m_event = plat::Event::Named(ZEVA_MEDIAMON_EVENT_NAME, true, false);
    } catch (const std::exception&) {
        ZTRACE(ZEVA_LOG_ERROR, "StartMonitor FALSE Err=%d", static_cast<int>(ERROR_NOT_ENOUGH_MEMORY));
        return FALSE;
    }
    {
        // Starts from empty slots in blocking mode with mediaUpdated set, so the first change seen
        // by a caller comes from the new run.
        std::lock_guard lock(m_state->lock);
        m_state->slots = ZevaMediaSlots{};
        m_state->registrationType = 0;
        m_state->block = TRUE;
        m_state->mediaUpdated = TRUE;
    }
    ZEVMEDIASETTINGS settings{};
    if (_ComManager) {
        // The configured waits are in seconds: 5 becomes 5000 ms. Without a COM manager both waits
        // stay 0.
        settings.icWaitMs = _ComManager->GetIcWait() * 1000;
        settings.usbWaitMs = _ComManager->GetUsbWait() * 1000;
    }
    // On failure the event is dropped, so a later StartMonitor begins from the same clean state.
    if (const int error = ZevMedia_Start(&settings); error != ZEVMEDIA_OK) {
        m_event.reset();
        ZTRACE(ZEVA_LOG_ERROR, "ZevMedia_Start() FALSE Err=%d", error);
        return FALSE;
    }
    // A thread still running from an earlier start is kept; only the library is restarted.
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread(MonitorThread, m_state);
        } catch (const std::system_error& error) {
            // Undoes the library start and the event, so a failed start leaves nothing running.
            ZevMedia_Stop();
            m_event.reset();
            ZTRACE(ZEVA_LOG_ERROR, "StartMonitor FALSE Err=%d",
                   static_cast<int>(plat::ErrorFromErrno(error.code().value())));
            return FALSE;
        }
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< StartMonitor");
    return TRUE;
}

BOOL CZevaMediaMonitor::EndMonitor() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> EndMonitor");
    // A failed library stop is only logged; the thread is still stopped and the modes reset.
    if (const int error = ZevMedia_Stop(); error != ZEVMEDIA_OK)
        ZTRACE(ZEVA_LOG_ERROR, "ZevMedia_Stop() FALSE Err=%d", error);
    StopThread();
    {
        std::lock_guard lock(m_state->lock);
        m_state->registrationType = 0;
        m_state->block = TRUE;
        m_state->mediaUpdated = TRUE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< EndMonitor");
    return TRUE;
}

void CZevaMediaMonitor::StopThread() {
    if (m_event)
        m_event->Set();
    if (m_thread.joinable()) {
        // The thread's exit guard sets finished on every exit path, so a thread that ends early
        // does not cost the full wait.
        if (m_state->finished.Wait(ZEVA_MEDIAMON_END_WAIT_MS) == WAIT_OBJECT_0) {
            m_thread.join();
        } else {
            // A thread cannot be ended from outside. It is left behind with its
            // own share of the state and ends at its next step.
            ZTRACE(ZEVA_LOG_ERROR, "MediaMonitor thread did not end; left behind");
            // The flag goes on the old state before it is replaced; the detached thread reads it
            // there and ends, and whatever it still writes lands in state nobody reads.
            m_state->abandoned = true;
            m_thread.detach();
            m_state = std::make_shared<SharedState>();
        }
    }
    m_event.reset();
}

void CZevaMediaMonitor::GetMediaInfo(const std::u16string& userId, int mediaType, BOOL anyMedium,
                                     ZEVAMEDIASLOT& slot, int& count) {
    // The whole query runs under the media lock, so it never sees a round's half-updated slots.
    std::lock_guard lock(m_state->lock);
    ZTRACE(ZEVA_LOG_NORMAL, ">>> GetMediaInfo uid[%s],mediaType[%d]", userId, mediaType);
    slot = ZEVAMEDIASLOT{};
    count = 0;
    bool copied = false;
    const ZevaMediaSlots& slots = m_state->slots;
    // The IC slot is taken when anyMedium is set or it names a user; the userId filter is not
    // applied to it. For example, ALL with an empty userId, anyMedium FALSE, an IC slot with a
    // user and two USB slots with users gives the IC slot and a count of 3.
    if (mediaType == ZEVA_MEDIAINFO_ALL || mediaType == ZEVA_MEDIAINFO_IC) {
        const ZEVAMEDIASLOT& ic = slots[ZEVA_MEDIAMON_IC_SLOT];
        if (anyMedium || !ic.userId.empty()) {
            slot = ic;
            count = 1;
            copied = true;
        }
    }
    if (mediaType == ZEVA_MEDIAINFO_ALL || mediaType == ZEVA_MEDIAINFO_USB) {
        for (int i = 0; i < ZEVA_MEDIAMON_USB_SLOTS; ++i) {
            const ZEVAMEDIASLOT& usb = slots[i];
            bool match;
            // A given userId matches case-insensitively; without one, anyMedium counts every
            // present USB medium, owned or not, and otherwise only slots with a known user.
            if (!userId.empty())
                match = plat::text::EqualsNoCase(usb.userId, userId);
            else
                match = anyMedium ? usb.present != 0 : !usb.userId.empty();
            if (!match)
                continue;
            // The first matching USB slot is copied out only when the IC slot was not.
            if (!copied) {
                slot = usb;
                copied = true;
            }
            ++count;
        }
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< GetMediaInfo");
}

BOOL CZevaMediaMonitor::IsUpMedia() {
    std::lock_guard lock(m_state->lock);
    // Set by StartMonitor, EndMonitor and any round whose slots changed; cleared only by Logoff.
    return m_state->mediaUpdated;
}

void CZevaMediaMonitor::Logoff() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> Logoff");
    {
        std::lock_guard lock(m_state->lock);
        m_state->mediaUpdated = FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< Logoff");
}

void CZevaMediaMonitor::LockStop(WORD mediaType) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> LockStop");
    {
        std::lock_guard lock(m_state->lock);
        m_state->block = FALSE;
        m_state->registrationType = mediaType;
        // Clearing the slots makes the next registration round look up every medium again.
        m_state->slots = ZevaMediaSlots{};
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< LockStop");
}

void CZevaMediaMonitor::LockStart() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> LockStart");
    {
        std::lock_guard lock(m_state->lock);
        // Unlike LockStop this keeps the slots. The next round does not check for a lock, because
        // previousBlock is still FALSE.
        m_state->registrationType = 0;
        m_state->block = TRUE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< LockStart");
}

void CZevaMediaMonitor::ResetSlots() {
    std::lock_guard lock(m_state->lock);
    m_state->slots = ZevaMediaSlots{};
}

ZevaMediaSlots CZevaMediaMonitor::GetSlots() {
    std::lock_guard lock(m_state->lock);
    return m_state->slots;
}

CZevaMediaMonitor::RoundState CZevaMediaMonitor::GetRoundState() {
    std::lock_guard lock(m_state->lock);
    return {m_state->rounds, m_state->missingCount};
}

// ---------------------------------------------------------------------------
// The monitor thread

void CZevaMediaMonitor::MonitorThread(std::shared_ptr<SharedState> state) {
    // Sets finished however the function returns, including the early return when the event cannot
    // be opened.
    struct FinishedSignal {
        SharedState& state;
        ~FinishedSignal() { state.finished.Set(); }
    } finishedSignal{*state};

    ZTRACE(ZEVA_LOG_NORMAL, ">>> MediaMonitor");
    std::shared_ptr<plat::Event> event;
    try {
        // The thread opens its own handle to the named event; if that fails it ends at once, and
        // finished is still set.
        event = plat::Event::Named(ZEVA_MEDIAMON_EVENT_NAME, true, false);
    } catch (const std::exception&) {
        ZTRACE(ZEVA_LOG_ERROR, "OpenEvent FALSE Err=%d", static_cast<int>(ERROR_NOT_ENOUGH_MEMORY));
        return;
    }
    {
        // The counters start from zero at each thread start, under the lock that GetRoundState
        // uses.
        std::lock_guard lock(state->lock);
        state->previousBlock = TRUE;
        state->missingCount = 0;
        state->rounds = 0;
    }
    for (;;) {
        const DWORD result = event->Wait(ZEVA_MEDIAMON_PERIOD_MS);
        // Ending is checked on every wake, so an abandoned thread stops at its next timeout
        // without running another round.
        if (result == WAIT_OBJECT_0 || state->abandoned) {
            ZTRACE(ZEVA_LOG_NORMAL, "MediaMonitor End");
            break;
        }
        if (result == WAIT_FAILED) {
            ZTRACE(ZEVA_LOG_ERROR, "WaitForSingleObject FALSE Err=%d",
                   static_cast<int>(plat::GetLastError()));
            break;
        }
        // Any other wait result neither ends the loop nor runs a round; the loop simply waits
        // again.
        if (result == WAIT_TIMEOUT)
            RunRound(*state);
    }
    event.reset();
    ZTRACE(ZEVA_LOG_NORMAL, "<<< MediaMonitor");
}

void CZevaMediaMonitor::RunRound(SharedState& state) {
    // The whole round, including reader access and user-file lookups, holds the media lock, so
    // callers of the query methods wait for it.
    std::lock_guard lock(state.lock);
    if (state.block) {
        const ZevaMediaSlots before = state.slots;
        // Blocking rounds read with normal set to 1 and any IC type; registration rounds read with
        // 0 and the type given to LockStop.
        ReadMedia(state, 1, static_cast<WORD>(ZEVMEDIA_TYPE_ANY));
        if (state.slots != before)
            state.mediaUpdated = TRUE;
        // A check is skipped on the first blocking round after registration mode. Round N after
        // LockStart only reads media, and round N+1 may lock.
        if (state.previousBlock && !state.abandoned)
            CheckLock(state);
    } else {
        ZTRACE(ZEVA_LOG_NORMAL, "_MediaMonitor->m_block[FALSE]");
        ReadMedia(state, 0, state.registrationType);
    }
    state.previousBlock = state.block;
    ++state.rounds;
}

// Reads the readers and brings the slots up to date; a failed read counts as
// no media at all.
void CZevaMediaMonitor::ReadMedia(SharedState& state, int normal, WORD icType) {
    ZEVMEDIAINFO record{};
    record.media[ZEVMEDIA_IC_INDEX].mediaType = icType;
    if (const int error = ZevMedia_GetMediaInformation(&record, normal); error != ZEVMEDIA_OK) {
        ZTRACE(ZEVA_LOG_ERROR, "ZevMedia_GetMediaInformation() FALSE Err=%d", error);
        // A failed read is replaced by an empty record, which clears every slot below.
        record = ZEVMEDIAINFO{};
    }
    TraceRecord(state, record);
    for (int i = 0; i < ZEVA_MEDIAMON_SLOT_COUNT; ++i) {
        const ZEVMEDIARECORD& medium = record.media[i];
        ZEVAMEDIASLOT& slot = state.slots[i];
        if (medium.present == 0) {
            slot = ZEVAMEDIASLOT{};
        } else if (std::memcmp(slot.mediaId, medium.mediaId, ZEVA_MEDIAID_SIZE) != 0 || slot.userId.empty()) {
            // Once abandoned, the thread stops before reading the user file; slots not yet visited
            // keep their old values.
            if (state.abandoned)
                return;
            SetMediaInfo(state, record, i);
        }
    }
}

// Locks the workstation on the third round in a row in which none of the
// present media belongs to the user logged on with a medium.
void CZevaMediaMonitor::CheckLock(SharedState& state) {
    // A reference, so the count carries over from round to round inside the shared state.
    int& missingCount = state.missingCount;
    ZEVALOGININFO login{};
    // Without login information the round neither counts nor locks.
    if (!_ComManager || !_ComManager->GetLoginUserInfo_NoInOutLog(login)) {
        ZTRACE(ZEVA_LOG_ERROR, "GetLoginUserInfo() false");
        return;
    }
    // Only a login with auth 1 to 3, a medium other than a fingerprint, a non-zero medium id and
    // the logged-in sequence is watched; other logins leave the count as it is.
    const bool mediumLogin = login.auth >= 1 && login.auth <= 3 &&
                             MediaKindOf(static_cast<DWORD>(login.authMediaType)) != UM_MEDIAKIND_FINGER &&
                             !IsZeroId(login.authMediaidId) && login.loginSeq == ZEVACOM_LOGINSEQ_LOGIN;
    if (!mediumLogin)
        return;
    const std::u16string loginUser = WideField(login.userId, std::size(login.userId));
    // Any slot, IC or USB, that names the logon user ends the check without counting.
    for (const ZEVAMEDIASLOT& slot : state.slots) {
        if (!slot.userId.empty() && plat::text::EqualsNoCase(slot.userId, loginUser))
            return;
    }
    // Missing rounds raise the count up to ZEVA_MEDIAMON_MISSING_ROUNDS; the next missing round
    // after that locks.
    if (missingCount < ZEVA_MEDIAMON_MISSING_ROUNDS) {
        ++missingCount;
        return;
    }
    // From major version 6 the logon session is locked through its user token; older systems lock
    // in the agent's own context.
    if (plat::os::GetVersion().major >= 6) {
        ZTRACE(ZEVA_LOG_NORMAL, "===== LockWorkstation(Windows Vista,Windows7) =====");
        if (!WindowsLockForVista(static_cast<DWORD>(login.sessionId)))
            ZTRACE(ZEVA_LOG_ERROR, "WindowsLockForVista() ERROR.");
    } else {
        ZTRACE(ZEVA_LOG_NORMAL, "===== LockWorkstation(WinXP、Win2000Pro) =====");
        if (!WindowsLockForXP2K())
            ZTRACE(ZEVA_LOG_ERROR, "WindowsLockForXP2K ERROR. GLS=[%u]", plat::GetLastError());
    }
    // The count restarts after any lock attempt, whether it succeeded or not.
    missingCount = 0;
}

void CZevaMediaMonitor::SetMediaInfo(SharedState& state, const ZEVMEDIAINFO& record, int index) {
    ZEVAMEDIASLOT& slot = state.slots[index];
    const ZEVMEDIARECORD& medium = record.media[index];
    // A medium swapped for another within one round must not keep the first
    // one's user: the slot names a user only when this medium belongs to one.
    if (std::memcmp(slot.mediaId, medium.mediaId, ZEVA_MEDIAID_SIZE) != 0)
        slot.userId.clear();
    slot.present = medium.present;
    std::memcpy(slot.mediaId, medium.mediaId, ZEVA_MEDIAID_SIZE);
    // The user file is loaded fresh for each lookup. If loading fails, the slot keeps its new id
    // and presence without a user, so the next round tries again.
    CZevaUserManager users;
    if (const DWORD error = users.LoadUserInfo(); error != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadUserInfo failed:%d", error);
        return;
    }
    UserMngInfRec user;
    const DWORD result = users.GetUserInfoFromMedia(medium.mediaId, user);
    // When the medium is not found, the user name stays empty: cleared above if the id changed,
    // otherwise it was already empty.
    if (result == UM_SUCCESS)
        slot.userId = user.userId;
    else if (result == UM_NOT_FOUND)
        ZTRACE(ZEVA_LOG_NORMAL, "SetMediaInfo().GetUserInfoFromMedia() Not Found.");
    else
        ZTRACE(ZEVA_LOG_ERROR, "SetMediaInfo().GetUserInfoFromMedia() failed:%d", result);
}

void CZevaMediaMonitor::TraceRecord(SharedState& state, const ZEVMEDIAINFO& record) {
    // With USB flags 1 and 0 and an IC flag of 1, the line reads ZEVMEDIAINFO=[10,1].
    std::string line = "ZEVMEDIAINFO=[";
    for (std::uint32_t i = 0; i < ZEVMEDIA_USB_COUNT; ++i)
        line += fmt::sprintf("%d", static_cast<int>(record.media[i].present));
    line += fmt::sprintf(",%d]", static_cast<int>(record.media[ZEVMEDIA_IC_INDEX].present));
    // Only changes are logged, so an unchanged set of media does not repeat in the log every
    // round.
    if (line == state.lastRecordTrace)
        return;
    state.lastRecordTrace = line;
    ZTRACE(ZEVA_LOG_NORMAL, "%s", line);
}

// ---------------------------------------------------------------------------
// Workstation lock. The lock process ("rundll32.exe user32.dll,LockWorkStation"
// started as the session's user on "WinSta0\default") is the machine's lock of
// that session; it ends as soon as the desktop is locked, with exit code 0.

BOOL CZevaMediaMonitor::WindowsLockForVista(DWORD sessionId) {
    // WTSQueryUserToken is resolved at run time, and the library is freed on every path below.
    const plat::HMODULE library = plat::LoadLibrary(u"Wtsapi32.dll");
    if (!library) {
        ZTRACE(ZEVA_LOG_ERROR, "WindowsLockForVista() LoadLibrary() ERROR. GLS=%u ", plat::GetLastError());
        return FALSE;
    }
    const auto queryUserToken = reinterpret_cast<plat::wts::PFN_WTSQueryUserToken>(
        plat::GetProcAddress(library, "WTSQueryUserToken"));
    if (!queryUserToken) {
        ZTRACE(ZEVA_LOG_ERROR, "WindowsLockForVista() GetProcAddress() ERROR.");
        plat::FreeLibrary(library);
        return FALSE;
    }
    plat::wts::UserToken token;
    if (!queryUserToken(sessionId, token)) {
        // The error is saved before FreeLibrary, which may change the last error.
        const DWORD error = plat::GetLastError();
        plat::FreeLibrary(library);
        ZTRACE(ZEVA_LOG_ERROR, "WindowsLockForVista() WTSQueryUserToken() ERROR.  GLS=%u SessoinID=%d", error,
               static_cast<int>(sessionId));
        return FALSE;
    }
    // The token has already been obtained, so the library is no longer needed for the lock.
    plat::FreeLibrary(library);
    // The lock runs as the token's user, in the token's session.
    if (!plat::wts::LockSession(token.sessionId)) {
        ZTRACE(ZEVA_LOG_ERROR, "WindowsLockForVista() CreateProcessAsUser() ERROR. GLS=%u",
               plat::GetLastError());
        return FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "WindowsLockForVista() LockWorkStation Process END. EXITCODE=[%ld]", 0L);
    return TRUE;
}

BOOL CZevaMediaMonitor::WindowsLockForXP2K() {
    // In the agent's own context: its session, or from the services' session
    // the active console session.
    if (!plat::wts::LockWorkStation()) {
        ZTRACE(ZEVA_LOG_ERROR, "WindowsLockForVista() CreateProcessAsUser() ERROR. GLS=%u",
               plat::GetLastError());
        return FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "WindowsLockForVista() LockWorkStation Process END. EXITCODE=[%ld]", 0L);
    return TRUE;
}
