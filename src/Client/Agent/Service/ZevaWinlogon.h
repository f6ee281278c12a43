// Upkeep of the Windows logon configuration by the service host: the logon DLL
// setting on systems older than Vista, fast user switching on XP, the recorded
// Windows user of the log service, and the check that a Windows user owns a session.
#pragma once

#include <string>

#include "Platform/Types.h"

// Registry locations (all under HKEY_LOCAL_MACHINE) and values.
inline constexpr char16_t REG_ZE_WINLOGON_KEY[] =
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
inline constexpr char16_t REG_ZE_LOGSERVICE_KEY[] = u"SYSTEM\\CurrentControlSet\\Services\\zeLogService";
inline constexpr char16_t REG_ZE_GINADLL_VALUE[] = u"GinaDLL";
inline constexpr char16_t REG_ZE_ALLOWMULTI_VALUE[] = u"AllowMultipleTSSessions";
inline constexpr char16_t REG_ZE_WINUSER_VALUE[] = u"$WINUSER";
// The product's logon DLL.
inline constexpr char16_t ZEVA_GINA_DLL[] = u"ZevaGina.dll";

// Each returns a platform error code, 0 on success.
// Registers the product's logon DLL, keeping a foreign one aside.
DWORD SetGinaReg();
// Puts back the logon DLL that was set before ours, or removes ours.
DWORD ResetGinaReg();
// Switches fast user switching off.
DWORD DenyMultipleSession();
// Deletes the Windows user recorded by the log service.
DWORD DelLogWinuserReg();
// TRUE when the Windows user name (its first 20 characters) is the user of the session.
BOOL VerifySessionId(const std::u16string& winUserName, DWORD sessionId);
