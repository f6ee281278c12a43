// Agent-wide flags shared by the service host, the interface methods and the
// monitors. Set at start by AgentInitialize; read and written on many threads.
#pragma once

#include <atomic>

#include "Platform/Types.h"

// 1 during the start-up grace period of the agent.
extern std::atomic<int> gAgentStarting;
// Set while a login notification waits for its Windows session.
extern std::atomic<int> gLoginWait;
// Set when a logoff arrives while a login is being authenticated.
extern std::atomic<int> gWinUserSwap;
// Set once every product was told to stop; the key-server check is skipped then.
extern std::atomic<int> gStopAllProduct;
// Set while locking the workstation on a removed fingerprint unit is suspended.
extern std::atomic<int> gFingerUnitLockStop;
// Set when the last login notification changed the Windows user; initially set.
extern std::atomic<int> gWinUserChanged;
// TRUE when fingerprint authentication is enabled on this PC (decided at start).
extern std::atomic<int> g_bFingerAuthEnable;
// UTC time at which the agent started.
extern SYSTEMTIME g_AgentStartTime;

// Puts every flag back to its state before start-up.
void ClearAgentFlags();
