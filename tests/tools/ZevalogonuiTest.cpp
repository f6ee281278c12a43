// zevalogonui headless against a small provider library: loading failures,
// script mistakes, the order of the provider calls, the tile's fields and
// events, a provider dialog over the tile, and failed expectations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/MachineRoot.h"
#include "support/StoryBound.h"

namespace {

using zevatest::ProgramResult;

// kFake is the default provider for Play; the library without DllCanUnloadNow is used only to
// check that a provider lacking that export is refused.
const std::string kFake = std::string(ZEVA_LIB_DIR) + "/libzevafakeprovider.so";
const std::string kFakeWithoutCanUnload = std::string(ZEVA_LIB_DIR) + "/libzevafakeprovidernounload.so";

class ZevalogonuiTest : public ::testing::Test {
protected:
    // Writes the story to story.story in the root, replacing the one of any earlier call, then
    // runs zevalogonui with --provider, --script and the extra args in that order;
    // FAKE_PROVIDER_LOG and FAKE_PROVIDER_MODE give the provider library its log path and its
    // mode. Error messages name the script story.story, which the expectations below quote.
    ProgramResult Play(const std::string& story, std::vector<std::string> args = {}, const std::string& mode = "",
                       const std::string& provider = kFake) {
        const std::string script = m_root.File("story.story");
        zevatest::WriteTextFile(script, story);
        std::vector<std::string> all = {"--provider", provider, "--script", script};
        all.insert(all.end(), args.begin(), args.end());
        return zevatest::RunProgram("zevalogonui", all,
                                    {"FAKE_PROVIDER_LOG=" + Log(), "FAKE_PROVIDER_MODE=" + mode});
    }
    std::string Log() const { return m_root.File("provider.log"); }
    // The log file lives as long as the root, so it is not cleared between Play calls within one
    // test; a test that runs several stories removes it before each.
    std::string Calls() const { return zevatest::ReadTextFile(Log()); }

