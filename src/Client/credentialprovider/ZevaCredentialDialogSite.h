// The tile as its dialogs see it: the provider's records and settings and the
// credential's Windows user, lock-out limit and flags.
#pragma once

#include "ZevaDialogSite.h"

class ZevaCredential;

class ZevaCredentialDialogSite final : public ZevaDialogSite {
public:
    explicit ZevaCredentialDialogSite(ZevaCredential& credential) : m_credential(credential) {}

    ZEVAAUTHINFO& AuthInfo() override;
    void SetRetryAuth(bool retry) override;
    int LockCount() const override;
    void SetLockOut(bool lockedOut) override;
    std::u16string WinUserName() const override;
    std::u16string WinDomain() const override;
    std::u16string WinPassword() const override;
    void SetWinPassword(std::u16string_view password) override;
    BOOL GetRegLockOutCount(DWORD* pdwCount) override;
    BOOL SetRegLockOutCount(DWORD dwCount) override;
    BOOL SetRegStaffNumber(LPCWSTR lpwszNumber) override;
    int ComPasswordChange(ZEVACHANGEPASSINFO* pChangeInfo, std::int32_t* pErrId) override;
    int ComUserLogoff(std::int32_t sessionId, std::int32_t keepAuth) override;
    BOOL ComGetLoginInfomation(ZEVALOGININFO* pLoginInfo) override;

private:
    ZevaCredential& m_credential;
};
