// The administrator's side of the machine's local security authority: adding
// and removing accounts, resetting passwords, the account flags, the trusted
// domains and the computer's names. `zevahost account|domain|computer` use it;
// product code does not.
//
// The account and trust functions go to the daemon and answer a Windows error
// (0 on success; RPC_S_INVALID_BINDING when no daemon runs). The names are
// registry values (see Lsa.h) and are written without the daemon.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Lsa.h"

namespace plat::lsa {

// Account flags (a bit mask).
constexpr DWORD kAccountPasswordExpired = 0x1;
constexpr DWORD kAccountMustChangePassword = 0x2;
constexpr DWORD kAccountLockedOut = 0x4;
constexpr DWORD kAccountNoInteractiveLogon = 0x8;
constexpr DWORD kAccountFlagMask = 0xF;

// An account of the machine. domain is empty for a local account, otherwise
// the NetBIOS name of the domain the account belongs to.
struct AccountInfo {
    std::u16string user;
    std::u16string domain;
    DWORD flags = 0;
};

// Names: a user name of 1 to 20 characters without " / \ [ ] : ; | = , + * ? < >
// or control characters, not only dots and blanks; a domain as a NetBIOS name
// (see IsValidNetbiosName). Passwords: 1 to 256 UTF-16 units. An invalid name
// gives ERROR_INVALID_PARAMETER, a password out of range NERR_PasswordTooShort
// (empty) or ERROR_PASSWORD_RESTRICTION (too long).
constexpr std::size_t kMaxUserNameChars = 20;
constexpr std::size_t kMaxPasswordChars = 256;
constexpr std::size_t kMaxNetbiosNameChars = 15;
bool IsValidUserName(std::u16string_view user);
// 1 to 15 characters: letters, digits and '-', not starting with '-'.
bool IsValidNetbiosName(std::u16string_view name);
// Empty, or dot-separated labels of 1 to 63 letters, digits and '-' (not at
// either end of a label), at most 253 characters in all.
bool IsValidDnsName(std::u16string_view name);

// ERROR_ALREADY_EXISTS when the account is there; flags outside kAccountFlagMask: ERROR_INVALID_PARAMETER.
DWORD AddAccount(std::u16string_view user, std::u16string_view domain, std::u16string_view password,
                 DWORD flags);
// NERR_UserNotFound when there is no such account (also for the three below).
DWORD DeleteAccount(std::u16string_view user, std::u16string_view domain);
// Sets a new password without knowing the old one; clears the expired flag.
DWORD SetAccountPassword(std::u16string_view user, std::u16string_view domain, std::u16string_view password);
// Sets the flags in mask to the bits of values; flags receives the result.
DWORD SetAccountFlags(std::u16string_view user, std::u16string_view domain, DWORD mask, DWORD values,
                      DWORD& flags);
DWORD ListAccounts(std::vector<AccountInfo>& accounts); // ordered by domain, then user

// A domain the computer trusts: its NetBIOS name, an optional DNS name and the
// DS_DOMAIN_* flags (0 or bits outside DS_DOMAIN_VALID_FLAGS:
// ERROR_INVALID_PARAMETER). Adding a known NetBIOS name replaces its entry.
constexpr ULONG DS_DOMAIN_VALID_FLAGS = 0x3F;
DWORD AddDomainTrust(std::u16string_view netbiosName, std::u16string_view dnsName, ULONG flags);
// ERROR_NO_SUCH_DOMAIN when there is none of that name.
DWORD RemoveDomainTrust(std::u16string_view netbiosName);

// Stored as given (the NetBIOS name in upper case); invalid names give
// ERROR_INVALID_PARAMETER and write nothing; otherwise a registry error.
DWORD SetComputerName(std::u16string_view netbiosName);
DWORD SetDnsDomain(std::u16string_view dnsDomain); // empty: no domain

} // namespace plat::lsa
