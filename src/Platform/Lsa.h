// The machine's local security authority, kept by the host daemon: local
// accounts with their password hashes and flags, the computer's names, the
// domains it trusts, the authentication packages, and the packed logon that
// the logon screen submits to create a user session.
//
// Every call but the computer's names goes to the daemon. When it is not
// running, the functions that answer an NTSTATUS give RPC_NT_SERVER_UNAVAILABLE
// and the ones answering a Windows error give RPC_S_SERVER_UNAVAILABLE (1722)
// (LogonUser sets it as the last error). The names live in the registry where
// Windows keeps them and are read without the daemon (see GetComputerNameEx).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Types.h"

namespace plat::lsa {

// ---- NTSTATUS values the logon screen and the provider see ----------------
constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022u);
constexpr NTSTATUS STATUS_NO_SUCH_LOGON_SESSION = static_cast<NTSTATUS>(0xC000005Fu);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009Au);
constexpr NTSTATUS STATUS_NO_SUCH_USER = static_cast<NTSTATUS>(0xC0000064u);
constexpr NTSTATUS STATUS_WRONG_PASSWORD = static_cast<NTSTATUS>(0xC000006Au);
constexpr NTSTATUS STATUS_LOGON_FAILURE = static_cast<NTSTATUS>(0xC000006Du);
constexpr NTSTATUS STATUS_ACCOUNT_RESTRICTION = static_cast<NTSTATUS>(0xC000006Eu);
constexpr NTSTATUS STATUS_PASSWORD_EXPIRED = static_cast<NTSTATUS>(0xC0000071u);
constexpr NTSTATUS STATUS_ACCOUNT_DISABLED = static_cast<NTSTATUS>(0xC0000072u);
constexpr NTSTATUS STATUS_NO_SUCH_PACKAGE = static_cast<NTSTATUS>(0xC00000FEu);
constexpr NTSTATUS STATUS_NO_SUCH_DOMAIN = static_cast<NTSTATUS>(0xC00000DFu);
constexpr NTSTATUS STATUS_LOGON_TYPE_NOT_GRANTED = static_cast<NTSTATUS>(0xC000015Bu);
constexpr NTSTATUS STATUS_PASSWORD_MUST_CHANGE = static_cast<NTSTATUS>(0xC0000224u);
constexpr NTSTATUS STATUS_ACCOUNT_LOCKED_OUT = static_cast<NTSTATUS>(0xC0000234u);
constexpr NTSTATUS RPC_NT_SERVER_UNAVAILABLE = static_cast<NTSTATUS>(0xC0020017u);

// ---- Windows errors of LogonUser / NetUserChangePassword (the others are in
// Types.h: 86, 1325, 1326, 1330, 1355, 1385, 1907, 1909, 2245, 1722) --------
constexpr DWORD ERROR_NO_SUCH_USER = 1317;
constexpr DWORD ERROR_WRONG_PASSWORD = 1323;
constexpr DWORD NERR_UserNotFound = 2221;

// ---- In-memory strings, as the provider builds them ------------------------
struct UNICODE_STRING {
    USHORT Length = 0;        // bytes, without a terminator
    USHORT MaximumLength = 0; // bytes
    WCHAR* Buffer = nullptr;
};

struct LSA_STRING {
    USHORT Length = 0;
    USHORT MaximumLength = 0;
    char* Buffer = nullptr;
};

struct LUID {
    DWORD LowPart = 0;
    LONG HighPart = 0;
};

enum KERB_LOGON_SUBMIT_TYPE : DWORD {
    KerbInteractiveLogon = 2,
    KerbWorkstationUnlockLogon = 7,
};

struct KERB_INTERACTIVE_LOGON {
    KERB_LOGON_SUBMIT_TYPE MessageType = KerbInteractiveLogon;
    UNICODE_STRING LogonDomainName;
    UNICODE_STRING UserName;
    UNICODE_STRING Password;
};

struct KERB_INTERACTIVE_UNLOCK_LOGON {
    KERB_INTERACTIVE_LOGON Logon;
    LUID LogonId;
};

// ---- The packed form handed to the logon screen ----------------------------
// A packed string's Buffer is the byte offset of its text from the start of the
// block; the texts follow the header. Everything little-endian, no padding:
// the unlock record's header is 36 bytes, the interactive record's 28.
#pragma pack(push, 1)
struct PACKED_UNICODE_STRING {
    std::uint16_t Length;
    std::uint16_t MaximumLength;
    std::uint32_t BufferOffset;
};
struct KERB_INTERACTIVE_LOGON_PACKED {
    std::uint32_t MessageType;
    PACKED_UNICODE_STRING LogonDomainName;
    PACKED_UNICODE_STRING UserName;
    PACKED_UNICODE_STRING Password;
};
struct KERB_INTERACTIVE_UNLOCK_LOGON_PACKED {
    KERB_INTERACTIVE_LOGON_PACKED Logon;
    std::uint32_t LogonIdLowPart;
    std::int32_t LogonIdHighPart;
};
#pragma pack(pop)
static_assert(sizeof(PACKED_UNICODE_STRING) == 8);
static_assert(sizeof(KERB_INTERACTIVE_LOGON_PACKED) == 28);
static_assert(sizeof(KERB_INTERACTIVE_UNLOCK_LOGON_PACKED) == 36);

// The fields of a packed logon, read back and checked: every offset and length
// inside the block, lengths even, MessageType 2 or 7. False for anything else
// (a block shorter than its header included).
struct UnpackedLogon {
    DWORD messageType = 0;
    std::u16string domain;
    std::u16string user;
    std::u16string password;
};
bool UnpackUnlockLogon(const BYTE* block, std::size_t size, UnpackedLogon& logon);

