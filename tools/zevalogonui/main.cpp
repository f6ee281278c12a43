// zevalogonui: the logon screen. It loads the credential provider library,
// runs the logon or unlock scenario as the logon screen does (filter, usage
// scenario, fields, credential, selection, serialization, submission to the
// machine's security authority, result), and shows the tile and the
// provider's dialogs on the terminal for a person, or plays a logon story
// (--script) headless; --terminal shows a story being played.
//
//   zevalogonui [--provider PATH] [--scenario logon|unlock] [--session ID] [--remote]
//               [--winstation NAME] [--script FILE [--terminal] [--pace S]] [--quiet]
//
// Exit codes: 0 the story ran to its end (on the terminal: a logon took
// place), 1 an action or expectation of the story failed (on the terminal: the
// screen was left without a logon), 2 the arguments, the script, the terminal
// or the provider are unusable.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "LogonUiProviderModule.h"
#include "LogonUiScreen.h"
#include "LogonUiScript.h"
#include "LogonUiScriptRunner.h"
#include "Platform/Text.h"
#include "Platform/Time.h"
#include "Platform/Ui.h"
#include "ToolCommandLine.h"
#include "ToolMain.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitStoryFailed = 1;
constexpr int kExitUnusable = 2;
constexpr std::size_t kScriptMaxBytes = 1024 * 1024;
// How long the screen may take to put its provider away after the story: a
// minute, running as the machine's time runs, and never less than 5 s.
constexpr DWORD kTeardownMs = 60000;
constexpr DWORD kTeardownFloorMs = 5000;

std::chrono::milliseconds TeardownBound() {
    return std::chrono::milliseconds(std::max(plat::time::ScaleMs(kTeardownMs), kTeardownFloorMs));
}

bool ReadScript(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the script \"" + path + "\"";
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    if (text.size() > kScriptMaxBytes) {
        error = "the script \"" + path + "\" is larger than 1 MiB";
        return false;
    }
    return true;
}

