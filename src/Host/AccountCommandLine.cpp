/*
 * Parses and runs the zevahost subcommands account, domain trust and computer with CLI11. The
 * constructor registers each subcommand and binds its options to member fields. Chosen tells the
 * caller whether one of the three groups was parsed. Run checks the bound text arguments for UTF-8
 * and then dispatches to one handler, chosen by which leaf subcommand was parsed. Each handler
 * validates names, calls a plat::lsa operation, prints one result line on stdout and returns 0, 1
 * (the operation or password input failed) or 2 (bad usage). Passwords come through SecretInput,
 * are converted to UTF-16 and are overwritten once the call that needs them returns.
 */
#include "AccountCommandLine.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <vector>

#include "HostErrorText.h"
#include "Platform/LsaAdmin.h"
#include "Platform/Text.h"
#include "SecretInput.h"
#include "ToolArgumentText.h"

namespace zevahost {

using namespace plat::lsa;

namespace {

// These values are the exit statuses that the help footer promises: 1 when an operation is refused
// or fails, 2 when the command line itself is wrong.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// A password file holds one line; longer ones are not passwords.
constexpr std::size_t kPasswordFileMaxBytes = 4096;

// Writes "zevahost: message" to stderr and returns the usage status, so a handler can reject its
// input with a single return statement.
int Usage(const std::string& message) {
    std::fprintf(stderr, "zevahost: %s\n", message.c_str());
    return kExitUsage;
}

// Known error codes get a short text and any other code goes through ErrorText. The line is
// printed as "zevahost: what: text". TrustList remaps RPC_S_SERVER_UNAVAILABLE to
// RPC_S_INVALID_BINDING so that it reaches the "machine is not running" case.
int Failed(const std::string& what, DWORD error) {
    std::string text;
    switch (error) {
    case NERR_UserNotFound:
        text = "no such account";
        break;
    case ERROR_ALREADY_EXISTS:
        text = "the account exists already";
        break;
    case NERR_PasswordTooShort:
        text = "the password is empty";
        break;
    case ERROR_PASSWORD_RESTRICTION:
        text = "the password is longer than 256 characters";
        break;
    case ERROR_NO_SUCH_DOMAIN:
        text = "the domain is not trusted";
        break;
    case RPC_S_INVALID_BINDING:
        text = "the machine is not running (error 1702)";
        break;
    default:
        text = ErrorText(error);
        break;
    }
    std::fprintf(stderr, "zevahost: %s: %s\n", what.c_str(), text.c_str());
    return kExitFailed;
}

// Run has already checked every argument passed in here for UTF-8, so the conversion only ever
// sees well-formed input.
std::u16string Wide(const std::string& text) {
    return plat::text::FromUtf8(text);
}

// The password from --password-file (one line) or typed twice at the prompt.
bool ReadNewPassword(const std::optional<std::string>& file, const std::string& user,
                     std::u16string& password, std::string& error) {
    std::string first;
    const std::string shown = ToolArgumentText::Shown(user);
    // Reads from the file (at most kPasswordFileMaxBytes) when one is given, otherwise from the
    // prompt. The prompt shows the user name through Shown rather than as typed.
    if (!SecretInput::Read(file, "password", "--password-file", "Password of " + shown + ": ",
                           kPasswordFileMaxBytes, first, error))
        return false;
    // A password from a file is read once and must be a single line. A typed password is asked for
    // twice instead, and both copies must match.
    if (file) {
        if (!SecretInput::OneLine(first, error)) {
            SecretInput::Erase(first);
            error = "the password: " + error;
            return false;
        }
    } else {
        std::string again;
        if (!SecretInput::Prompt("Password of " + shown + " again: ", again, error)) {
            SecretInput::Erase(first);
            return false;
        }
        // The result is kept in same so that again can be erased before branching, which wipes it
        // on both the match and mismatch paths.
        const bool same = again == first;
        SecretInput::Erase(again);
        if (!same) {
            SecretInput::Erase(first);
            error = "the two passwords differ";
            return false;
        }
        // A typed password is checked for UTF-8 before Wide converts it.
        if (!ToolArgumentText::IsUtf8(first)) {
            SecretInput::Erase(first);
            error = "the password typed is not valid UTF-8";
            return false;
        }
    }
    // The narrow copy is erased right after conversion, so only the UTF-16 copy outlives this
    // function.
    password = Wide(first);
    SecretInput::Erase(first);
    return true;
}

// Each unit is zeroed before clear(). clear() only sets the length to zero and leaves the old
// characters in the buffer.
void Erase(std::u16string& password) {
    for (auto& unit : password)
        unit = u'\0';
    password.clear();
}

// "on" or "off" for a flag of `account set`; nothing when the option was not given.
bool ParseSwitch(const std::string& text, const char* option, DWORD bit, DWORD& mask, DWORD& values,
                 std::string& error) {
    // An empty text means the option was not given, so this flag stays out of mask. "on" sets bit
    // in both mask and values, while "off" sets it in mask only. For example, "--locked on
    // --expired off" gives mask = locked|expired and values = locked.
    if (text.empty())
        return true;
    if (text == "on") {
        values |= bit;
    } else if (text != "off") {
        error = std::string(option) + " takes on or off";
        return false;
    }
    mask |= bit;
    return true;
}

// A decimal number, or hexadecimal after "0x".
bool ParseFlags(const std::string& text, ULONG& value) {
    // The hex prefix requires more than two characters. A bare "0x" therefore falls to the decimal
    // path, where the character check rejects it.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Allowing at most 8 digits keeps every accepted value within 32 bits: 0xFFFFFFFF in hex,
    // 99999999 in decimal. Together with the character check, this means stoul never sees input it
    // would throw on. For example, "0x2A" and "42" both give 42, and "+5" is refused.
    if (digits.empty() || digits.size() > 8 ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
    // value is written only on success, so a failed parse leaves the caller's value as it was.
    value = static_cast<ULONG>(std::stoul(digits, nullptr, hex ? 16 : 10));
    return true;
}

// Names appear in table order, joined by commas: expired|locked gives "expired,locked", and no
// known bit gives "-".
std::string FlagNames(DWORD flags) {
    const std::pair<DWORD, const char*> names[] = {{kAccountPasswordExpired, "expired"},
                                                   {kAccountMustChangePassword, "must-change"},
                                                   {kAccountLockedOut, "locked"},
                                                   {kAccountNoInteractiveLogon, "no-interactive"}};
    std::string text;
    for (const auto& [bit, name] : names)
        if (flags & bit)
            text += (text.empty() ? "" : ",") + std::string(name);
    return text.empty() ? "-" : text;
}

std::string AccountName(const std::u16string& user, const std::u16string& domain) {
    return domain.empty() ? plat::text::ToUtf8(user)
                          : plat::text::ToUtf8(domain) + "\\" + plat::text::ToUtf8(user);
}

} // namespace

// Each group calls require_subcommand(1, 1), so exactly one leaf is parsed per run. That is why
// add, passwd, set and delete can share m_user and m_accountDomain, and name and dns-domain can
// share m_name. The trust group is kept in a local variable because Run only queries the leaves.
AccountCommandLine::AccountCommandLine(CLI::App& app) {
    const std::string footer =
        "Exit status: 0 done; 1 refused or failed (no such account, a refused password, the machine not "
        "running); 2 bad usage (a bad name, flag or switch, an argument that is not UTF-8).";
    m_account = app.add_subcommand("account", "the machine's accounts (passwords kept as salted hashes)");
    m_account->require_subcommand(1, 1);
    m_account->footer(footer);
    m_accountAdd = m_account->add_subcommand("add", "add an account");
    m_accountAdd->add_option("user", m_user)->required();
    m_accountAdd->add_option("--domain", m_accountDomain, "the account's domain (none: a local account)");
    m_accountAdd->add_option("--password-file", m_passwordFile,
                             "read the password from this file (- = stdin)");
    m_accountAdd->add_flag("--expired", m_expired, "the password has expired");
    m_accountAdd->add_flag("--must-change", m_mustChange, "the password must be changed at the next logon");
    m_accountAdd->add_flag("--locked", m_locked, "the account is locked out");
    m_accountAdd->add_flag("--no-interactive", m_noInteractive, "the account may not log on interactively");
    m_accountPasswd = m_account->add_subcommand("passwd", "set an account's password (clears --expired)");
    m_accountPasswd->add_option("user", m_user)->required();
    m_accountPasswd->add_option("--domain", m_accountDomain);
    m_accountPasswd->add_option("--password-file", m_passwordFile,
                                "read the password from this file (- = stdin)");
    m_accountSet = m_account->add_subcommand("set", "switch an account's flags on or off");
    m_accountSet->add_option("user", m_user)->required();
    m_accountSet->add_option("--domain", m_accountDomain);
    // The switches of set are bound as strings, not flags, so that an absent option (empty) can be
    // told apart from "off". ParseSwitch interprets them.
    m_accountSet->add_option("--expired", m_setExpired, "on|off");
    m_accountSet->add_option("--must-change", m_setMustChange, "on|off");
    m_accountSet->add_option("--locked", m_setLocked, "on|off");
    m_accountSet->add_option("--no-interactive", m_setNoInteractive, "on|off");
    m_accountList = m_account->add_subcommand("list", "list the accounts: user, domain, flags");
    m_accountDelete = m_account->add_subcommand("delete", "remove an account");
    m_accountDelete->add_option("user", m_user)->required();
    m_accountDelete->add_option("--domain", m_accountDomain);

    m_domain = app.add_subcommand("domain", "the domains the computer trusts");
    m_domain->require_subcommand(1, 1);
    m_domain->footer(footer);
    auto* trust = m_domain->add_subcommand("trust", "trusted domains");
    trust->require_subcommand(1, 1);
    m_trustAdd = trust->add_subcommand("add", "trust a domain (a known name is replaced)");
    m_trustAdd->add_option("name", m_trustName, "NetBIOS name")->required();
    m_trustAdd->add_option("--dns", m_trustDns, "DNS name");
    // Bound as text; TrustAdd parses it with ParseFlags so that both hex and decimal are accepted.
    m_trustAdd->add_option("--flags", m_trustFlags,
                           "DS_DOMAIN_* bits, 1 to 0x3F (default 0x2, direct outbound; 0x8 primary)");
    m_trustRemove = trust->add_subcommand("remove", "stop trusting a domain");
    m_trustRemove->add_option("name", m_trustName)->required();
    m_trustList = trust->add_subcommand("list", "list the trusted domains: NetBIOS name, DNS name, flags");

    m_computer = app.add_subcommand("computer", "the computer's names");
    m_computer->require_subcommand(1, 1);
    m_computer->footer(footer);
    m_computerName =
        m_computer->add_subcommand("name", "show or set the NetBIOS name (1 to 15 letters, digits, -)");
    m_computerName->add_option("name", m_name);
    m_dnsDomain = m_computer->add_subcommand("dns-domain", "show or set the DNS domain");
    m_dnsDomain->add_option("name", m_name);
    m_dnsDomain->add_flag("--clear", m_clear, "the computer has no DNS domain");
}

// Run is only correct after this returns true, because its last branch runs DnsDomain without
// checking m_dnsDomain.
bool AccountCommandLine::Chosen() const {
    return m_account->parsed() || m_domain->parsed() || m_computer->parsed();
}

int AccountCommandLine::Run() const {
    // Options that were not given stay empty, and the empty string passes the UTF-8 check.
    for (const std::string* argument :
         {&m_user, &m_accountDomain, &m_trustName, &m_trustDns, &m_trustFlags, &m_name, &m_setExpired,
          &m_setMustChange, &m_setLocked, &m_setNoInteractive}) {
        if (!ToolArgumentText::IsUtf8(*argument))
            return Usage("an argument is not valid UTF-8: " + ToolArgumentText::Shown(*argument));
    }
    if (m_passwordFile && !ToolArgumentText::IsUtf8(*m_passwordFile))
        return Usage("an argument is not valid UTF-8: " + ToolArgumentText::Shown(*m_passwordFile));
    if (m_accountAdd->parsed())
        return AccountAdd();
    if (m_accountPasswd->parsed())
        return AccountPasswd();
    if (m_accountSet->parsed())
        return AccountSet();
    if (m_accountList->parsed())
        return AccountList();
    if (m_accountDelete->parsed())
        return AccountDelete();
    if (m_trustAdd->parsed())
        return TrustAdd();
    if (m_trustRemove->parsed())
        return TrustRemove();
    if (m_trustList->parsed())
        return TrustList();
    if (m_computerName->parsed())
        return ComputerName();
    return DnsDomain();
}

int AccountCommandLine::AccountAdd() const {
    // Names are validated before the password is read, so a bad name is reported without prompting
    // for anything.
    if (!IsValidUserName(Wide(m_user)))
        return Usage("\"" + ToolArgumentText::Shown(m_user) +
                     "\" is not a user name (1 to 20 characters, none of \" / \\ [ ] : ; | = , + * ? < >)");
    if (!m_accountDomain.empty() && !IsValidNetbiosName(Wide(m_accountDomain)))
        return Usage("--domain takes a NetBIOS name (1 to 15 letters, digits or -)");
    std::u16string password;
    std::string error;
    // A password that could not be read or did not match exits with 1, not the usage status.
    if (!ReadNewPassword(m_passwordFile, m_user, password, error)) {
        std::fprintf(stderr, "zevahost: account add %s: %s\n", m_user.c_str(), error.c_str());
        return kExitFailed;
    }
    const DWORD flags = (m_expired ? kAccountPasswordExpired : 0) |
                        (m_mustChange ? kAccountMustChangePassword : 0) | (m_locked ? kAccountLockedOut : 0) |
                        (m_noInteractive ? kAccountNoInteractiveLogon : 0);
    const DWORD result = AddAccount(Wide(m_user), Wide(m_accountDomain), password, flags);
    // The password is erased before the result is checked, so it is wiped on the failure path too.
    Erase(password);
    if (result != ERROR_SUCCESS)
        return Failed("account add " + m_user, result);
    std::printf("account %s added\n", AccountName(Wide(m_user), Wide(m_accountDomain)).c_str());
    return 0;
}

int AccountCommandLine::AccountPasswd() const {
    std::u16string password;
    std::string error;
    if (!ReadNewPassword(m_passwordFile, m_user, password, error)) {
        std::fprintf(stderr, "zevahost: account passwd %s: %s\n", m_user.c_str(), error.c_str());
        return kExitFailed;
    }
    const DWORD result = SetAccountPassword(Wide(m_user), Wide(m_accountDomain), password);
    Erase(password);
    if (result != ERROR_SUCCESS)
        return Failed("account passwd " + m_user, result);
    std::printf("password of %s set\n", AccountName(Wide(m_user), Wide(m_accountDomain)).c_str());
    return 0;
}

int AccountCommandLine::AccountSet() const {
    DWORD mask = 0, values = 0;
    std::string error;
    if (!ParseSwitch(m_setExpired, "--expired", kAccountPasswordExpired, mask, values, error) ||
        !ParseSwitch(m_setMustChange, "--must-change", kAccountMustChangePassword, mask, values, error) ||
        !ParseSwitch(m_setLocked, "--locked", kAccountLockedOut, mask, values, error) ||
        !ParseSwitch(m_setNoInteractive, "--no-interactive", kAccountNoInteractiveLogon, mask, values, error))
        return Usage(error);
    // mask stays 0 only when none of the four switches was given.
    if (mask == 0)
        return Usage(
            "account set needs at least one of --expired, --must-change, --locked, --no-interactive");
    DWORD flags = 0;
    // SetAccountFlags changes only the bits in mask and reports the account's resulting flags in
    // flags, which are then printed by name.
    const DWORD result = SetAccountFlags(Wide(m_user), Wide(m_accountDomain), mask, values, flags);
    if (result != ERROR_SUCCESS)
        return Failed("account set " + m_user, result);
    std::printf("%s %s\n", AccountName(Wide(m_user), Wide(m_accountDomain)).c_str(),
                FlagNames(flags).c_str());
    return 0;
}

int AccountCommandLine::AccountList() const {
    std::vector<AccountInfo> accounts;
    if (const DWORD result = ListAccounts(accounts); result != ERROR_SUCCESS)
        return Failed("account list", result);
    for (const auto& account : accounts)
        std::printf("%s %s %s\n", plat::text::ToUtf8(account.user).c_str(),
                    account.domain.empty() ? "(local)" : plat::text::ToUtf8(account.domain).c_str(),
                    FlagNames(account.flags).c_str());
    return 0;
}

int AccountCommandLine::AccountDelete() const {
    if (const DWORD result = DeleteAccount(Wide(m_user), Wide(m_accountDomain)); result != ERROR_SUCCESS)
        return Failed("account delete " + m_user, result);
    std::printf("account %s deleted\n", AccountName(Wide(m_user), Wide(m_accountDomain)).c_str());
    return 0;
}

int AccountCommandLine::TrustAdd() const {
    if (!IsValidNetbiosName(Wide(m_trustName)))
        return Usage("\"" + ToolArgumentText::Shown(m_trustName) +
                     "\" is not a NetBIOS name (1 to 15 letters, digits or -)");
    if (!IsValidDnsName(Wide(m_trustDns)))
        return Usage("\"" + ToolArgumentText::Shown(m_trustDns) + "\" is not a DNS name");
    // Without --flags the trust is direct outbound. A given value must be nonzero and contain no
    // bit outside DS_DOMAIN_VALID_FLAGS; for example, 0x40 is refused.
    ULONG flags = DS_DOMAIN_DIRECT_OUTBOUND;
    if (!m_trustFlags.empty() &&
        (!ParseFlags(m_trustFlags, flags) || flags == 0 || (flags & ~DS_DOMAIN_VALID_FLAGS) != 0))
        return Usage("--flags takes DS_DOMAIN_* bits from 1 to 0x3F");
    if (const DWORD result = AddDomainTrust(Wide(m_trustName), Wide(m_trustDns), flags);
        result != ERROR_SUCCESS)
        return Failed("domain trust add " + m_trustName, result);
    std::printf("domain %s trusted (flags 0x%X)\n", m_trustName.c_str(), flags);
    return 0;
}

int AccountCommandLine::TrustRemove() const {
    if (const DWORD result = RemoveDomainTrust(Wide(m_trustName)); result != ERROR_SUCCESS)
        return Failed("domain trust remove " + m_trustName, result);
    std::printf("domain %s no longer trusted\n", m_trustName.c_str());
    return 0;
}

int AccountCommandLine::TrustList() const {
    std::vector<DS_DOMAIN_TRUSTS> trusts;
    // The empty server name and DS_DOMAIN_VALID_FLAGS ask for every kind of trust. The output is
    // one line per trust: NetBIOS name, DNS name or "-", and the flags in hex.
    if (const DWORD result = DsEnumerateDomainTrusts(u"", DS_DOMAIN_VALID_FLAGS, trusts);
        result != ERROR_SUCCESS)
        return Failed("domain trust list",
                      result == RPC_S_SERVER_UNAVAILABLE ? RPC_S_INVALID_BINDING : result);
    for (const auto& trust : trusts)
        std::printf("%s %s 0x%X\n", plat::text::ToUtf8(trust.NetbiosDomainName).c_str(),
                    trust.DnsDomainName.empty() ? "-" : plat::text::ToUtf8(trust.DnsDomainName).c_str(),
                    trust.Flags);
    return 0;
}

int AccountCommandLine::ComputerName() const {
    // Without a name the command only shows the current name. With a name it sets it and then
    // prints the name as read back.
    if (!m_name.empty()) {
        if (!IsValidNetbiosName(Wide(m_name)))
            return Usage("\"" + ToolArgumentText::Shown(m_name) +
                         "\" is not a NetBIOS name (1 to 15 letters, digits or -)");
        if (const DWORD result = SetComputerName(Wide(m_name)); result != ERROR_SUCCESS)
            return Failed("computer name " + m_name, result);
    }
    std::u16string name;
    GetComputerName(name);
    std::printf("%s\n", plat::text::ToUtf8(name).c_str());
    return 0;
}

int AccountCommandLine::DnsDomain() const {
    // --clear leaves m_name empty, so both the IsValidDnsName check and SetDnsDomain below receive
    // the empty name. Clearing therefore depends on that check accepting it.
    if (m_clear && !m_name.empty())
        return Usage("computer dns-domain takes a name or --clear, not both");
    if (!m_name.empty() || m_clear) {
        if (!IsValidDnsName(Wide(m_name)))
            return Usage("\"" + ToolArgumentText::Shown(m_name) + "\" is not a DNS name");
        if (const DWORD result = SetDnsDomain(Wide(m_name)); result != ERROR_SUCCESS)
            return Failed("computer dns-domain", result);
    }
    std::u16string name;
    GetComputerNameEx(ComputerNameDnsDomain, name);
    // "-" stands for a computer with no DNS domain, matching the placeholder used by the trust
    // list.
    std::printf("%s\n", name.empty() ? "-" : plat::text::ToUtf8(name).c_str());
    return 0;
}

} // namespace zevahost
