/*
 * Defines the agent-wide flags with their start values; only gWinUserChanged starts at 1, and
 * ClearAgentFlags restores exactly these values while leaving g_AgentStartTime as it is.
 */
#include "Service/ZevaAgentFlags.h"

std::atomic<int> gAgentStarting{0};
std::atomic<int> gLoginWait{0};
std::atomic<int> gWinUserSwap{0};
std::atomic<int> gStopAllProduct{0};
std::atomic<int> gFingerUnitLockStop{0};
std::atomic<int> gWinUserChanged{1};
std::atomic<int> g_bFingerAuthEnable{0};
SYSTEMTIME g_AgentStartTime{};

void ClearAgentFlags() {
    gAgentStarting = 0;
    gLoginWait = 0;
    gWinUserSwap = 0;
    gStopAllProduct = 0;
    gFingerUnitLockStop = 0;
    gWinUserChanged = 1;
    g_bFingerAuthEnable = 0;
}