int Body(int argc, char** argv) {
    CLI::App app{"zevalogonui: the logon screen; plays a logon story against the credential provider"};
    std::string provider = "ZevaProvider.dll";
    std::string scenario = "logon";
    std::string script;
    std::string winStation;
    unsigned session = 0;
    bool sessionGiven = false;
    bool remote = false;
    bool quiet = false;
    bool terminal = false;
    double pace = 0;
    app.add_option("--provider", provider,
                   "the provider library: a path, or a name looked up in the machine's system folder")
        ->capture_default_str();
    app.add_option("--scenario", scenario, "logon or unlock")
        ->check(CLI::IsMember({"logon", "unlock"}))
        ->capture_default_str();
    auto* sessionOption = app.add_option("--session", session, "the session the screen runs in (the locked one at unlock)")
                              ->check(CLI::Range(0u, 65535u));
    app.add_flag("--remote", remote, "a remote desktop session");
    app.add_option("--winstation", winStation, "the window station name of the new session");
    app.add_option("--script", script, "the logon story to play (without it: the terminal for a person)");
    app.add_flag("--terminal", terminal, "show the story on the terminal while it plays");
    app.add_option("--pace", pace, "seconds between the story's steps (to follow it on the terminal)")
        ->check(CLI::Range(0.0, 60.0));
    app.add_flag("--quiet", quiet, "print only failures");
    ToolCommandLine::SetFooter(app, ToolCommandLine::ExitStatusText(
                                        {{kExitOk, "the story ran to its end"},
                                         {kExitStoryFailed, "an action or expectation of the story failed"},
                                         {kExitUnusable, "the arguments, the script or the provider are unusable"}}));
    if (auto status = ToolCommandLine::Parse(app, "zevalogonui", argc, argv, kExitUnusable))
        return *status;
    sessionGiven = sessionOption->count() > 0;

    const bool interactive = script.empty();
    if (interactive)
        terminal = true;
    if (terminal && (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))) {
        std::cerr << "zevalogonui: standard input and output are not a terminal (use --script FILE to play a "
                     "story headless)\n";
        return kExitUnusable;
    }
    std::string text, error;
    std::optional<std::vector<LogonUiScriptStep>> steps;
    if (!interactive) {
        if (!ReadScript(script, text, error)) {
            std::cerr << "zevalogonui: " << error << "\n";
            return kExitUnusable;
        }
        steps = LogonUiScript::Parse(text, error);
        if (!steps) {
            std::cerr << "zevalogonui: " << script << ":" << error << "\n";
            return kExitUnusable;
        }
    }

    // The provider learns its session the way every process of the machine does.
    if (sessionGiven)
        setenv("ZEVA_SESSION_ID", std::to_string(session).c_str(), 1);
    plat::ui::UseBackend(plat::ui::Backend::Headless);

    LogonUiProviderModule module;
    if (!module.Load(plat::text::FromUtf8(provider), error)) {
        std::cerr << "zevalogonui: " << error << "\n";
        return kExitUnusable;
    }
    // On the terminal the screen's lines wait until the terminal is given back.
    std::vector<std::string> held;
    std::mutex heldMutex;

    LogonUiOptions options;
    options.scenario = scenario == "unlock" ? plat::credui::CPUS_UNLOCK_WORKSTATION : plat::credui::CPUS_LOGON;
    options.session = session;
    options.remote = remote;
    options.winStationName = plat::text::FromUtf8(winStation);
    auto print = [&](const std::string& line) {
        if (quiet)
            return;
        if (terminal) {
            std::lock_guard lock(heldMutex);
            held.push_back(line);
        } else {
            std::cout << line << std::endl;
        }
    };
    options.log = print;

    int status = kExitOk;
    {
        LogonUiScreen screen(module, options);
        std::string runError;
        bool runOk = true;
        if (terminal && !plat::ui::StartTerminal([&screen] { screen.Stop(); }, error)) {
            std::cerr << "zevalogonui: " << error << " (use --script FILE to play a story headless)\n";
            return kExitUnusable;
        }
        std::thread screenThread([&] {
            try {
                runOk = screen.Run(runError);
            } catch (const std::exception& e) {
                runOk = false;
                runError = e.what();
            }
        });

        std::string failure;
        if (interactive) {
            // A person works in the tile until a logon takes place or Ctrl+C.
            while (!screen.Finished())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!screen.LoggedOn())
                status = kExitStoryFailed;
        } else {
            LogonUiScriptRunner runner(screen, script, print);
            runner.SetPace(std::chrono::milliseconds(static_cast<long long>(pace * 1000)));
            if (!runner.Run(*steps, failure))
                status = kExitStoryFailed;
        }
        screen.Stop();
        const auto teardown = TeardownBound();
        const auto end = std::chrono::steady_clock::now() + teardown;
        while (!screen.Finished() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!screen.Finished()) {
            // The provider is still inside one of its own calls; leaving is all that is left.
            std::cerr << "zevalogonui: the provider did not return within "
                      << std::chrono::duration<double>(teardown).count() << " s after the story ended\n";
            std::cout.flush();
            plat::ui::StopTerminal();
            if (!failure.empty())
                std::cerr << "zevalogonui: " << failure;
            std::_Exit(status == kExitOk ? kExitStoryFailed : status);
        }
        screenThread.join();
        plat::ui::StopTerminal();
        for (const auto& line : held)
            std::cout << line << "\n";
        if (!failure.empty())
            std::cerr << "zevalogonui: " << failure;
        if (!runOk) {
            std::cerr << "zevalogonui: " << runError << "\n";
            if (status == kExitOk)
                status = kExitUnusable;
        }
    }
    std::string note;
    if (!module.Unload(&note)) {
        // The provider's threads may still run: the process ends here rather
        // than tear down what they use.
        std::cout << "zevalogonui: " << note << std::endl;
        std::cerr.flush();
        std::_Exit(status);
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    return ToolMain::Run("zevalogonui: ", ToolExitStatus{kExitUnusable, kExitUnusable}, argc, argv,
                         [&] { return Body(argc, argv); });
}
