/*
 * Keeps the registered network-authentication source under a mutex; each query copies it, calls
 * the copy after unlocking, and answers disabled when none is registered.
 */
#include "Monitors/ZevaNetworkAuthState.h"

#include <mutex>

namespace {

std::mutex g_sourceLock;
ZevaNetworkAuthSource g_source;

} // namespace

void SetNetworkAuthSource(ZevaNetworkAuthSource source) {
    std::lock_guard lock(g_sourceLock);
    g_source = std::move(source);
}

ZevaNetworkAuthState GetNetworkAuthState() {
    ZevaNetworkAuthSource source;
    {
        std::lock_guard lock(g_sourceLock);
        source = g_source;
    }
    return source ? source() : ZevaNetworkAuthState{};
}
