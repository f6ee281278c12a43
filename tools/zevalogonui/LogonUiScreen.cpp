/*
 * Drives one logon or unlock run against a loaded provider on the thread that calls Run. The run
 * goes through the filter, the usage scenario, the field descriptors, a tile window and the
 * default credential, then a dialog message loop in which TileProc routes input, selection,
 * credential-change and stop messages. Submit serializes the credential, passes it to LsaLogonUser
 * and reports the outcome back to the credential. Other threads touch only the window, the stop,
 * logon and finish flags and the pending hold, all under m_mutex, and learn of changes through
 * m_changed. Provider events and Stop reach the run thread by posting private messages, not by
 * calling the provider.
 */
#include "LogonUiScreen.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "Platform/Lsa.h"
#include "Platform/Text.h"

using namespace plat::credui;
using namespace plat::ui;

namespace {

// Messages the screen sends itself.
constexpr UINT kSelectMessage = WM_USER + 1;
// Posted by the provider's event sink from whatever thread the provider calls it on.
constexpr UINT kCredentialsChangedMessage = WM_USER + 2;
// Posted by Stop; the run thread turns it into PostQuitMessage, since the quit must be queued on
// the thread that runs the loop.
constexpr UINT kStopMessage = WM_USER + 3;

// The system's own password provider, which a filter may hide.
// {60B78E88-EAD8-445C-9CFD-0B87F74EA6CD}
constexpr CLSID kPasswordProviderClsid = {
    0x60B78E88, 0xEAD8, 0x445C, {0x9C, 0xFD, 0x0B, 0x87, 0xF7, 0x4E, 0xA6, 0xCD}};

// Preset before GetCredentialCount so an untouched default index is recognised; it is logged as
// -1.
constexpr DWORD kNoDefault = 0xFFFFFFFF;

std::string Hex(HRESULT value) { return fmt::format("0x{:08X}", static_cast<std::uint32_t>(value)); }

// A task-memory text from the provider, shown and freed.
std::u16string TakeText(LPWSTR text) {
    // A null text yields an empty string, and the pointer is freed either way.
    std::u16string copy = text ? std::u16string(text) : std::u16string();
    CoTaskMemFree(text);
    return copy;
}

} // namespace

LogonUiScreen::LogonUiScreen(LogonUiProviderModule& module, LogonUiOptions options)
    : m_module(module), m_options(std::move(options)), m_providerEvents([this] {
          std::lock_guard lock(m_mutex);
          if (m_window)
              PostMessage(m_window, kCredentialsChangedMessage, 0, 0);
      }) {}

void LogonUiScreen::Log(const std::string& line) {
    if (m_options.log)
        m_options.log(line);
}

