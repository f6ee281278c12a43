/*
 * Stores the machine's accounts and domain trusts in two tables of the host database, and answers
 * logon, password-change and administration requests against them with Windows error codes. A
 * public call first turns the typed domain into a domain key: AccountDomain for logons and
 * password changes, AdminDomain for administration. It then takes m_mutex and calls Find, which
 * reads one row keyed by the upper-cased user name and that domain key. Every password write goes
 * through StorePassword, which hashes the password afresh and replaces the whole row, while flag
 * changes update only the flags column.
 */
#include "AccountStore.h"

#include "PasswordHash.h"
#include "Platform/LastError.h"
#include "Platform/Text.h"
#include "Platform/Time.h"

namespace zevahost {

using plat::lsa::AccountInfo;
using plat::lsa::DS_DOMAIN_TRUSTS;

namespace {

// Open runs this schema, and IF NOT EXISTS leaves existing tables untouched on later opens. The
// key columns hold upper-cased names so that lookups ignore case. password_set receives
// plat::time::Now() on each password write.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS lsa_accounts (
    user_key TEXT NOT NULL,
    domain_key TEXT NOT NULL,
    user TEXT NOT NULL,
    salt BLOB NOT NULL,
    hash BLOB NOT NULL,
    iterations INTEGER NOT NULL,
    flags INTEGER NOT NULL,
    password_set INTEGER NOT NULL,
    PRIMARY KEY (user_key, domain_key));
CREATE TABLE IF NOT EXISTS lsa_trusts (
    netbios_key TEXT PRIMARY KEY,
    netbios TEXT NOT NULL,
    dns TEXT NOT NULL,
    flags INTEGER NOT NULL);
)sql";

// A name of the longest kind a logon may carry; anything longer names nobody.
constexpr std::size_t kMaxDomainChars = 255;
// PasswordRuleError skips the name check for shorter user names, so the name "al" may appear in a
// password but "bob" may not appear in "xBOBx".
constexpr std::size_t kMinUserNameInPassword = 3;

// Gives the case-folded form used for every key column and name comparison, for example "alice"
// becomes "ALICE".
std::u16string Key(std::u16string_view name) {
    return plat::text::ToUpper(name);
}

// Returns true when the domain matches any of the machine's three names, ignoring case; a name
// format whose lookup fails is skipped rather than ending the test.
bool IsComputerName(std::u16string_view domain) {
    using namespace plat::lsa;
    for (const auto format : {ComputerNameNetBIOS, ComputerNameDnsHostname, ComputerNameDnsFullyQualified}) {
        std::u16string name;
        if (GetComputerNameEx(format, name) && plat::text::EqualsNoCase(name, domain))
            return true;
    }
    return false;
}

// Does a case-insensitive substring test by upper-casing both sides, so Contains(u"xBoBy", u"bob")
// is true.
bool Contains(std::u16string_view text, std::u16string_view part) {
    return Key(text).find(Key(part)) != std::u16string::npos;
}

} // namespace

// Holds one account row as Find reads it: both keys are upper-cased, and user keeps the spelling
// stored at Add.
struct AccountStore::Row {
    std::u16string userKey;
    std::u16string domainKey;
    std::u16string user;
    PasswordHash password;
    DWORD flags = 0;
};

// Takes the lock so the schema is not created while another call uses the database; returns false
// if either the open or the schema fails.
bool AccountStore::Open() {
    std::lock_guard lock(m_mutex);
    return m_db.Open() && m_db.Execute(kSchema);
}

// Local names are tested before the length limit, so "." always maps to the local accounts. An
// overlong name gives nullopt, which CheckLogon treats as no such user. A trust's DNS name maps to
// its NetBIOS key: "corp.example.com" under trust CORP becomes "CORP". Any other text, such as
// "corp", becomes "CORP" even when no such trust exists.
std::optional<std::u16string> AccountStore::AccountDomain(std::u16string_view domain) {
    if (domain.empty() || domain == u"." || IsComputerName(domain))
        return std::u16string();
    if (domain.size() > kMaxDomainChars)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    // Scans the whole trust table; a row with an empty DNS name can never match.
    auto query = m_db.Prepare("SELECT netbios, dns FROM lsa_trusts");
    while (query.Step()) {
        const std::u16string dns = query.Text(1);
        if (!dns.empty() && plat::text::EqualsNoCase(dns, domain))
            return Key(query.Text(0));
    }
    return Key(domain);
}

