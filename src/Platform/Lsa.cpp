// The client side of the local security authority: every call is one request
// to the host daemon, which keeps the accounts, trusts and packages.
#include "Platform/Lsa.h"

#include <mutex>
#include <set>

#include "Platform/HostClient.h"
#include "Platform/LastError.h"
#include "Platform/LsaAdmin.h"
#include "Platform/LsaWire.h"

namespace plat::lsa {

using host::HostMessageReader;
using host::HostMessageWriter;
using host::HostRequest;

namespace {

// Open handles of LsaConnectUntrusted in this process; a process that never
// deregisters cannot make the set grow without bound.
constexpr std::size_t kMaxOpenHandles = 1024;

// Hands out the connection numbers of LsaConnectUntrusted and remembers which are open, all under
// one mutex. A number is never 0 and never equal to one that is still open.
class HandleTable {
public:
    // Returns 0 once kMaxOpenHandles (1024) are open. Otherwise it steps m_next past 0 and past
    // numbers still in use, so a wrapped counter cannot reissue an open handle. With 1 and 2 open
    // and m_next 3, it returns 3 and leaves m_next at 4.
    LSA_HANDLE Open() {
        std::lock_guard lock(m_mutex);
        if (m_open.size() >= kMaxOpenHandles)
            return 0;
        while (m_next == 0 || m_open.count(m_next) != 0)
            ++m_next;
        m_open.insert(m_next);
        return m_next++;
    }
    bool IsOpen(LSA_HANDLE handle) {
        std::lock_guard lock(m_mutex);
        return m_open.count(handle) != 0;
    }
    // False for a number that was never issued or is already closed, so a second deregistration of
    // the same handle fails.
    bool Close(LSA_HANDLE handle) {
        std::lock_guard lock(m_mutex);
        return m_open.erase(handle) != 0;
    }

private:
    std::mutex m_mutex;
    std::set<LSA_HANDLE> m_open;
    LSA_HANDLE m_next = 1;
};

// A function-local static, built on first use; C++ makes that first construction thread-safe.
HandleTable& Handles() {
    static HandleTable table;
    return table;
}

// The daemon's answer to a request, or the error that kept it from answering:
// no daemon is RPC_S_SERVER_UNAVAILABLE, as the authority's callers expect.
DWORD Call(HostRequest request, const HostMessageWriter& message, HostMessageReader& reply) {
    // A false return from CallHost is turned into the code GetLastError reports right after it.
    if (host::CallHost(request, message, reply))
        return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    return error == RPC_S_INVALID_BINDING ? RPC_S_SERVER_UNAVAILABLE : error;
}

// Calls that answer an NTSTATUS after error 0.
bool CallStatus(HostRequest request, const HostMessageWriter& message, HostMessageReader& reply,
                NTSTATUS& status) {
    // The first U32 of the reply is the NTSTATUS, and the reader is left just past it for the
    // caller's further fields. Both a failed call and a missing status become
    // RPC_NT_SERVER_UNAVAILABLE, so the underlying Windows error is not passed on.
    std::uint32_t value = 0;
    if (Call(request, message, reply) != ERROR_SUCCESS || !reply.GetU32(value)) {
        status = RPC_NT_SERVER_UNAVAILABLE;
        return false;
    }
    status = static_cast<NTSTATUS>(value);
    return true;
}

} // namespace

// The handle is zeroed first so the caller sees 0 on every failure. Only a running daemon is
// required; the daemon itself is not asked, and the handle is a purely local number.
NTSTATUS LsaConnectUntrusted(LSA_HANDLE& handle) {
    handle = 0;
    if (!host::IsHostRunning())
        return RPC_NT_SERVER_UNAVAILABLE;
    handle = Handles().Open();
    return handle != 0 ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS LsaLookupAuthenticationPackage(LSA_HANDLE handle, const LSA_STRING& packageName, ULONG& packageId) {
    // The name must be on an open handle, with Buffer null only when Length is 0, and Length no
    // larger than MaximumLength. Exactly Length bytes are sent with no terminator; "Negotiate"
    // goes as 9 bytes.
    if (!Handles().IsOpen(handle) || (packageName.Buffer == nullptr && packageName.Length != 0) ||
        packageName.Length > packageName.MaximumLength)
        return STATUS_INVALID_PARAMETER;
    HostMessageWriter message;
    message.PutBytes(std::string_view(packageName.Buffer ? packageName.Buffer : "", packageName.Length));
    HostMessageReader reply;
    NTSTATUS status = STATUS_SUCCESS;
    std::uint32_t id = 0;
    if (!CallStatus(HostRequest::LsaLookupPackage, message, reply, status))
        return status;
    // The id follows the status only on success. On STATUS_NO_SUCH_PACKAGE or any other failure
    // status, packageId keeps its old value.
    if (status == STATUS_SUCCESS) {
        if (!reply.GetU32(id))
            return RPC_NT_SERVER_UNAVAILABLE;
        packageId = id;
    }
    return status;
}

NTSTATUS LsaDeregisterLogonProcess(LSA_HANDLE handle) {
    return Handles().Close(handle) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// This is false only when the daemon could not answer. A rejected logon still returns true, with
// its status and substatus set in outcome.
bool LsaLogonUser(const LogonSubmission& submission, LogonOutcome& outcome) {
    outcome = LogonOutcome{};
    HostMessageWriter message;
    // The field order here is the wire format: package, serialization bytes, remote, station name,
    // client name, session to unlock.
    message.PutU32(submission.authenticationPackage)
        .PutBytes(std::string_view(reinterpret_cast<const char*>(submission.serialization.data()),
                                   submission.serialization.size()))
        .PutBool(submission.remote)
        .PutText(submission.winStationName)
        .PutText(submission.clientName)
        .PutU32(submission.sessionToUnlock);
    HostMessageReader reply;
    std::uint32_t subStatus = 0, sessionId = 0;
    // A reply cut short after the status is treated like no reply. The whole outcome is reset so a
    // half-read status is not left behind.
    if (!CallStatus(HostRequest::LsaSubmitLogon, message, reply, outcome.status) ||
        !reply.GetU32(subStatus) || !reply.GetU32(sessionId)) {
        outcome = LogonOutcome{};
        outcome.status = RPC_NT_SERVER_UNAVAILABLE;
        return false;
    }
    outcome.subStatus = static_cast<NTSTATUS>(subStatus);
    outcome.sessionId = sessionId;
    return true;
}

bool LogonUser(std::u16string_view user, std::u16string_view domain, std::u16string_view password,
               DWORD logonType, DWORD logonProvider) {
    HostMessageWriter message;
    message.PutText(user).PutText(domain).PutText(password).PutU32(logonType).PutU32(logonProvider);
    HostMessageReader reply;
    const DWORD error = Call(HostRequest::LsaLogonUser, message, reply);
    // The daemon's Windows error becomes the last error even on success, so the last error is
    // ERROR_SUCCESS after a true return.
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

DWORD NetUserChangePassword(std::u16string_view domain, std::u16string_view user,
                            std::u16string_view oldPassword, std::u16string_view newPassword) {
    HostMessageWriter message;
    message.PutText(domain).PutText(user).PutText(oldPassword).PutText(newPassword);
    HostMessageReader reply;
    // Only the error number matters; the reply body is not read.
    return Call(HostRequest::LsaChangePassword, message, reply);
}

DWORD DsEnumerateDomainTrusts(std::u16string_view serverName, ULONG flags,
                              std::vector<DS_DOMAIN_TRUSTS>& domains) {
    // Cleared on entry and again on a bad entry, so the caller gets either the full list or an
    // empty one. A count or entry that does not parse gives host::RPC_S_CALL_FAILED.
    domains.clear();
    HostMessageWriter message;
    message.PutText(serverName).PutU32(flags);
    HostMessageReader reply;
    if (const DWORD error = Call(HostRequest::LsaDomainTrusts, message, reply); error != ERROR_SUCCESS)
        return error;
    std::uint32_t count = 0;
    if (!reply.GetU32(count))
        return host::RPC_S_CALL_FAILED;
    for (std::uint32_t i = 0; i < count; ++i) {
        DS_DOMAIN_TRUSTS trust;
        if (!host::GetDomainTrust(reply, trust)) {
            domains.clear();
            return host::RPC_S_CALL_FAILED;
        }
        domains.push_back(std::move(trust));
    }
    return ERROR_SUCCESS;
}

// ---- administration ----------------------------------------------------------

namespace {

// Unlike Call, this leaves RPC_S_INVALID_BINDING as it is, so the administration functions report
// it unchanged when no daemon runs. The reply is discarded.
DWORD CallAdmin(HostRequest request, const HostMessageWriter& message) {
    HostMessageReader reply;
    if (host::CallHost(request, message, reply))
        return ERROR_SUCCESS;
    return GetLastError();
}

} // namespace

DWORD AddAccount(std::u16string_view user, std::u16string_view domain, std::u16string_view password,
                 DWORD flags) {
    HostMessageWriter message;
    message.PutText(user).PutText(domain).PutText(password).PutU32(flags);
    return CallAdmin(HostRequest::LsaAccountAdd, message);
}

DWORD DeleteAccount(std::u16string_view user, std::u16string_view domain) {
    HostMessageWriter message;
    message.PutText(user).PutText(domain);
    return CallAdmin(HostRequest::LsaAccountDelete, message);
}

DWORD SetAccountPassword(std::u16string_view user, std::u16string_view domain, std::u16string_view password) {
    HostMessageWriter message;
    message.PutText(user).PutText(domain).PutText(password);
    return CallAdmin(HostRequest::LsaAccountPassword, message);
}

DWORD SetAccountFlags(std::u16string_view user, std::u16string_view domain, DWORD mask, DWORD values,
                      DWORD& flags) {
    HostMessageWriter message;
    message.PutText(user).PutText(domain).PutU32(mask).PutU32(values);
    HostMessageReader reply;
    // CallHost is used directly here because the reply carries the resulting flags as a U32; a
    // reply without them gives host::RPC_S_CALL_FAILED.
    if (!host::CallHost(HostRequest::LsaAccountFlags, message, reply))
        return GetLastError();
    return reply.GetU32(flags) ? ERROR_SUCCESS : host::RPC_S_CALL_FAILED;
}

DWORD ListAccounts(std::vector<AccountInfo>& accounts) {
    // Same pattern as DsEnumerateDomainTrusts: the result is all accounts or none.
    accounts.clear();
    HostMessageReader reply;
    if (!host::CallHost(HostRequest::LsaAccountList, HostMessageWriter(), reply))
        return GetLastError();
    std::uint32_t count = 0;
    if (!reply.GetU32(count))
        return host::RPC_S_CALL_FAILED;
    for (std::uint32_t i = 0; i < count; ++i) {
        AccountInfo account;
        if (!host::GetAccount(reply, account)) {
            accounts.clear();
            return host::RPC_S_CALL_FAILED;
        }
        accounts.push_back(std::move(account));
    }
    return ERROR_SUCCESS;
}

DWORD AddDomainTrust(std::u16string_view netbiosName, std::u16string_view dnsName, ULONG flags) {
    HostMessageWriter message;
    message.PutText(netbiosName).PutText(dnsName).PutU32(flags);
    return CallAdmin(HostRequest::LsaTrustAdd, message);
}

DWORD RemoveDomainTrust(std::u16string_view netbiosName) {
    HostMessageWriter message;
    message.PutText(netbiosName);
    return CallAdmin(HostRequest::LsaTrustRemove, message);
}

} // namespace plat::lsa
