// What the dialog tests share: a site that records what the dialogs asked of
// the tile and answers as the test says, and a fixture that runs a dialog on a
// thread of its own while the test acts as the user through the headless back
// end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Text.h"
#include "Platform/Ui.h"
#include "Platform/UiDriver.h"
#include "ZevaDialogSite.h"
#include "ZevaDialogState.h"

namespace dialogtest {

using namespace std::chrono_literals;
constexpr auto kBound = std::chrono::seconds(20);

class FakeSite : public ZevaDialogSite {
public:
    ZEVAAUTHINFO auth{};
    bool retryAuth = false;
    int lockCount = 3;
    bool lockedOut = false;
    std::u16string winUser = u"carol";
    std::u16string winDomain;
    std::u16string winPassword = u"Old-pass1";

    bool lockOutCountReadable = true;
    DWORD lockOutCount = 0;
    std::vector<DWORD> storedCounts;
    std::vector<std::u16string> staffNumbers;

    // The agent's answer to a password change.
    int changeResult = 0;
    std::int32_t changeErrId = 0;
    std::int32_t minLength = 0;
    std::vector<ZEVACHANGEPASSINFO> changes;

    std::vector<std::pair<std::int32_t, std::int32_t>> logoffs;
    std::function<ZEVALOGININFO(int call)> loginInfo;
    int loginInfoCalls = 0;

    ZEVAAUTHINFO& AuthInfo() override { return auth; }
    void SetRetryAuth(bool retry) override { retryAuth = retry; }
    int LockCount() const override { return lockCount; }
    void SetLockOut(bool value) override { lockedOut = value; }
    std::u16string WinUserName() const override { return winUser; }
    std::u16string WinDomain() const override { return winDomain; }
    std::u16string WinPassword() const override { return winPassword; }
    void SetWinPassword(std::u16string_view password) override { winPassword = password; }
    BOOL GetRegLockOutCount(DWORD* count) override {
        if (!lockOutCountReadable)
            return FALSE;
        *count = lockOutCount;
        return TRUE;
    }
    BOOL SetRegLockOutCount(DWORD count) override {
        lockOutCount = count;
        lockOutCountReadable = true;
        storedCounts.push_back(count);
        return TRUE;
    }
    BOOL SetRegStaffNumber(LPCWSTR number) override {
        staffNumbers.emplace_back(number);
        return TRUE;
    }
    int ComPasswordChange(ZEVACHANGEPASSINFO* info, std::int32_t* errId) override {
        changes.push_back(*info);
        info->minLength = minLength;
        *errId = changeErrId;
        return changeResult;
    }
    int ComUserLogoff(std::int32_t sessionId, std::int32_t keepAuth) override {
        logoffs.emplace_back(sessionId, keepAuth);
        return 0;
    }
    BOOL ComGetLoginInfomation(ZEVALOGININFO* info) override {
        *info = loginInfo ? loginInfo(loginInfoCalls) : ZEVALOGININFO{};
        ++loginInfoCalls;
        return TRUE;
    }
};

inline void SetField(WCHAR (&field)[128], std::u16string_view text) {
    std::fill(std::begin(field), std::end(field), u'\0');
    std::copy(text.begin(), text.end(), field);
}

// Acts as the user on the dialogs of the process.
class DialogHelper {
public:
    void Begin() {
        plat::ui::UseBackend(plat::ui::Backend::Headless);
        g_dwDecideCAD = 1;
        g_hWnd = nullptr;
        g_hReadyDlg = nullptr;
        g_hWaitDlg = nullptr;
    }
    void End() {
        g_dwDecideCAD = 1;
        g_hWnd = nullptr;
        unsetenv("ZEVA_TIME_SCALE");
        plat::ui::UseBackend(plat::ui::Backend::Unattended);
    }

    // Runs the dialog on its own thread and waits until its window is up.
    std::future<plat::ui::INT_PTR> Open(std::function<plat::ui::INT_PTR()> run, std::u16string_view caption) {
        auto result = std::async(std::launch::async, std::move(run));
        EXPECT_TRUE(m_driver.WaitForWindow(caption, kBound)) << plat::text::ToUtf8(caption);
        return result;
    }
    static plat::ui::INT_PTR Result(std::future<plat::ui::INT_PTR>& f) {
        if (f.wait_for(kBound) != std::future_status::ready) {
            ADD_FAILURE() << "the dialog did not end";
            return -2;
        }
        return f.get();
    }

    void Type(int id, std::u16string_view text) {
        std::string error;
        ASSERT_TRUE(m_driver.Type(id, text, true, &error)) << error;
    }
    void Press(int id) {
        std::string error;
        ASSERT_TRUE(m_driver.Press(id, &error)) << error;
    }
    // Waits for a message box with exactly this text and answers it with button.
    void Answer(std::u16string_view text, int button = 1) {
        ASSERT_TRUE(m_driver.WaitForText(text, kBound)) << plat::text::ToUtf8(text) << "\n"
                                                         << plat::ui::Driver::Describe(m_driver.Screen());
        const plat::ui::WindowState* box = Window(109);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(ControlText(*box, 1009), text);
        const HWND handle = box->handle;
        HWND below = nullptr;
        for (const auto& w : m_screen.windows)
            if (w.handle != handle) {
                below = w.handle;
                break;
            }
        Press(button);
        ASSERT_TRUE(WaitUntil([&] { return !plat::ui::IsWindow(handle); }));
        // The dialog under the box goes on with the answer (clears fields, moves
        // the focus) before it waits for input again; what the test reads next
        // is what it shows then.
        if (below && plat::ui::IsWindow(below))
            m_driver.WaitForInputIdle(below, kBound);
    }
    static bool WaitUntil(const std::function<bool()>& done) {
        for (auto until = std::chrono::steady_clock::now() + kBound; std::chrono::steady_clock::now() < until;) {
            if (done())
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // The open window made from resource id (a fresh copy of the screen).
    const plat::ui::WindowState* Window(int templateId) {
        m_screen = m_driver.Screen();
        for (const auto& w : m_screen.windows)
            if (w.templateId == templateId)
                return &w;
        return nullptr;
    }
    static const plat::ui::ControlState* Control(const plat::ui::WindowState& w, int id) {
        for (const auto& c : w.controls)
            if (c.id == id)
                return &c;
        return nullptr;
    }
    static std::u16string ControlText(const plat::ui::WindowState& w, int id) {
        const auto* c = Control(w, id);
        return c ? c->text : u"<no control>";
    }

    plat::ui::Driver m_driver;
    plat::ui::ScreenState m_screen;
};

class DialogTest : public ::testing::Test, public DialogHelper {
protected:
    void SetUp() override { Begin(); }
    void TearDown() override { End(); }
};

} // namespace dialogtest