bool LogonUiScreen::Run(std::string& error) {
    const CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus = m_options.scenario;
    // Every return of Run goes through finish, so the provider is released and WaitForTile and
    // WaitForLogon wake even on failure.
    auto finish = [&](bool ok) {
        Teardown();
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_changed.notify_all();
        return ok;
    };

    // The filter decides which providers show their tiles.
    if (ICredentialProviderFilter* filter = m_module.CreateFilter()) {
        // Only this provider and the system password provider are offered; the filter may clear
        // either flag.
        const CLSID providers[] = {LogonUiProviderModule::kProviderClsid, kPasswordProviderClsid};
        BOOL allow[] = {TRUE, TRUE};
        const HRESULT hr = filter->Filter(cpus, 0, providers, allow, 2);
        filter->Release();
        Log(fmt::format("filter: {} (provider {}, password provider {})", Hex(hr), allow[0] ? "shown" : "hidden",
                        allow[1] ? "shown" : "hidden"));
        // A failed Filter call does not end the run; only a successful one that hides this
        // provider does.
        if (SUCCEEDED(hr) && !allow[0]) {
            error = "the provider's filter hides the provider's own tile";
            return finish(false);
        }
    }

    m_provider = m_module.CreateProvider(error);
    if (!m_provider)
        return finish(false);
    HRESULT hr = m_provider->SetUsageScenario(cpus, 0);
    Log("SetUsageScenario: " + Hex(hr));
    if (FAILED(hr)) {
        error = "the provider does not take the " +
                std::string(cpus == CPUS_UNLOCK_WORKSTATION ? "unlock" : "logon") + " scenario (" + Hex(hr) + ")";
        return finish(false);
    }
    // A failed Advise is logged but does not end the run.
    hr = m_provider->Advise(&m_providerEvents, 0);
    Log("Advise: " + Hex(hr));

    DWORD count = 0;
    hr = m_provider->GetFieldDescriptorCount(&count);
    // More than 256 fields counts as unusable, which bounds the descriptor loop below.
    if (FAILED(hr) || count > 256) {
        error = "the provider gives no usable field count (" + Hex(hr) + ", " + std::to_string(count) + ")";
        return finish(false);
    }
    std::vector<LogonUiTile::Field> fields;
    for (DWORD i = 0; i < count; ++i) {
        CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* descriptor = nullptr;
        hr = m_provider->GetFieldDescriptorAt(i, &descriptor);
        if (FAILED(hr) || !descriptor) {
            error = fmt::format("the provider gives no descriptor for field {} ({})", i, Hex(hr));
            return finish(false);
        }
        LogonUiTile::Field field;
        field.id = descriptor->dwFieldID;
        field.type = descriptor->cpft;
        field.label = TakeText(descriptor->pszLabel);
        // The label is copied and freed by TakeText before the descriptor itself is freed.
        CoTaskMemFree(descriptor);
        fields.push_back(std::move(field));
    }
    Log(fmt::format("fields: {}", fields.size()));

    m_tile = std::make_unique<LogonUiTile>(cpus == CPUS_UNLOCK_WORKSTATION ? u"Unlock computer" : u"Logon",
                                           std::move(fields));
    // this travels as the dialog's init parameter and comes back in TileProc through DWLP_USER.
    HWND window = m_tile->Create(TileProc, reinterpret_cast<LPARAM>(this));
    if (!window) {
        error = "the tile's window could not be made";
        return finish(false);
    }
    {
        // Publishing the window under the lock lets WaitForTile return it and lets Stop and the
        // event sink post to it from now on.
        std::lock_guard lock(m_mutex);
        m_window = window;
        m_changed.notify_all();
    }
    // A false from TakeCredential is not fatal by itself, since a credential without auto logon
    // also gives false; only a missing credential ends the run.
    if (!TakeCredential() && !m_credential) {
        error = "the provider offers no credential";
        return finish(false);
    }
    // Posted rather than called, so selection happens inside the message loop once the dialog is
    // running.
    PostMessage(window, kSelectMessage, 0, 0);

    {
        std::lock_guard lock(m_mutex);
        // Stop may have come before the window was published and so could not post; the quit is
        // queued here instead.
        if (m_stop)
            PostQuitMessage(0);
    }
    MSG msg;
    // GetMessage gives 0 on WM_QUIT and -1 on error, and both end the loop.
    while (GetMessage(&msg, nullptr, 0, 0) > 0)
        if (!IsDialogMessage(window, &msg))
            DispatchMessage(&msg);
    return finish(true);
}

bool LogonUiScreen::TakeCredential() {
    DWORD count = 0, defaultIndex = kNoDefault;
    BOOL autoLogon = FALSE;
    HRESULT hr = m_provider->GetCredentialCount(&count, &defaultIndex, &autoLogon);
    Log(fmt::format("GetCredentialCount: {} count {} default {} auto logon {}", Hex(hr), count,
                    defaultIndex == kNoDefault ? -1 : static_cast<long long>(defaultIndex), autoLogon ? 1 : 0));
    if (FAILED(hr) || count == 0)
        return false;
    // An out-of-range default, kNoDefault included, falls back to the first credential; for
    // example, count 2 and default 5 give index 0.
    const DWORD index = defaultIndex < count ? defaultIndex : 0;
    ICredentialProviderCredential* credential = nullptr;
    hr = m_provider->GetCredentialAt(index, &credential);
    if (FAILED(hr) || !credential) {
        Log("GetCredentialAt: " + Hex(hr));
        return false;
    }
    // The old credential is dropped only once a new one is in hand, so a failed fetch keeps the
    // current one.
    DropCredential();
    m_credential = credential;
    hr = m_credential->Advise(m_tile.get());
    Log("credential Advise: " + Hex(hr));
    m_tile->Refresh(m_credential);
    // Auto logon counts only with a valid default; for example, count 1, default kNoDefault and
    // autoLogon TRUE return false.
    return autoLogon && defaultIndex < count;
}

void LogonUiScreen::DropCredential() {
    if (!m_credential)
        return;
    m_credential->UnAdvise();
    m_credential->Release();
    m_credential = nullptr;
}

void LogonUiScreen::Teardown() {
    if (m_credential) {
        // The credential is told it is deselected before it is unadvised and released.
        m_credential->SetDeselected();
        DropCredential();
    }
    if (m_provider) {
        m_provider->UnAdvise();
        m_provider->Release();
        m_provider = nullptr;
    }
    HWND window = nullptr;
    {
        std::lock_guard lock(m_mutex);
        window = m_window;
        m_window = nullptr;
    }
    // The window is taken out under the lock, so the event sink and Stop no longer post to it, and
    // destroyed after the lock is released.
    if (window)
        DestroyWindow(window);
}

void LogonUiScreen::Stop() {
    std::lock_guard lock(m_mutex);
    m_stop = true;
    if (m_window)
        PostMessage(m_window, kStopMessage, 0, 0);
}