    zevatest::MachineRoot m_root;
};

TEST_F(ZevalogonuiTest, AProviderThatCannotBeUsedEndsWithAClearMessage) {
    const std::string notALibrary = m_root.File("text.so");
    zevatest::WriteTextFile(notALibrary, "not a library\n");
    struct Case {
        std::string provider;
        std::string message;
    };
    const std::vector<Case> cases = {
        {m_root.File("missing.so"), "cannot load the provider"},
        {notALibrary, "cannot load the provider"},
        {kFakeWithoutCanUnload, "does not export DllCanUnloadNow"},
        {"ZevaProvider.dll", "cannot load the provider \"ZevaProvider.dll\""}, // not installed on this machine
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        // Loading fails before the story matters, so its one line is never played; the checks want
        // a plain exit with status 2, not a signal.
        ProgramResult r = Play("expect-window Logon\n", {}, "", c.provider);
        EXPECT_FALSE(r.signaled);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(ZevalogonuiTest, ScriptMistakesAreNamedByLineBeforeAnythingRuns) {
    struct Case {
        std::string story;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"expect Logon\nfly away\n", "story.story:2: unknown action 'fly'"},
        {"type \"User name\n", "story.story:1: a quote is not closed"},
        {"type-control abc x\n", "story.story:1: 'type-control' takes a number first"},
        {"wait forever\n", "story.story:1: 'wait' takes a number of seconds"},
        {"submit now\n", "story.story:1: 'submit' takes 0 words, found 1"},
        {"expect \"a\\q\"\n", "story.story:1: unknown escape \\q"},
        {"press\n", "story.story:1: 'press' takes 1 word, found 0"},
        {"card-on 12ab\n", "story.story:1: 'card-on' takes the card's identifier: 64 hexadecimal digits"},
        {"hold logon go\n", "story.story:1: 'hold' takes submission or serialization first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.story);
        ProgramResult r = Play(c.story);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(Calls(), ""); // the provider was never loaded
    }
    // Play always writes its script, so a missing script is run directly with a path that was
    // never created.
    ProgramResult missing = zevatest::RunProgram("zevalogonui", {"--provider", kFake, "--script", m_root.File("none")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("cannot read the script"), std::string::npos) << missing.err;
}

TEST_F(ZevalogonuiTest, TheTileFollowsTheProviderAndTheSubmissionReachesTheAuthority) {
    // No host runs on this machine: the authority cannot be reached and the
    // provider is told so through ReportResult.
    ProgramResult r = Play(R"S(# A user types a name and a password into the tile
expect-window Logon
expect "Fake provider"
expect-no "Hello"
type "Windows ユーザ名" alice
expect "Hello, alice"
type 3 "pass word"
submit
expect "Logon refused (0xC0020017)"
expect-no-logon
)S");
    // Status 0 means every step held, including expect-no-logon after the refused submission.
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(r.out.find("pass word"), std::string::npos);
    EXPECT_NE(r.out.find("LsaLogonUser: status 0xC0020017"), std::string::npos) << r.out;
    // The log gives the order of the provider calls: the filter and the usage scenario come before
    // any credential exists, and the two Advise calls are undone in reverse order at the end. The
    // password field's line carries no value, so the typed password reaches neither this log nor
    // the output.
    EXPECT_EQ(Calls(), "Filter\n"
                       "SetUsageScenario 1\n"
                       "provider.Advise\n"
                       "GetFieldDescriptorCount\n"
                       "GetCredentialCount\n"
                       "GetCredentialAt\n"
                       "credential.Advise\n"
                       "SetSelected\n"
                       "SetStringValue user alice\n"
                       "SetStringValue password\n"
                       "GetSerialization\n"
                       "ReportResult 0xC0020017\n"
                       "SetDeselected\n"
                       "credential.UnAdvise\n"
                       "provider.UnAdvise\n");
    // Every object the provider made was released.
    EXPECT_EQ((r.out + r.err).find("objects alive"), std::string::npos) << r.out << r.err;
}

// A provider that never returns from a call: the story fails at its next
// bounded wait, the screen gives the provider its teardown bound and leaves,
// all within the sum of the story's bounds.
TEST_F(ZevalogonuiTest, AProviderStuckInACallCannotHoldTheScreenPastItsBounds) {
    // The story's timeout of 2 seconds bounds each wait, so expect-logon fails on its own bound
    // rather than waiting for the provider.
    const std::string script = m_root.File("stuck.story");
    zevatest::WriteTextFile(script, "timeout 2\n"
                                    "type \"Windows ユーザ名\" alice\n"
                                    "submit\n"
                                    "expect-logon\n");
    const auto r = zevatest::PlayStoryWithinBound(script, {"--provider", kFake}, "0.01",
                                                  {"FAKE_PROVIDER_LOG=" + Log(), "FAKE_PROVIDER_MODE=hang"});
    // Status 1 marks the failed story; GetSerialization in the log shows the submission reached
    // the provider before the call that did not return.
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("the provider did not return within 5 s after the story ended"), std::string::npos)
        << r.err;
    EXPECT_NE(Calls().find("GetSerialization"), std::string::npos);
}

TEST_F(ZevalogonuiTest, SubmittingWithoutAUserShowsTheProvidersStatusAndSubmitsNothing) {
    // Nothing is typed before submit; the expected status text comes from the provider, and no
    // LsaLogonUser line in the output means no submission reached the authority.
    ProgramResult r = Play("submit\nexpect \"Type a user name.\"\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("LsaLogonUser"), std::string::npos) << r.out;
}

TEST_F(ZevalogonuiTest, AProviderDialogOverTheTileTakesTheInputUntilItEnds) {
    ProgramResult r = Play(R"S(expect-window "Fake product logon"
press OK
expect-window "Fake error"
expect "Enter the product user."
enter
expect-no-window "Fake error"
type-control 111 carol
press OK
expect "Product user carol is ready"
)S",
                           {}, "dialog");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(Calls().find("dialog 1\n"), std::string::npos) << Calls();

    struct Case {
        const char* action;
        const char* result;
    };
    // Three other ways to end the dialog: the timer and the screensaver lead to the same logged
    // line, escape to another.
    for (const Case& c : {Case{"timer 3", "dialog 32000\n"}, Case{"screensaver", "dialog 32000\n"},
                          Case{"escape", "dialog 2\n"}}) {
        SCOPED_TRACE(c.action);
        // Removing the log first keeps a line left by an earlier run from satisfying the search
        // below.
        std::remove(Log().c_str());
        ProgramResult ended = Play(std::string("expect-window \"Fake product logon\"\n") + c.action +
                                       "\nexpect-no-window \"Fake product logon\"\n",
                                   {}, "dialog");
        EXPECT_EQ(ended.exitCode, 0) << ended.err;
        EXPECT_NE(Calls().find(c.result), std::string::npos) << Calls();
    }
}

TEST_F(ZevalogonuiTest, AFieldOfTheDialogOnTopIsFilledByTheLabelBesideIt) {
    ProgramResult r = Play(R"S(expect-window "Fake product logon"
fill "Product user" carol
press OK
expect "Product user carol is ready"
)S",
                           {}, "dialog");
    EXPECT_EQ(r.exitCode, 0) << r.err;

    // A label nowhere, and a label of the tile under the dialog: only the
    // window on top takes typing.
    for (const char* label : {"Nickname", "Windows ユーザ名"}) {
        SCOPED_TRACE(label);
        // The third line of each story is the fill, the line the error must name; timeout 0.3
        // keeps its failed search short. One label exists nowhere, the other belongs to the tile
        // under the open dialog, and both fail the same way.
        ProgramResult missing = Play(std::string("expect-window \"Fake product logon\"\ntimeout 0.3\nfill \"") +
                                         label + "\" carol\n",
                                     {}, "dialog");
        EXPECT_EQ(missing.exitCode, 1);
        EXPECT_NE(missing.err.find("story.story:3: fill"), std::string::npos) << missing.err;
        EXPECT_NE(missing.err.find("the window \"Fake product logon\" has no field labelled \"" +
                                   std::string(label) + "\""),
                  std::string::npos)
            << missing.err;
    }
}

TEST_F(ZevalogonuiTest, AFailedExpectationNamesItsLineAndShowsTheScreen) {
    ProgramResult r = Play(R"S(expect-window "Fake product logon"
timeout 0.3
type "Windows ユーザ名" bob
)S",
                           {}, "dialog");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("story.story:3: type \"Windows ユーザ名\" bob"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("a dialog is open over it"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("window \"Fake product logon\" (dialog 200)"), std::string::npos) << r.err;

    ProgramResult missing = Play("timeout 0.2\nexpect \"Welcome back\"\n");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("story.story:2: expect \"Welcome back\""), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("was not shown within 0.2 s"), std::string::npos) << missing.err;
}

TEST_F(ZevalogonuiTest, AScenarioOrFilterThatShowsNoTileEndsTheScreen) {
    // In no-unlock mode the provider refuses the unlock scenario, so the expected Unlock window
    // never appears and the error says why.
    ProgramResult unlock = Play("timeout 1\nexpect-window Unlock\n", {"--scenario", "unlock"}, "no-unlock");
    EXPECT_EQ(unlock.exitCode, 1);
    EXPECT_NE(unlock.err.find("does not take the unlock scenario"), std::string::npos) << unlock.err;

    ProgramResult hidden = Play("timeout 1\ntype \"Windows ユーザ名\" x\n", {}, "hide-self");
    EXPECT_EQ(hidden.exitCode, 1);
    EXPECT_NE(hidden.err.find("the logon screen has ended"), std::string::npos) << hidden.err;
    EXPECT_NE(hidden.err.find("the provider's filter hides the provider's own tile"), std::string::npos)
        << hidden.err;
}

} // namespace
