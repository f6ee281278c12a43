// Plays a logon story against the screen: each action goes to the windows
// through plat::ui::Driver and waits (up to the script's time-out) until its
// target can take it and the target's thread is idle, as a person waits for
// the screen to answer before the next key; each expectation waits up to the
// same bound. The first
// failure ends the story with a message that names the line and shows the
// screen as it was.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "LogonUiScreen.h"
#include "LogonUiScript.h"
#include "Platform/UiDriver.h"

class LogonUiScriptRunner {
public:
    LogonUiScriptRunner(LogonUiScreen& screen, std::string scriptName, std::function<void(const std::string&)> out);

    // True when every step held; otherwise false with failure set.
    bool Run(const std::vector<LogonUiScriptStep>& steps, std::string& failure);
    // A pause before each step, for a person following the story on the terminal.
    void SetPace(std::chrono::milliseconds pace) { m_pace = pace; }

private:
    bool Step(const LogonUiScriptStep& step, std::string& what);
    // Tries act until it succeeds or the bound passes; the last error stays in what.
    bool Retry(const std::function<bool(std::string*)>& act, std::string& what);
    bool PressLabelled(const std::string& label, std::string* error);
    bool FillLabelled(const std::string& label, const std::u16string& text, std::string* error);

    LogonUiScreen& m_screen;
    std::string m_scriptName;
    std::function<void(const std::string&)> m_out;
    plat::ui::Driver m_driver;
    std::chrono::milliseconds m_bound{10000};
    std::chrono::milliseconds m_pace{0};
};