// ---- Authentication packages ----------------------------------------------
// An untrusted connection to the authority (the handle is the connection's
// number; 0 is never valid).
using LSA_HANDLE = std::uintptr_t;
NTSTATUS LsaConnectUntrusted(LSA_HANDLE& handle);
// "Negotiate" (and "Kerberos", "MICROSOFT_AUTHENTICATION_PACKAGE_V1_0") have
// fixed ids; any other name gives STATUS_NO_SUCH_PACKAGE. An unknown handle
// gives STATUS_INVALID_PARAMETER. The names compare without regard to case.
constexpr ULONG kMsv1_0PackageId = 1;
constexpr ULONG kKerberosPackageId = 2;
constexpr ULONG kNegotiatePackageId = 3;
NTSTATUS LsaLookupAuthenticationPackage(LSA_HANDLE handle, const LSA_STRING& packageName, ULONG& packageId);
NTSTATUS LsaDeregisterLogonProcess(LSA_HANDLE handle);

// What the logon screen does with a provider's serialization: check the packed
// logon against the accounts as LogonUser does, and on success at logon
// (MessageType 2) create a user session (services get WTS_SESSION_LOGON) whose
// id is returned; at unlock (7) unlock the session of that user instead.
// Failures answer the NTSTATUS and substatus Windows gives (logon failure,
// wrong password, expired, must change, locked out, logon type not granted).
// A package that is not one of the three: STATUS_NO_SUCH_PACKAGE; a block that
// does not unpack: STATUS_INVALID_PARAMETER. At unlock, sessionToUnlock 0 means
// the console session; no such session gives STATUS_NO_SUCH_LOGON_SESSION and
// a session of another user STATUS_ACCESS_DENIED (substatus 0 in both).
struct LogonSubmission {
    ULONG authenticationPackage = 0;
    std::vector<BYTE> serialization;
    bool remote = false;
    std::u16string winStationName; // empty: "Console" or the next "RDP-Tcp#n"
    std::u16string clientName;
    DWORD sessionToUnlock = 0; // at unlock: the locked session
};
struct LogonOutcome {
    NTSTATUS status = STATUS_SUCCESS;
    NTSTATUS subStatus = STATUS_SUCCESS;
    DWORD sessionId = 0;
};
bool LsaLogonUser(const LogonSubmission& submission, LogonOutcome& outcome); // false: daemon unreachable

// ---- Accounts ---------------------------------------------------------------
constexpr DWORD LOGON32_LOGON_INTERACTIVE = 2;
constexpr DWORD LOGON32_PROVIDER_DEFAULT = 0;
// LogonUserW: true for a known account with the right password that may log on
// interactively; otherwise false with the last error ERROR_LOGON_FAILURE,
// ERROR_PASSWORD_EXPIRED, ERROR_PASSWORD_MUST_CHANGE, ERROR_ACCOUNT_LOCKED_OUT
// or ERROR_LOGON_TYPE_NOT_GRANTED. An empty domain or "." is the local computer.
bool LogonUser(std::u16string_view user, std::u16string_view domain, std::u16string_view password,
               DWORD logonType, DWORD logonProvider);
// NetUserChangePassword: 0, ERROR_INVALID_PASSWORD (wrong old password),
// ERROR_PASSWORD_RESTRICTION, NERR_PasswordTooShort, NERR_UserNotFound.
DWORD NetUserChangePassword(std::u16string_view domain, std::u16string_view user,
                            std::u16string_view oldPassword, std::u16string_view newPassword);

// ---- Names and trusts -------------------------------------------------------
enum COMPUTER_NAME_FORMAT : DWORD {
    ComputerNameNetBIOS = 0,
    ComputerNameDnsHostname = 1,
    ComputerNameDnsDomain = 2,
    ComputerNameDnsFullyQualified = 3,
};
// The NetBIOS name is the value "ComputerName" of the key
// HKLM\SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName ("ZEVA-PC"
// while that is missing or not a valid name); the DNS host name and domain are "Hostname" and "Domain" under
// HKLM\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters (the host name
// is the NetBIOS name in lower case while it is missing; the domain may be
// empty, and then the fully qualified name is the host name). False with the
// last error ERROR_INVALID_PARAMETER for an unknown format.
bool GetComputerNameEx(COMPUTER_NAME_FORMAT format, std::u16string& name);
bool GetComputerName(std::u16string& name); // the NetBIOS name

constexpr ULONG DS_DOMAIN_IN_FOREST = 0x0001;
constexpr ULONG DS_DOMAIN_DIRECT_OUTBOUND = 0x0002;
constexpr ULONG DS_DOMAIN_TREE_ROOT = 0x0004;
constexpr ULONG DS_DOMAIN_PRIMARY = 0x0008;
constexpr ULONG DS_DOMAIN_NATIVE_MODE = 0x0010;
constexpr ULONG DS_DOMAIN_DIRECT_INBOUND = 0x0020;
struct DS_DOMAIN_TRUSTS {
    std::u16string NetbiosDomainName;
    std::u16string DnsDomainName;
    ULONG Flags = 0;
};
// The trusts of the local computer matching any of the flags; an error number
// (RPC_S_SERVER_UNAVAILABLE when the daemon is down), 0 on success.
DWORD DsEnumerateDomainTrusts(std::u16string_view serverName, ULONG flags,
                              std::vector<DS_DOMAIN_TRUSTS>& domains);

} // namespace plat::lsa
