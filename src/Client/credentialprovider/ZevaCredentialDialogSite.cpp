/*
 * Adapts a ZevaCredential to the ZevaDialogSite interface so dialogs can read and change the
 * credential's Windows user, domain, password, retry and lock-out fields. The same interface also
 * reaches the provider's shared authentication record, its registry settings and its Com calls.
 * Most methods are a single read, write or forward, and nothing is cached, so each call sees the
 * credential's current state. The site holds only a reference, so the credential must outlive it.
 */
#include "ZevaCredentialDialogSite.h"

#include <openssl/crypto.h>

#include "ZevaCredential.h"
#include "ZevaProvider.h"

// Returns a reference into the provider's record, so a dialog's writes go straight into the record
// that authentication reads.
ZEVAAUTHINFO& ZevaCredentialDialogSite::AuthInfo() {
    return m_credential.m_pProvider->m_AuthInfo;
}

void ZevaCredentialDialogSite::SetRetryAuth(bool retry) {
    m_credential.m_bRetryAuth = retry ? TRUE : FALSE;
}

int ZevaCredentialDialogSite::LockCount() const {
    return m_credential.m_iLockCount;
}

void ZevaCredentialDialogSite::SetLockOut(bool lockedOut) {
    m_credential.m_LockOutFlg = lockedOut ? TRUE : FALSE;
}

std::u16string ZevaCredentialDialogSite::WinUserName() const {
    return m_credential.m_tmpUserName;
}

std::u16string ZevaCredentialDialogSite::WinDomain() const {
    return m_credential.m_tmpDomain;
}

// Builds a copy from the fixed buffer up to its first null, so later changes to the buffer do not
// show in the returned string.
std::u16string ZevaCredentialDialogSite::WinPassword() const {
    return m_credential.m_password;
}

void ZevaCredentialDialogSite::SetWinPassword(std::u16string_view password) {
    WCHAR* target = m_credential.m_password;
    constexpr std::size_t capacity = ZevaCredential::kPasswordChars;
    // The whole buffer is cleansed first so no tail of a longer earlier password stays behind the
    // new terminator.
    OPENSSL_cleanse(target, capacity * sizeof(WCHAR));
    // Input that is too long is truncated, leaving room for the null: with a capacity of 4,
    // "abcdef" is stored as "abc" followed by 0.
    const std::size_t n = std::min(password.size(), capacity - 1);
    std::char_traits<WCHAR>::copy(target, password.data(), n);
    target[n] = 0;
}

// These calls forward unchanged to the provider and return its result.
BOOL ZevaCredentialDialogSite::GetRegLockOutCount(DWORD* pdwCount) {
    return m_credential.m_pProvider->GetRegLockOutCount(pdwCount);
}

BOOL ZevaCredentialDialogSite::SetRegLockOutCount(DWORD dwCount) {
    return m_credential.m_pProvider->SetRegLockOutCount(dwCount);
}

BOOL ZevaCredentialDialogSite::SetRegStaffNumber(LPCWSTR lpwszNumber) {
    return m_credential.m_pProvider->SetRegStaffNumber(lpwszNumber);
}

int ZevaCredentialDialogSite::ComPasswordChange(ZEVACHANGEPASSINFO* pChangeInfo, std::int32_t* pErrId) {
    return m_credential.m_pProvider->ComPasswordChange(pChangeInfo, pErrId);
}

int ZevaCredentialDialogSite::ComUserLogoff(std::int32_t sessionId, std::int32_t keepAuth) {
    return m_credential.m_pProvider->ComUserLogoff(sessionId, keepAuth);
}

BOOL ZevaCredentialDialogSite::ComGetLoginInfomation(ZEVALOGININFO* pLoginInfo) {
    return m_credential.m_pProvider->ComGetLoginInfomation(pLoginInfo);
}
