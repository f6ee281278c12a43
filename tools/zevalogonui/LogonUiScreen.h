// The logon screen's run: the provider's filter and usage scenario, its fields
// and credential in a tile, the user's work in the tile, the serialization
// submitted to the security authority and the result reported back, then the
// provider released. Everything the provider is called with happens on the
// thread that runs Run, as on the real logon screen.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "LogonUiProviderEvents.h"
#include "LogonUiProviderModule.h"
#include "LogonUiTile.h"
#include "Platform/CredUi.h"
#include "Platform/Ui.h"

struct LogonUiOptions {
    plat::credui::CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario = plat::credui::CPUS_LOGON;
    DWORD session = 0; // the session the screen runs in (the locked one at unlock)
    bool remote = false;
    std::u16string winStationName;
    std::function<void(const std::string&)> log; // one line per event of the screen
};

class LogonUiScreen {
public:
    LogonUiScreen(LogonUiProviderModule& module, LogonUiOptions options);

    // Runs until the logon succeeds or Stop; false with error when the provider
    // could not be brought up to show its tile.
    bool Run(std::string& error);
    // Ends Run from any thread.
    void Stop();

    // Where a submission may be held (see Hold).
    enum class HoldPoint { Serialization, Submission };
    // From any thread: the next submission waits at point until releaseFile
    // exists or bound passes (printing "held: ..." when it begins to wait), so
    // that a test can make something happen at exactly that step.
    void Hold(HoldPoint point, std::string releaseFile, std::chrono::milliseconds bound);

    // The tile once it is shown (null when the bound passes or the run ended first).
    LogonUiTile* WaitForTile(std::chrono::milliseconds bound);
    // True once the security authority accepted a logon.
    bool WaitForLogon(std::chrono::milliseconds bound);
    bool LoggedOn();
    bool Finished();

private:
    static plat::ui::INT_PTR TileProc(HWND hwnd, UINT message, plat::ui::WPARAM wParam, plat::ui::LPARAM lParam);
    void OnCommand(int id, WORD code);
    // Gets the default credential, advises it and shows its fields; whether it
    // asks to be logged on at once.
    bool TakeCredential();
    void DropCredential();
    void Select();
    void Submit();
    void Log(const std::string& line);
    void Teardown();
    // Waits at point when a hold was asked for there (once).
    void WaitIfHeld(HoldPoint point);

    LogonUiProviderModule& m_module;
    LogonUiOptions m_options;
    plat::credui::ICredentialProvider* m_provider = nullptr;
    plat::credui::ICredentialProviderCredential* m_credential = nullptr;
    std::unique_ptr<LogonUiTile> m_tile;
    LogonUiProviderEvents m_providerEvents;
    bool m_submitting = false;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    HWND m_window = nullptr;
    bool m_stop = false;
    bool m_loggedOn = false;
    bool m_finished = false;
    struct PendingHold {
        HoldPoint point;
        std::string releaseFile;
        std::chrono::milliseconds bound;
    };
    std::optional<PendingHold> m_hold;
};
