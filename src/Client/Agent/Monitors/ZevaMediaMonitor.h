// The media monitor: once a second it reads which authentication media are in
// the PC's readers (through the media library), keeps a table of them and of
// the product user each belongs to, and locks the workstation when the user
// logged on with a medium has had none of their media present for three
// rounds. The interface asks it which media are present and switches it into
// a registration mode while an administrator adds media.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <thread>

#include "Maker/ZevMedia.h"
#include "Platform/Sync.h"
#include "Platform/Types.h"
#include "Store/ZevaDataStore.h"

// Name of the event whose signal ends the monitor thread.
inline constexpr char16_t ZEVA_MEDIAMON_EVENT_NAME[] = u"ZEVA_MEDIAMON_EVENT";

// Period of the monitor's rounds and the longest wait for its thread to end
// (both scaled by the process's time scale).
constexpr DWORD ZEVA_MEDIAMON_PERIOD_MS = 1000;
constexpr DWORD ZEVA_MEDIAMON_END_WAIT_MS = 5000;

// Rounds without the user's medium that are counted before the next one locks.
constexpr int ZEVA_MEDIAMON_MISSING_ROUNDS = 2;

// Media types of GetMediaInfo.
constexpr int ZEVA_MEDIAINFO_ALL = 0;
constexpr int ZEVA_MEDIAINFO_IC = 1;
constexpr int ZEVA_MEDIAINFO_USB = 2;

constexpr int ZEVA_MEDIAMON_SLOT_COUNT = static_cast<int>(ZEVMEDIA_COUNT);
constexpr int ZEVA_MEDIAMON_USB_SLOTS = static_cast<int>(ZEVMEDIA_USB_COUNT);
constexpr int ZEVA_MEDIAMON_IC_SLOT = static_cast<int>(ZEVMEDIA_IC_INDEX);

// One medium at the PC and the product user it belongs to.
struct ZEVAMEDIASLOT {
    std::u16string userId; // empty: the medium belongs to no known user
    DWORD present = 0;     // 0: no medium
    BYTE mediaId[ZEVA_MEDIAID_SIZE] = {};

    bool operator==(const ZEVAMEDIASLOT& other) const;
};

using ZevaMediaSlots = std::array<ZEVAMEDIASLOT, ZEVA_MEDIAMON_SLOT_COUNT>;

class CZevaMediaMonitor {
public:
    CZevaMediaMonitor();
    // Ends a thread that EndMonitor did not end, as EndMonitor does.
    ~CZevaMediaMonitor();
    CZevaMediaMonitor(const CZevaMediaMonitor&) = delete;
    CZevaMediaMonitor& operator=(const CZevaMediaMonitor&) = delete;

    // Empties the slots, arms normal monitoring, starts the media library with
    // the configured waits and the monitor thread.
    BOOL StartMonitor();
    // Stops the media library and the thread (waiting up to 5000 ms; a thread
    // that has not ended by then is left behind and never touches the agent
    // again). Always TRUE.
    BOOL EndMonitor();

    // The first present medium of the asked kind (0 all, 1 IC card, 2 USB)
    // and how many match; see the operation's description in the source.
    void GetMediaInfo(const std::u16string& userId, int mediaType, BOOL anyMedium, ZEVAMEDIASLOT& slot,
                      int& count);
    BOOL IsUpMedia();
    void Logoff();
    // Registration mode for media of that type (the IC-card type asked of the
    // media library), and back to normal monitoring.
    void LockStop(WORD mediaType);
    void LockStart();
    // Empties all slots (fingerprint mode, where the monitor never runs).
    void ResetSlots();
    // A copy of the slot table.
    ZevaMediaSlots GetSlots();
    // For watching the monitor from outside: the rounds run since the thread
    // started and the current missing-medium count.
    struct RoundState {
        int rounds = 0;
        int missingCount = 0;
    };
    RoundState GetRoundState();

    // Lock the desktop of a session as its user, or the agent's own
    // workstation; TRUE when the lock ran to its end.
    static BOOL WindowsLockForVista(DWORD sessionId);
    static BOOL WindowsLockForXP2K();

private:
    struct SharedState;
    static void MonitorThread(std::shared_ptr<SharedState> state);
    static void RunRound(SharedState& state);
    static void ReadMedia(SharedState& state, int normal, WORD icType);
    static void CheckLock(SharedState& state);
    static void SetMediaInfo(SharedState& state, const ZEVMEDIAINFO& record, int index);
    static void TraceRecord(SharedState& state, const ZEVMEDIAINFO& record);
    void StopThread();

    // Everything the monitor thread touches lives here, so that a thread left
    // behind never reaches freed memory.
    std::shared_ptr<SharedState> m_state;
    std::shared_ptr<plat::Event> m_event;
    std::thread m_thread;
};

// The one media monitor of the agent, created by AgentInitialize.
extern CZevaMediaMonitor* _MediaMonitor;