INT_PTR LogonUiScreen::TileProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // lParam is the screen pointer that Run passed to Create.
        SetWindowLongPtr(hwnd, DWLP_USER, lParam);
        // The tile takes input once its credential has been selected: the fields
        // get their first texts after this and SetSelected may still set them, and
        // either would overwrite what was typed before.
        EnableWindow(hwnd, FALSE);
        return TRUE;
    }
    auto* self = reinterpret_cast<LogonUiScreen*>(GetWindowLongPtr(hwnd, DWLP_USER));
    // Messages that arrive before WM_INITDIALOG find no pointer and get default handling.
    if (!self)
        return FALSE;
    switch (message) {
    case WM_COMMAND: self->OnCommand(LOWORD(wParam), HIWORD(wParam)); return TRUE;
    case kSelectMessage: self->Select(); return TRUE;
    case kCredentialsChangedMessage:
        self->Log("CredentialsChanged");
        // The new credential replaces the shown one and, if it asks for auto logon, is submitted
        // at once without Select.
        if (self->TakeCredential())
            self->Submit();
        return TRUE;
    case kStopMessage: PostQuitMessage(0); return TRUE;
    case WM_CLOSE: return TRUE; // the logon screen stays
    }
    return FALSE;
}

void LogonUiScreen::OnCommand(int id, WORD code) {
    if (!m_credential)
        return;
    // Controls that belong to no field are ignored.
    auto field = m_tile->FieldOfControl(id);
    if (!field)
        return;
    switch (field->type) {
    case CPFT_EDIT_TEXT:
    case CPFT_PASSWORD_TEXT:
        if (code == EN_CHANGE) {
            HWND window = m_tile->Window();
            std::u16string text = GetDlgItemText(window, id);
            m_tile->NoteTyped(field->id, text);
            m_credential->SetStringValue(field->id, text.c_str());
            // The local copy of the typed text is zeroed once the credential has been given it.
            std::fill(text.begin(), text.end(), u'\0');
        }
        break;
    case CPFT_SUBMIT_BUTTON: Submit(); break;
    case CPFT_COMMAND_LINK: m_credential->CommandLinkClicked(field->id); break;
    case CPFT_CHECKBOX: {
        BOOL checked = FALSE;
        m_tile->ToggleCheckbox(field->id, checked);
        m_credential->SetCheckboxValue(field->id, checked);
        break;
    }
    default: break;
    }
}

void LogonUiScreen::Select() {
    if (!m_credential)
        return;
    BOOL autoLogon = FALSE;
    const HRESULT hr = m_credential->SetSelected(&autoLogon);
    Log(fmt::format("SetSelected: {} auto logon {}", Hex(hr), autoLogon ? 1 : 0));
    // The window is enabled whether SetSelected succeeded or not, so input starts only after the
    // provider's selection texts are in place.
    EnableWindow(m_tile->Window(), TRUE);
    if (SUCCEEDED(hr) && autoLogon)
        Submit();
}

