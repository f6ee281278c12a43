// The agent's registration data: its AppID, its class with the ProgIDs, and its
// type library with the two interfaces, as entries of the classes root.
#pragma once

#include <string>

#include "Platform/Types.h"

inline constexpr char16_t ZEVA_AGENT_SERVICE_NAME[] = u"zevaClientAgent";
inline constexpr char16_t ZEVA_AGENT_APPID[] = u"{6440BA0B-F438-4A83-B640-D85659E7EFAC}";
inline constexpr char16_t ZEVA_AGENT_CLSID[] = u"{336A6B44-0354-46DF-A3AC-3B04D3318192}";
inline constexpr char16_t ZEVA_AGENT_LIBID[] = u"{B67676A6-F4F6-430F-9350-34BC8F6A3A2D}";
inline constexpr char16_t ZEVA_AGENT_PROGID[] = u"ZevaClientAgent.ZevaAgentCom.1";
inline constexpr char16_t ZEVA_AGENT_VERSIONLESS_PROGID[] = u"ZevaClientAgent.ZevaAgentCom";
// The AppID key, relative to the classes root.
inline constexpr char16_t ZEVA_AGENT_APPID_KEY[] = u"AppID\\{6440BA0B-F438-4A83-B640-D85659E7EFAC}";

// Each returns a registry error code, 0 on success. modulePath is the agent
// program's full path.
// Registry script 100: the AppID and the program's AppID link.
LONG RegisterAgentAppId();
LONG UnregisterAgentAppId();
// Registry script 101: the class and its ProgIDs.
LONG RegisterAgentClass(const std::u16string& modulePath);
LONG UnregisterAgentClass();
// The type library and its interfaces.
LONG RegisterAgentTypeLib(const std::u16string& modulePath);
LONG UnregisterAgentTypeLib();