// Stricter than AccountDomain: it does no trust lookup and requires a valid NetBIOS name, so a DNS
// name gives nullopt, which the callers report as ERROR_INVALID_PARAMETER.
std::optional<std::u16string> AccountStore::AdminDomain(std::u16string_view domain) {
    if (domain.empty() || domain == u"." || IsComputerName(domain))
        return std::u16string();
    if (!plat::lsa::IsValidNetbiosName(domain))
        return std::nullopt;
    return Key(domain);
}

// A local account has an empty domain, so its session shows the computer's name instead.
std::u16string AccountStore::SessionDomain(const AccountInfo& account) {
    if (!account.domain.empty())
        return account.domain;
    std::u16string name;
    plat::lsa::GetComputerName(name);
    return name;
}

// The caller must hold m_mutex. The row is filled only on a match, and flags are masked so that
// bits outside kAccountFlagMask never reach callers.
bool AccountStore::Find(std::u16string_view user, std::u16string_view domainKey, Row& row) {
    auto query = m_db.Prepare("SELECT user, salt, hash, iterations, flags FROM lsa_accounts "
                              "WHERE user_key = ? AND domain_key = ?");
    query.BindText(1, Key(user)).BindText(2, domainKey);
    if (!query.Step())
        return false;
    row.userKey = Key(user);
    row.domainKey = domainKey;
    row.user = query.Text(0);
    row.password.salt = query.Blob(1);
    row.password.hash = query.Blob(2);
    row.password.iterations = query.Int(3);
    row.flags = static_cast<DWORD>(query.Int(4)) & plat::lsa::kAccountFlagMask;
    return true;
}