void LogonUiScreen::Submit() {
    // m_submitting refuses a second Submit while one is still under way on this thread.
    if (m_submitting || !m_credential)
        return;
    m_submitting = true;
    // A test hold here delays the request to the provider.
    WaitIfHeld(HoldPoint::Serialization);
    CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
    CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION serialization{};
    LPWSTR statusText = nullptr;
    CREDENTIAL_PROVIDER_STATUS_ICON icon = CPSI_NONE;
    HRESULT hr = m_credential->GetSerialization(&response, &serialization, &statusText, &icon);
    Log(fmt::format("GetSerialization: {} response {}", Hex(hr), static_cast<int>(response)));
    std::u16string status = TakeText(statusText);
    // A provider that fails without a word still leaves the person a reason.
    if (status.empty() && FAILED(hr))
        status = plat::text::FromUtf8("The logon could not be completed (" + Hex(hr) + ")");
    if (!status.empty()) {
        m_tile->SetStatus(status);
        Log("status: " + plat::text::ToUtf8(status));
    }
    std::vector<BYTE> block;
    // Only a block of 1 to 65536 bytes is copied; a larger one leaves block empty, though the
    // provider's buffer is still zeroed and freed.
    if (serialization.rgbSerialization && serialization.cbSerialization > 0 &&
        serialization.cbSerialization <= 64 * 1024)
        block.assign(serialization.rgbSerialization, serialization.rgbSerialization + serialization.cbSerialization);
    if (serialization.rgbSerialization)
        std::memset(serialization.rgbSerialization, 0, serialization.cbSerialization);
    CoTaskMemFree(serialization.rgbSerialization);

    // Anything but a finished credential, including the untouched preset response, ends this
    // attempt and allows another.
    if (FAILED(hr) || response != CPGSR_RETURN_CREDENTIAL_FINISHED) {
        m_submitting = false;
        return;
    }
    // The class id is a field of the struct and is still readable after the byte buffer was freed.
    if (!(serialization.clsidCredentialProvider == LogonUiProviderModule::kProviderClsid)) {
        Log("the serialization names another provider; not submitted");
        std::fill(block.begin(), block.end(), BYTE{0});
        m_submitting = false;
        return;
    }

    plat::lsa::LogonSubmission submission;
    submission.authenticationPackage = serialization.ulAuthenticationPackage;
    submission.serialization = std::move(block);
    submission.remote = m_options.remote;
    submission.winStationName = m_options.winStationName;
    // sessionToUnlock is filled only in the unlock scenario.
    if (m_options.scenario == CPUS_UNLOCK_WORKSTATION)
        submission.sessionToUnlock = m_options.session;
    // A second hold point sits after serialization and before the security authority sees it.
    WaitIfHeld(HoldPoint::Submission);
    plat::lsa::LogonOutcome outcome;
    // A failed call is reported to the credential as RPC_NT_SERVER_UNAVAILABLE, so ReportResult
    // always gets a status.
    if (!plat::lsa::LsaLogonUser(submission, outcome)) {
        outcome.status = plat::lsa::RPC_NT_SERVER_UNAVAILABLE;
        outcome.subStatus = 0;
    }
    std::fill(submission.serialization.begin(), submission.serialization.end(), BYTE{0});
    Log(fmt::format("LsaLogonUser: status {} substatus {}", Hex(outcome.status), Hex(outcome.subStatus)));

    LPWSTR resultText = nullptr;
    CREDENTIAL_PROVIDER_STATUS_ICON resultIcon = CPSI_NONE;
    hr = m_credential->ReportResult(outcome.status, outcome.subStatus, &resultText, &resultIcon);
    Log("ReportResult: " + Hex(hr));
    if (std::u16string text = TakeText(resultText); !text.empty()) {
        m_tile->SetStatus(text);
        Log("status: " + plat::text::ToUtf8(text));
    }
    // Cleared before the success check; on success the posted quit ends Run's loop instead.
    m_submitting = false;
    if (outcome.status == plat::lsa::STATUS_SUCCESS) {
        Log(fmt::format("{}: session {}", m_options.scenario == CPUS_UNLOCK_WORKSTATION ? "unlocked" : "logged on",
                        outcome.sessionId));
        {
            std::lock_guard lock(m_mutex);
            m_loggedOn = true;
            m_changed.notify_all();
        }
        PostQuitMessage(0);
    }
}

void LogonUiScreen::Hold(HoldPoint point, std::string releaseFile, std::chrono::milliseconds bound) {
    std::lock_guard lock(m_mutex);
    // A new hold replaces any pending one, since only one is kept.
    m_hold = PendingHold{point, std::move(releaseFile), bound};
}

void LogonUiScreen::WaitIfHeld(HoldPoint point) {
    PendingHold hold;
    {
        std::lock_guard lock(m_mutex);
        // Only a hold for this point applies, and it is consumed, so later submissions run unheld.
        if (!m_hold || m_hold->point != point)
            return;
        hold = *m_hold;
        m_hold.reset();
    }
    const char* step = point == HoldPoint::Serialization ? "serialization" : "submission";
    Log(fmt::format("held: {} until {} exists", step, hold.releaseFile));
    const auto end = std::chrono::steady_clock::now() + hold.bound;
    std::error_code error;
    // With an error_code this check does not throw; an error counts as "not there", and polling
    // goes on every 10 ms until the bound.
    while (!std::filesystem::exists(hold.releaseFile, error)) {
        if (std::chrono::steady_clock::now() >= end) {
            Log(fmt::format("held: {} released by the time-out", step));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Log(fmt::format("held: {} released", step));
}

LogonUiTile* LogonUiScreen::WaitForTile(std::chrono::milliseconds bound) {
    std::unique_lock lock(m_mutex);
    // Also returns when the bound passes; a run that finished without a window gives null.
    m_changed.wait_for(lock, bound, [&] { return m_window || m_finished; });
    return m_window ? m_tile.get() : nullptr;
}

bool LogonUiScreen::WaitForLogon(std::chrono::milliseconds bound) {
    std::unique_lock lock(m_mutex);
    // A time-out, or a finished run without a logon, gives false.
    return m_changed.wait_for(lock, bound, [&] { return m_loggedOn || m_finished; }) && m_loggedOn;
}

bool LogonUiScreen::LoggedOn() {
    std::lock_guard lock(m_mutex);
    return m_loggedOn;
}

bool LogonUiScreen::Finished() {
    std::lock_guard lock(m_mutex);
    return m_finished;
}
