/*
 * Serves the LSA request kinds the host handler forwards: credential checks, password changes,
 * package lookup, packed logon submissions, domain-trust queries, and account and trust
 * administration on the account store. Dispatch decodes each payload. Most kinds answer with an
 * error number, but package lookup and logon submission always answer ERROR_SUCCESS and carry an
 * NTSTATUS in the body. SubmitLogon unpacks the block and checks the credentials. It then either
 * unlocks an existing session through Unlock or creates a session through the SessionEvents shared
 * with the host handler.
 */
#include "LsaRequests.h"

#include <algorithm>

#include "HostLog.h"
#include "Platform/HostFrame.h"
#include "Platform/LsaWire.h"
#include "Platform/Text.h"

namespace zevahost {

using plat::host::HostMessageReader;
using plat::host::HostMessageWriter;
using plat::host::HostRequest;
using namespace plat::lsa;

namespace {

// A name longer than this is never compared and always gets STATUS_NO_SUCH_PACKAGE.
constexpr std::size_t kMaxPackageNameBytes = 127;

// Reads the listed fields and checks that nothing is left over.
template <typename... Getters> bool ReadAll(HostMessageReader& reader, Getters&&... getters) {
    return (getters(reader) && ...) && reader.AtEnd();
}

auto Text(std::u16string& t) {
    return [&t](HostMessageReader& r) { return r.GetText(t); };
}
auto U32(std::uint32_t& v) {
    return [&v](HostMessageReader& r) { return r.GetU32(v); };
}

// Only A to Z fold to lower case, so "kerberos" matches "Kerberos" while any other byte must match
// exactly. Names of different lengths never match.
bool SameAscii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

struct Package {
    const char* name;
    ULONG id;
};
// These names are what LsaLookupPackage accepts, and these ids are what SubmitLogon accepts.
constexpr Package kPackages[] = {
    {"Negotiate", kNegotiatePackageId},
    {"Kerberos", kKerberosPackageId},
    {"MICROSOFT_AUTHENTICATION_PACKAGE_V1_0", kMsv1_0PackageId},
};

bool IsPackage(ULONG id) {
    return std::any_of(std::begin(kPackages), std::end(kPackages),
                       [id](const Package& p) { return p.id == id; });
}

// LogonUser's logon types and providers; an interactive logon needs the right to log on here.
bool IsLogonType(DWORD type) {
    // Accepts 2 through 9 except 6: 5 passes, while 6 and 10 fail.
    return type >= 2 && type <= 9 && type != 6;
}
bool IsInteractive(DWORD type) {
    constexpr DWORD kUnlock = 7;
    // Only LOGON32_LOGON_INTERACTIVE and 7 pass true as CheckLogon's interactive argument.
    return type == LOGON32_LOGON_INTERACTIVE || type == kUnlock;
}
bool IsLogonProvider(DWORD provider) {
    // The default provider, 2 and 3 are accepted; any other number makes the request invalid.
    return provider == LOGON32_PROVIDER_DEFAULT || provider == 2 || provider == 3;
}

LogonOutcome Outcome(NTSTATUS status, NTSTATUS subStatus = STATUS_SUCCESS, DWORD sessionId = 0) {
    LogonOutcome outcome;
    outcome.status = status;
    outcome.subStatus = subStatus;
    outcome.sessionId = sessionId;
    return outcome;
}

// Known account-store refusals map to their own status. Every other error becomes
// STATUS_LOGON_FAILURE, with substatus STATUS_WRONG_PASSWORD if the user was found and
// STATUS_NO_SUCH_USER if not.
LogonOutcome RefusedLogon(DWORD error, bool found) {
    switch (error) {
    case ERROR_ACCOUNT_LOCKED_OUT:
        return Outcome(STATUS_ACCOUNT_LOCKED_OUT);
    case ERROR_PASSWORD_MUST_CHANGE:
        return Outcome(STATUS_PASSWORD_MUST_CHANGE);
    case ERROR_PASSWORD_EXPIRED:
        return Outcome(STATUS_PASSWORD_EXPIRED);
    case ERROR_LOGON_TYPE_NOT_GRANTED:
        return Outcome(STATUS_LOGON_TYPE_NOT_GRANTED);
    default:
        return Outcome(STATUS_LOGON_FAILURE, found ? STATUS_WRONG_PASSWORD : STATUS_NO_SUCH_USER);
    }
}

// A name from a submission as a log line shows it: names a peer chose may be long.
std::string Shown(std::u16string_view name) {
    constexpr std::size_t kMaxShownChars = 64;
    // A 100-character name shows its first 64 characters followed by "...".
    return name.size() <= kMaxShownChars ? Utf8(name) : Utf8(name.substr(0, kMaxShownChars)) + "...";
}

std::string Hex(NTSTATUS status) {
    // The status is printed through its unsigned form as eight uppercase hex digits, so negative
    // NTSTATUS values show their full bit pattern.
    return fmt::format("0x{:08X}", static_cast<std::uint32_t>(status));
}

} // namespace

DWORD LsaRequests::Dispatch(std::uint16_t kind, HostMessageReader& in, HostMessageWriter& out) {
    std::u16string t1, t2, t3, t4;
    std::uint32_t u1 = 0, u2 = 0;

    switch (static_cast<HostRequest>(kind)) {
    case HostRequest::LsaLogonUser: {
        // Three texts go to CheckLogon in order, followed by the logon type and provider. Only
        // CheckLogon's error is returned, and the account found is discarded.
        if (!ReadAll(in, Text(t1), Text(t2), Text(t3), U32(u1), U32(u2)))
            return ERROR_INVALID_PARAMETER;
        if (!IsLogonType(u1) || !IsLogonProvider(u2))
            return ERROR_INVALID_PARAMETER;
        AccountInfo account;
        bool found = false;
        return m_accounts.CheckLogon(t1, t2, t3, IsInteractive(u1), account, found);
    }
    case HostRequest::LsaChangePassword: {
        if (!ReadAll(in, Text(t1), Text(t2), Text(t3), Text(t4)))
            return ERROR_INVALID_PARAMETER;
        const DWORD error = m_accounts.ChangePassword(t1, t2, t3, t4);
        if (error == ERROR_SUCCESS)
            HostLog("lsa: password of {}\\{} changed", Shown(t1), Shown(t2));
        return error;
    }
    case HostRequest::LsaLookupPackage: {
        std::string name;
        if (!ReadAll(in, [&](HostMessageReader& r) { return r.GetBytes(name); }))
            return ERROR_INVALID_PARAMETER;
        if (name.size() <= kMaxPackageNameBytes) {
            for (const auto& package : kPackages) {
                if (SameAscii(name, package.name)) {
                    out.PutU32(static_cast<std::uint32_t>(STATUS_SUCCESS)).PutU32(package.id);
                    return ERROR_SUCCESS;
                }
            }
        }
        // An unknown package is still a successful request; the NTSTATUS in the body reports the
        // failure.
        out.PutU32(static_cast<std::uint32_t>(STATUS_NO_SUCH_PACKAGE));
        return ERROR_SUCCESS;
    }
    case HostRequest::LsaSubmitLogon: {
        Submission submission;
        // Payload is the package id, the packed block, the remote flag, the station, the client
        // and the session to unlock.
        if (!ReadAll(
                in, U32(submission.package),
                [&](HostMessageReader& r) { return r.GetBytes(submission.block); },
                [&](HostMessageReader& r) { return r.GetBool(submission.remote); }, Text(submission.station),
                Text(submission.client), U32(submission.sessionToUnlock)))
            return ERROR_INVALID_PARAMETER;
        const LogonOutcome outcome = SubmitLogon(submission);
        // The body always holds status, substatus and session id, even when the logon was refused.
        out.PutU32(static_cast<std::uint32_t>(outcome.status))
            .PutU32(static_cast<std::uint32_t>(outcome.subStatus))
            .PutU32(outcome.sessionId);
        return ERROR_SUCCESS;
    }
    case HostRequest::LsaDomainTrusts:
        if (!ReadAll(in, Text(t1), U32(u1)))
            return ERROR_INVALID_PARAMETER;
        return DomainTrusts(t1, u1, out);

    case HostRequest::LsaAccountAdd: {
        if (!ReadAll(in, Text(t1), Text(t2), Text(t3), U32(u1)))
            return ERROR_INVALID_PARAMETER;
        const DWORD error = m_accounts.Add(t1, t2, t3, u1);
        if (error == ERROR_SUCCESS)
            HostLog("lsa: account {}\\{} added (flags {:#x})", Utf8(t2), Utf8(t1), u1);
        return error;
    }
    case HostRequest::LsaAccountDelete: {
        if (!ReadAll(in, Text(t1), Text(t2)))
            return ERROR_INVALID_PARAMETER;
        const DWORD error = m_accounts.Delete(t1, t2);
        if (error == ERROR_SUCCESS)
            HostLog("lsa: account {}\\{} deleted", Utf8(t2), Utf8(t1));
        return error;
    }
    case HostRequest::LsaAccountPassword: {
        if (!ReadAll(in, Text(t1), Text(t2), Text(t3)))
            return ERROR_INVALID_PARAMETER;
        const DWORD error = m_accounts.SetPassword(t1, t2, t3);
        if (error == ERROR_SUCCESS)
            HostLog("lsa: password of {}\\{} set", Utf8(t2), Utf8(t1));
        return error;
    }
    case HostRequest::LsaAccountFlags: {
        if (!ReadAll(in, Text(t1), Text(t2), U32(u1), U32(u2)))
            return ERROR_INVALID_PARAMETER;
        DWORD flags = 0;
        const DWORD error = m_accounts.SetFlags(t1, t2, u1, u2, flags);
        if (error == ERROR_SUCCESS) {
            HostLog("lsa: account {}\\{} flags now {:#x}", Utf8(t2), Utf8(t1), flags);
            // The resulting flags are sent back only on success.
            out.PutU32(flags);
        }
        return error;
    }
    case HostRequest::LsaAccountList: {
        if (!in.AtEnd())
            return ERROR_INVALID_PARAMETER;
        const auto accounts = m_accounts.List();
        out.PutU32(static_cast<std::uint32_t>(accounts.size()));
        for (const auto& account : accounts)
            plat::host::PutAccount(out, account);
        return ERROR_SUCCESS;
    }
    case HostRequest::LsaTrustAdd: {
        if (!ReadAll(in, Text(t1), Text(t2), U32(u1)))
            return ERROR_INVALID_PARAMETER;
        const DWORD error = m_accounts.AddTrust(t1, t2, u1);
        if (error == ERROR_SUCCESS)
            HostLog("lsa: domain {} trusted (flags {:#x})", Utf8(t1), u1);
        return error;
    }
    case HostRequest::LsaTrustRemove: {
        if (!ReadAll(in, Text(t1)))
            return ERROR_INVALID_PARAMETER;
        const DWORD error = m_accounts.RemoveTrust(t1);
        if (error == ERROR_SUCCESS)
            HostLog("lsa: domain {} no longer trusted", Utf8(t1));
        return error;
    }
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

LogonOutcome LsaRequests::SubmitLogon(const Submission& submission) {
    // An unknown package id is refused before the block is unpacked.
    if (!IsPackage(submission.package))
        return Outcome(STATUS_NO_SUCH_PACKAGE);
    UnpackedLogon logon;
    // Only the block's size is logged when it fails to unpack, never its content.
    if (!UnpackUnlockLogon(reinterpret_cast<const BYTE*>(submission.block.data()), submission.block.size(),
                           logon)) {
        HostLog("lsa: a packed logon of {} bytes does not unpack", submission.block.size());
        return Outcome(STATUS_INVALID_PARAMETER);
    }
    const bool unlock = logon.messageType == KerbWorkstationUnlockLogon;
    AccountInfo account;
    bool found = false;
    // A submitted logon is always checked as interactive.
    const DWORD error = m_accounts.CheckLogon(logon.user, logon.domain, logon.password, true, account, found);
    // The password characters are overwritten right after the check, before any logging or session
    // work.
    std::fill(logon.password.begin(), logon.password.end(), u'\0');
    if (error != ERROR_SUCCESS) {
        const LogonOutcome refused = RefusedLogon(error, found);
        HostLog("lsa: {} of {}\\{} refused: status {} substatus {}", unlock ? "unlock" : "logon",
                Shown(logon.domain), Shown(logon.user), Hex(refused.status), Hex(refused.subStatus));
        return refused;
    }
    // An unlock goes to Unlock with the session the submission named, and no new session is
    // created.
    if (unlock)
        return Unlock(account, submission.sessionToUnlock);
    plat::wts::SessionDetails session;
    const DWORD created =
        m_sessionEvents.LogOn(account.user, AccountStore::SessionDomain(account), submission.remote,
                              submission.station, submission.client, session);
    if (created != ERROR_SUCCESS) {
        HostLog("lsa: the session of {} cannot be created: error {}", Utf8(account.user), created);
        // ERROR_INVALID_PARAMETER from session creation maps to STATUS_INVALID_PARAMETER; every
        // other error becomes STATUS_INSUFFICIENT_RESOURCES.
        return Outcome(created == ERROR_INVALID_PARAMETER ? STATUS_INVALID_PARAMETER
                                                          : STATUS_INSUFFICIENT_RESOURCES);
    }
    return Outcome(STATUS_SUCCESS, STATUS_SUCCESS, session.sessionId);
}

LogonOutcome LsaRequests::Unlock(const AccountInfo& account, DWORD sessionToUnlock) {
    // A zero session in the submission means the console session. If that is also 0, there is no
    // session to unlock.
    const DWORD id = sessionToUnlock != 0 ? sessionToUnlock : m_sessions.ConsoleSession();
    plat::wts::SessionDetails session;
    if (id == 0 || m_sessions.Get(id, session) != ERROR_SUCCESS) {
        HostLog("lsa: unlock of {}: no session {}", Utf8(account.user), id);
        return Outcome(STATUS_NO_SUCH_LOGON_SESSION);
    }
    // The session's domain name is mapped to an account domain before comparing. If it maps to
    // none, the unlock is refused.
    const std::optional<std::u16string> sessionDomain = m_accounts.AccountDomain(session.domainName);
    // User and domain both compare without case, so "ADMIN" may unlock a session of "admin" in the
    // same domain. Any other account gets STATUS_ACCESS_DENIED.
    if (!plat::text::EqualsNoCase(session.userName, account.user) || !sessionDomain ||
        !plat::text::EqualsNoCase(*sessionDomain, account.domain)) {
        HostLog("lsa: {} may not unlock session {} of {}\\{}", Utf8(account.user), id,
                Utf8(session.domainName), Utf8(session.userName));
        return Outcome(STATUS_ACCESS_DENIED);
    }
    // Any SetLocked failure is reported as STATUS_NO_SUCH_LOGON_SESSION.
    if (const DWORD error = m_sessionEvents.SetLocked(id, false); error != ERROR_SUCCESS)
        return Outcome(STATUS_NO_SUCH_LOGON_SESSION);
    return Outcome(STATUS_SUCCESS, STATUS_SUCCESS, id);
}

DWORD LsaRequests::DomainTrusts(const std::u16string& server, ULONG flags, HostMessageWriter& out) {
    // Zero flags, or any bit outside DS_DOMAIN_VALID_FLAGS, is invalid.
    if (flags == 0 || (flags & ~DS_DOMAIN_VALID_FLAGS) != 0)
        return ERROR_INVALID_PARAMETER;
    std::u16string_view name = server;
    // A leading pair of backslashes is stripped, so "\\HOST" and "HOST" name the same server. An
    // empty name means this machine.
    if (name.substr(0, 2) == u"\\\\")
        name.remove_prefix(2);
    if (!name.empty()) {
        std::u16string computer;
        GetComputerName(computer);
        // Only this computer answers; any other server name is reported as unreachable.
        if (!plat::text::EqualsNoCase(name, computer))
            return RPC_S_SERVER_UNAVAILABLE;
    }
    // Reply is a count, then each trust that Trusts returns for these flags.
    const auto trusts = m_accounts.Trusts(flags);
    out.PutU32(static_cast<std::uint32_t>(trusts.size()));
    for (const auto& trust : trusts)
        plat::host::PutDomainTrust(out, trust);
    return ERROR_SUCCESS;
}

} // namespace zevahost