// Each call makes a fresh salt and hash. INSERT OR REPLACE overwrites the row with the same key
// pair, so one statement serves both creation and update. If hashing fails, nothing is written.
bool AccountStore::StorePassword(const Row& row, std::u16string_view password, DWORD flags) {
    PasswordHash made;
    if (!PasswordHasher::Make(password, made))
        return false;
    auto update = m_db.Prepare("INSERT OR REPLACE INTO lsa_accounts (user_key, domain_key, user, salt, hash, "
                               "iterations, flags, password_set) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    update.BindText(1, row.userKey)
        .BindText(2, row.domainKey)
        .BindText(3, row.user)
        .BindBlob(4, made.salt)
        .BindBlob(5, made.hash)
        .BindInt(6, made.iterations)
        .BindInt(7, flags)
        .BindInt(8, static_cast<std::int64_t>(plat::time::Now()));
    return update.Run();
}

// An invalid domain, an invalid user name or an overlong password all take the missing-account
// path. SpendComparisonTime lets that path cost about as much time as a real comparison. The lock
// check comes before the password check, so a locked account reports locked even with a wrong
// password. found becomes true as soon as the row exists, even when the logon is then refused.
DWORD AccountStore::CheckLogon(std::u16string_view user, std::u16string_view domain,
                               std::u16string_view password, bool interactive, AccountInfo& account,
                               bool& found) {
    found = false;
    account = AccountInfo{};
    const std::optional<std::u16string> domainKey = AccountDomain(domain);
    Row row;
    bool exists = false;
    // AccountDomain takes m_mutex itself and std::mutex is not recursive, so the lock is taken
    // only here, around Find.
    if (domainKey && plat::lsa::IsValidUserName(user) && password.size() <= plat::lsa::kMaxPasswordChars) {
        std::lock_guard lock(m_mutex);
        exists = Find(user, *domainKey, row);
    }
    if (!exists) {
        PasswordHasher::SpendComparisonTime(password);
        return ERROR_LOGON_FAILURE;
    }
    found = true;
    account.user = row.user;
    account.domain = row.domainKey;
    account.flags = row.flags;
    if (row.flags & plat::lsa::kAccountLockedOut)
        return ERROR_ACCOUNT_LOCKED_OUT;
    if (!PasswordHasher::Matches(password, row.password))
        return ERROR_LOGON_FAILURE;
    if (row.flags & plat::lsa::kAccountMustChangePassword)
        return ERROR_PASSWORD_MUST_CHANGE;
    if (row.flags & plat::lsa::kAccountPasswordExpired)
        return ERROR_PASSWORD_EXPIRED;
    if (interactive && (row.flags & plat::lsa::kAccountNoInteractiveLogon))
        return ERROR_LOGON_TYPE_NOT_GRANTED;
    return ERROR_SUCCESS;
}

// The checks run in this order: empty, then too long or equal to the old password, then containing
// the name. With user "bob", the password "MyBob1" gives ERROR_PASSWORD_RESTRICTION because the
// comparison ignores case.
DWORD AccountStore::PasswordRuleError(std::u16string_view user, std::u16string_view oldPassword,
                                      std::u16string_view newPassword) {
    if (newPassword.empty())
        return NERR_PasswordTooShort;
    if (newPassword.size() > plat::lsa::kMaxPasswordChars || newPassword == oldPassword)
        return ERROR_PASSWORD_RESTRICTION;
    if (user.size() >= kMinUserNameInPassword && Contains(newPassword, user))
        return ERROR_PASSWORD_RESTRICTION;
    return ERROR_SUCCESS;
}

// AccountDomain is called before locking because it takes m_mutex itself. The name rule is checked
// against the stored spelling row.user. The locked and no-interactive flags are kept.
DWORD AccountStore::ChangePassword(std::u16string_view domain, std::u16string_view user,
                                   std::u16string_view oldPassword, std::u16string_view newPassword) {
    const std::optional<std::u16string> domainKey = AccountDomain(domain);
    if (!domainKey || !plat::lsa::IsValidUserName(user))
        return plat::lsa::NERR_UserNotFound;
    std::lock_guard lock(m_mutex);
    Row row;
    if (!Find(user, *domainKey, row))
        return plat::lsa::NERR_UserNotFound;
    if (row.flags & plat::lsa::kAccountLockedOut)
        return ERROR_ACCOUNT_LOCKED_OUT;
    if (oldPassword.size() > plat::lsa::kMaxPasswordChars ||
        !PasswordHasher::Matches(oldPassword, row.password))
        return ERROR_INVALID_PASSWORD;
    if (const DWORD refused = PasswordRuleError(row.user, oldPassword, newPassword); refused != ERROR_SUCCESS)
        return refused;
    const DWORD flags =
        row.flags & ~(plat::lsa::kAccountPasswordExpired | plat::lsa::kAccountMustChangePassword);
    return StorePassword(row, newPassword, flags) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

// Refuses flags outside kAccountFlagMask. Because StorePassword would replace an existing row,
// Find is checked first so that a duplicate gives ERROR_ALREADY_EXISTS. Only the password's length
// is checked here, not the name rule.
DWORD AccountStore::Add(std::u16string_view user, std::u16string_view domain, std::u16string_view password,
                        DWORD flags) {
    const std::optional<std::u16string> domainKey = AdminDomain(domain);
    if (!domainKey || !plat::lsa::IsValidUserName(user) || (flags & ~plat::lsa::kAccountFlagMask) != 0)
        return ERROR_INVALID_PARAMETER;
    if (password.empty())
        return NERR_PasswordTooShort;
    if (password.size() > plat::lsa::kMaxPasswordChars)
        return ERROR_PASSWORD_RESTRICTION;
    std::lock_guard lock(m_mutex);
    Row row;
    if (Find(user, *domainKey, row))
        return ERROR_ALREADY_EXISTS;
    row.userKey = Key(user);
    row.domainKey = *domainKey;
    row.user = std::u16string(user);
    return StorePassword(row, password, flags) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

// Find runs first so that a missing account reports NERR_UserNotFound instead of a delete that
// succeeds with no effect.
DWORD AccountStore::Delete(std::u16string_view user, std::u16string_view domain) {
    const std::optional<std::u16string> domainKey = AdminDomain(domain);
    if (!domainKey)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_mutex);
    Row row;
    if (!Find(user, *domainKey, row))
        return plat::lsa::NERR_UserNotFound;
    auto remove = m_db.Prepare("DELETE FROM lsa_accounts WHERE user_key = ? AND domain_key = ?");
    remove.BindText(1, row.userKey).BindText(2, row.domainKey);
    return remove.Run() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

// Resets a password without the old one. It clears only the expired flag, so a must-change flag
// stays set.
DWORD AccountStore::SetPassword(std::u16string_view user, std::u16string_view domain,
                                std::u16string_view password) {
    const std::optional<std::u16string> domainKey = AdminDomain(domain);
    if (!domainKey)
        return ERROR_INVALID_PARAMETER;
    if (password.empty())
        return NERR_PasswordTooShort;
    if (password.size() > plat::lsa::kMaxPasswordChars)
        return ERROR_PASSWORD_RESTRICTION;
    std::lock_guard lock(m_mutex);
    Row row;
    if (!Find(user, *domainKey, row))
        return plat::lsa::NERR_UserNotFound;
    return StorePassword(row, password, row.flags & ~plat::lsa::kAccountPasswordExpired) ? ERROR_SUCCESS
                                                                                         : ERROR_WRITE_FAULT;
}

// Changes only the bits in mask: a locked and expired row with mask = locked and values = 0 ends
// up only expired. flags receives the combined value once the account is found.
DWORD AccountStore::SetFlags(std::u16string_view user, std::u16string_view domain, DWORD mask, DWORD values,
                             DWORD& flags) {
    const std::optional<std::u16string> domainKey = AdminDomain(domain);
    if (!domainKey || (mask & ~plat::lsa::kAccountFlagMask) != 0)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_mutex);
    Row row;
    if (!Find(user, *domainKey, row))
        return plat::lsa::NERR_UserNotFound;
    flags = (row.flags & ~mask) | (values & mask);
    auto update = m_db.Prepare("UPDATE lsa_accounts SET flags = ? WHERE user_key = ? AND domain_key = ?");
    update.BindInt(1, flags).BindText(2, row.userKey).BindText(3, row.domainKey);
    return update.Run() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

// Ordered by domain key and then upper-cased user; local accounts carry an empty domain.
std::vector<AccountInfo> AccountStore::List() {
    std::lock_guard lock(m_mutex);
    std::vector<AccountInfo> accounts;
    auto query =
        m_db.Prepare("SELECT user, domain_key, flags FROM lsa_accounts ORDER BY domain_key, user_key");
    while (query.Step()) {
        AccountInfo account;
        account.user = query.Text(0);
        account.domain = query.Text(1);
        account.flags = static_cast<DWORD>(query.Int(2)) & plat::lsa::kAccountFlagMask;
        accounts.push_back(std::move(account));
    }
    return accounts;
}

// Flags must be nonzero and within DS_DOMAIN_VALID_FLAGS. A name equal to this computer's name is
// refused, since AccountDomain maps it to the local accounts before looking at trusts. An existing
// trust with the same name is replaced, and both NetBIOS columns store the upper-cased name.
DWORD AccountStore::AddTrust(std::u16string_view netbiosName, std::u16string_view dnsName, ULONG flags) {
    if (!plat::lsa::IsValidNetbiosName(netbiosName) || !plat::lsa::IsValidDnsName(dnsName) || flags == 0 ||
        (flags & ~plat::lsa::DS_DOMAIN_VALID_FLAGS) != 0 || IsComputerName(netbiosName))
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_mutex);
    auto insert = m_db.Prepare(
        "INSERT OR REPLACE INTO lsa_trusts (netbios_key, netbios, dns, flags) VALUES (?, ?, ?, ?)");
    insert.BindText(1, Key(netbiosName)).BindText(2, Key(netbiosName)).BindText(3, dnsName).BindInt(4, flags);
    return insert.Run() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

// The existence check lets a missing trust report ERROR_NO_SUCH_DOMAIN.
DWORD AccountStore::RemoveTrust(std::u16string_view netbiosName) {
    std::lock_guard lock(m_mutex);
    auto query = m_db.Prepare("SELECT 1 FROM lsa_trusts WHERE netbios_key = ?");
    query.BindText(1, Key(netbiosName));
    if (!query.Step())
        return ERROR_NO_SUCH_DOMAIN;
    auto remove = m_db.Prepare("DELETE FROM lsa_trusts WHERE netbios_key = ?");
    remove.BindText(1, Key(netbiosName));
    return remove.Run() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

// Keeps a trust when any of its masked flags overlaps the requested flags, so asking with 0
// returns none.
std::vector<DS_DOMAIN_TRUSTS> AccountStore::Trusts(ULONG flags) {
    std::lock_guard lock(m_mutex);
    std::vector<DS_DOMAIN_TRUSTS> trusts;
    auto query = m_db.Prepare("SELECT netbios, dns, flags FROM lsa_trusts ORDER BY netbios_key");
    while (query.Step()) {
        DS_DOMAIN_TRUSTS trust;
        trust.NetbiosDomainName = query.Text(0);
        trust.DnsDomainName = query.Text(1);
        trust.Flags = static_cast<ULONG>(query.Int(2)) & plat::lsa::DS_DOMAIN_VALID_FLAGS;
        if (trust.Flags & flags)
            trusts.push_back(std::move(trust));
    }
    return trusts;
}

} // namespace zevahost
