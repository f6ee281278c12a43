// What the provider's dialogs need from the logon tile that opens them: the
// tile's state (the product user's auth record, the Windows user being logged
// on, the lock-out limit and flag, the retry flag), the tile's settings in the
// registry and the agent calls of the provider. The tile hands a pointer to its
// site as the dialogs' creation parameter; tests hand their own.
#pragma once

#include <cstdint>
#include <string>

#include "Interface/ZevaRecords.h"
#include "Platform/Types.h"

class ZevaDialogSite {
public:
    virtual ~ZevaDialogSite() = default;

    // ---- the tile's state ----
    // The product user's auth record: its user id is shown by the password
    // change, which puts the new password into it.
    virtual ZEVAAUTHINFO& AuthInfo() = 0;
    // Asks the tile to authenticate once more (after a password change).
    virtual void SetRetryAuth(bool retry) = 0;
    // The lock-out limit (0: never lock out) and the lock-out flag.
    virtual int LockCount() const = 0;
    virtual void SetLockOut(bool lockedOut) = 0;
    // The Windows user and domain being logged on and the Windows password
    // (the one that failed, and the new one after a change).
    virtual std::u16string WinUserName() const = 0;
    virtual std::u16string WinDomain() const = 0;
    virtual std::u16string WinPassword() const = 0;
    virtual void SetWinPassword(std::u16string_view password) = 0;

    // ---- the tile's settings ----
    virtual BOOL GetRegLockOutCount(DWORD* pdwCount) = 0;
    virtual BOOL SetRegLockOutCount(DWORD dwCount) = 0;
    virtual BOOL SetRegStaffNumber(LPCWSTR lpwszNumber) = 0;

    // ---- the agent, through the provider's client ----
    // 0 changed; -1 the agent cannot be reached; other: refused, errId says why.
    virtual int ComPasswordChange(ZEVACHANGEPASSINFO* pChangeInfo, std::int32_t* pErrId) = 0;
    virtual int ComUserLogoff(std::int32_t sessionId, std::int32_t keepAuth) = 0;
    virtual BOOL ComGetLoginInfomation(ZEVALOGININFO* pLoginInfo) = 0;
};
