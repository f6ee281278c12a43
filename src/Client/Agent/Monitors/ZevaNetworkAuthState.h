// How authentication sees network authentication: whether it is enabled and,
// when it is, the key-server status. The key-server worker registers itself as
// the source when it starts; while no source is registered, network
// authentication counts as disabled.
#pragma once

#include <functional>

constexpr int ZEVA_NETWORKAUTH_DISCONNECTED = 0;
constexpr int ZEVA_NETWORKAUTH_CHECKING = 1;
constexpr int ZEVA_NETWORKAUTH_CONNECTED = 2;

struct ZevaNetworkAuthState {
    bool enabled = false;
    int status = ZEVA_NETWORKAUTH_DISCONNECTED;
};

using ZevaNetworkAuthSource = std::function<ZevaNetworkAuthState()>;

// Registers the source (an empty one removes it).
void SetNetworkAuthSource(ZevaNetworkAuthSource source);
// The state now: the source's answer, or disabled.
ZevaNetworkAuthState GetNetworkAuthState();
