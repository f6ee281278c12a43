// The machine's accounts and trusted domains, kept in host.db (tables
// lsa_accounts and lsa_trusts). Passwords are kept only as salted hashes
// (PasswordHash.h). Names compare without regard to case; a local account has
// an empty domain. Every function answers ERROR_SUCCESS or a Windows error.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/HostDatabase.h"
#include "Platform/LsaAdmin.h"

namespace zevahost {

class AccountStore {
public:
    bool Open();

    // Which accounts a domain as typed at a logon names: nothing (empty), "."
    // and the computer's own names mean the local accounts (""); a trusted
    // domain's DNS name means its NetBIOS name; any other text stands for
    // itself in upper case. Nothing when it cannot name a domain at all.
    std::optional<std::u16string> AccountDomain(std::u16string_view domain);
    // The domain a session of an account shows: the computer's NetBIOS name for a local account.
    static std::u16string SessionDomain(const plat::lsa::AccountInfo& account);

    // LogonUser's answer: 0, ERROR_LOGON_FAILURE (no such user or a wrong
    // password), ERROR_ACCOUNT_LOCKED_OUT (before the password is looked at),
    // ERROR_PASSWORD_MUST_CHANGE, ERROR_PASSWORD_EXPIRED, or
    // ERROR_LOGON_TYPE_NOT_GRANTED for an interactive logon without that right.
    // found tells whether the account exists (for the substatus of a packed logon).
    DWORD CheckLogon(std::u16string_view user, std::u16string_view domain, std::u16string_view password,
                     bool interactive, plat::lsa::AccountInfo& account, bool& found);
    // NetUserChangePassword's answer: 0, NERR_UserNotFound, ERROR_ACCOUNT_LOCKED_OUT,
    // ERROR_INVALID_PASSWORD (old password wrong), NERR_PasswordTooShort (empty),
    // ERROR_PASSWORD_RESTRICTION (the rule in PasswordRuleError). A change clears
    // the expired and must-change flags.
    DWORD ChangePassword(std::u16string_view domain, std::u16string_view user,
                         std::u16string_view oldPassword, std::u16string_view newPassword);
    // The rule a new password keeps: 1 to 256 UTF-16 units, not the old one, and
    // not containing the user name when that has 3 or more characters.
    static DWORD PasswordRuleError(std::u16string_view user, std::u16string_view oldPassword,
                                   std::u16string_view newPassword);

    DWORD Add(std::u16string_view user, std::u16string_view domain, std::u16string_view password,
              DWORD flags);
    DWORD Delete(std::u16string_view user, std::u16string_view domain);
    DWORD SetPassword(std::u16string_view user, std::u16string_view domain, std::u16string_view password);
    DWORD SetFlags(std::u16string_view user, std::u16string_view domain, DWORD mask, DWORD values,
                   DWORD& flags);
    std::vector<plat::lsa::AccountInfo> List();

    DWORD AddTrust(std::u16string_view netbiosName, std::u16string_view dnsName, ULONG flags);
    DWORD RemoveTrust(std::u16string_view netbiosName);
    std::vector<plat::lsa::DS_DOMAIN_TRUSTS> Trusts(ULONG flags);

private:
    struct Row;
    // Under m_mutex.
    bool Find(std::u16string_view user, std::u16string_view domainKey, Row& row);
    bool StorePassword(const Row& row, std::u16string_view password, DWORD flags);
    std::optional<std::u16string> AdminDomain(std::u16string_view domain);

    std::mutex m_mutex;
    plat::host::HostDatabase m_db;
};

} // namespace zevahost
