// The longest a logon story may take at the logon screen, from the bounds its
// waits are documented to have, and a player that holds a story to it: a story
// still running past the sum of its bounds has a wait without one, and fails.
//
// The bounds: each step waits at most the story's current `timeout` (10 s at
// first), a step on the tile (`type`, `submit`) twice that (the tile, then its
// control); `wait S` takes S; a card step is one call to the host, bounded as
// every host call is; after the story the provider has a minute, scaled as the
// machine's time is and never under 5 s, to return from what it is doing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/HostClient.h"
#include "support/MachineRoot.h"

namespace zevatest {

inline std::chrono::milliseconds StoryBound(const std::string& storyPath, double timeScale) {
    using std::chrono::milliseconds;
    auto seconds = [](const std::string& word) {
        return milliseconds(static_cast<long long>(std::strtod(word.c_str(), nullptr) * 1000.0));
    };
    milliseconds stepBound(10000);
    milliseconds sum(0);
    std::istringstream lines(ReadTextFile(storyPath));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string verb, argument;
        words >> verb >> argument;
        if (verb.empty() || verb[0] == '#')
            continue;
        if (verb == "timeout")
            stepBound = seconds(argument);
        else if (verb == "wait")
            sum += seconds(argument);
        else if (verb == "card-on" || verb == "card-off")
            sum += milliseconds(plat::host::kDefaultCallTimeoutMs);
        else if (verb == "type" || verb == "submit")
            sum += 2 * stepBound;
        else
            sum += stepBound;
    }
    const auto teardown =
        std::max(milliseconds(static_cast<long long>(60000 * timeScale)), milliseconds(5000));
    return sum + teardown;
}

// Plays a story at the logon screen (zevalogonui, headless) with its waits
// scaled by timeScale, and fails the test if it runs past the sum of its bounds.
inline ProgramResult PlayStoryWithinBound(const std::string& storyPath, std::vector<std::string> args,
                                          const std::string& timeScale,
                                          std::vector<std::string> extraEnv = {}) {
    const auto bound = StoryBound(storyPath, std::strtod(timeScale.c_str(), nullptr));
    args.push_back("--script");
    args.push_back(storyPath);
    extraEnv.push_back("ZEVA_TIME_SCALE=" + timeScale);
    ProgramResult r = RunProgramWithin(bound, "zevalogonui", args, extraEnv);
    EXPECT_FALSE(r.timedOut) << storyPath << " ran past the sum of its bounds ("
                             << std::chrono::duration<double>(bound).count() << " s)\n"
                             << r.out << r.err;
    return r;
}

} // namespace zevatest
