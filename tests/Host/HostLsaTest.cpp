// The machine's local security authority: LogonUser and password changes as
// the accounts say, hashes instead of passwords in host.db, packages, trusts,
// packed logons that create and unlock sessions, and the account commands.
#include <csignal>
#include <fstream>
#include <iterator>

#include "HostTestMachine.h"
#include "Platform/HostClient.h"
#include "Platform/HostDatabase.h"
#include "Platform/LastError.h"
#include "Platform/Lsa.h"
#include "Platform/LsaAdmin.h"
#include "Platform/Sessions.h"

using namespace plat::lsa;
using zevatest::HostTestMachine;
using zevatest::ProgramResult;

namespace {

// Every account in AddAccounts gets this password. It has mixed case, so the lower-cased variant
// in the cases below must fail.
constexpr char16_t kGoodPassword[] = u"Corr3ct-horse";

class LsaTest : public HostTestMachine {
protected:
    // One plain local account, one per account flag, and a CORP account. Dave's logons need the
    // CORP trust, and the computer name lets a local logon name its domain as ws01.
    void AddAccounts() {
        ASSERT_EQ(AddAccount(u"alice", u"", kGoodPassword, 0), ERROR_SUCCESS);
        ASSERT_EQ(AddAccount(u"exp", u"", kGoodPassword, kAccountPasswordExpired), ERROR_SUCCESS);
        ASSERT_EQ(AddAccount(u"must", u"", kGoodPassword, kAccountMustChangePassword), ERROR_SUCCESS);
        ASSERT_EQ(AddAccount(u"lock", u"", kGoodPassword, kAccountLockedOut), ERROR_SUCCESS);
        ASSERT_EQ(AddAccount(u"noint", u"", kGoodPassword, kAccountNoInteractiveLogon), ERROR_SUCCESS);
        ASSERT_EQ(AddAccount(u"dave", u"CORP", kGoodPassword, 0), ERROR_SUCCESS);
        ASSERT_EQ(AddDomainTrust(u"CORP", u"corp.example.com", DS_DOMAIN_PRIMARY | DS_DOMAIN_DIRECT_OUTBOUND),
                  ERROR_SUCCESS);
        ASSERT_EQ(SetComputerName(u"ws01"), ERROR_SUCCESS);
    }

    // Builds a packed logon: the fixed header, then domain, user and password as UTF-16LE, each
    // field holding byte length, maximum length and offset from the block start. With header size
    // H, an empty domain, user "alice" and the 13-unit password: domain at H length 0, user at H
    // length 10, password at H+10 length 26.
    static std::vector<BYTE> Pack(DWORD messageType, const std::u16string& domain, const std::u16string& user,
                                  const std::u16string& password) {
        KERB_INTERACTIVE_UNLOCK_LOGON_PACKED header{};
        header.Logon.MessageType = messageType;
        std::vector<BYTE> texts;
        std::uint32_t offset = sizeof header;
        PACKED_UNICODE_STRING* fields[] = {&header.Logon.LogonDomainName, &header.Logon.UserName,
                                           &header.Logon.Password};
        const std::u16string* values[] = {&domain, &user, &password};
        for (int i = 0; i < 3; ++i) {
            // Two bytes per UTF-16 unit, stored in 16 bits.
            const auto bytes = static_cast<std::uint16_t>(values[i]->size() * 2);
            *fields[i] = PACKED_UNICODE_STRING{bytes, bytes, offset};
            // Low byte first, so the text is little-endian whatever the host order.
            for (const char16_t unit : *values[i]) {
                texts.push_back(static_cast<BYTE>(unit & 0xFF));
                texts.push_back(static_cast<BYTE>(unit >> 8));
            }
            offset += bytes;
        }
        // The header is copied byte for byte as laid out in memory and the texts follow, so
        // offsets counted from sizeof header point into them.
        std::vector<BYTE> block(reinterpret_cast<const BYTE*>(&header),
                                reinterpret_cast<const BYTE*>(&header) + sizeof header);
        block.insert(block.end(), texts.begin(), texts.end());
        return block;
    }

    // True from LsaLogonUser means the daemon answered. The logon's own result is in
    // outcome.status and subStatus.
    static LogonOutcome Submit(DWORD messageType, const std::u16string& domain, const std::u16string& user,
                               const std::u16string& password, DWORD sessionToUnlock = 0) {
        LogonSubmission submission;
        submission.authenticationPackage = kNegotiatePackageId;
        submission.serialization = Pack(messageType, domain, user, password);
        submission.sessionToUnlock = sessionToUnlock;
        LogonOutcome outcome;
        EXPECT_TRUE(LsaLogonUser(submission, outcome));
        return outcome;
    }

    // Seeds the last error with 0xDEAD so a call that never sets it shows up. The check ties a
    // true return to ERROR_SUCCESS both ways.
    static DWORD Logon(const std::u16string& user, const std::u16string& domain,
                       const std::u16string& password, DWORD type = LOGON32_LOGON_INTERACTIVE) {
        plat::SetLastError(0xDEAD);
        const bool ok = LogonUser(user, domain, password, type, LOGON32_PROVIDER_DEFAULT);
        const DWORD error = plat::GetLastError();
        EXPECT_EQ(ok, error == ERROR_SUCCESS) << plat::text::ToUtf8(user);
        return error;
    }
};

// No Boot here, so every call finds no daemon.
TEST_F(LsaTest, WithoutTheDaemonCallsAnswerServerUnavailable) {
    EXPECT_FALSE(LogonUser(u"alice", u"", u"x", LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT));
    EXPECT_EQ(plat::GetLastError(), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(NetUserChangePassword(u"", u"alice", u"x", u"y"), RPC_S_SERVER_UNAVAILABLE);
    std::vector<DS_DOMAIN_TRUSTS> trusts;
    EXPECT_EQ(DsEnumerateDomainTrusts(u"", DS_DOMAIN_PRIMARY, trusts), RPC_S_SERVER_UNAVAILABLE);
    // Seeded non-zero to show that a failed connect resets the handle to 0.
    LSA_HANDLE handle = 99;
    EXPECT_EQ(LsaConnectUntrusted(handle), RPC_NT_SERVER_UNAVAILABLE);
    EXPECT_EQ(handle, 0u);
    LogonSubmission submission;
    LogonOutcome outcome;
    EXPECT_FALSE(LsaLogonUser(submission, outcome));
    EXPECT_EQ(outcome.status, RPC_NT_SERVER_UNAVAILABLE);
    std::u16string name;
    ASSERT_TRUE(GetComputerName(name)); // the registry, not the daemon
    // The default name when none has been set.
    EXPECT_EQ(name, u"ZEVA-PC");
}

TEST_F(LsaTest, LogonUserAnswersAsTheAccountSays) {
    Boot();
    AddAccounts();
    struct Case {
        std::u16string user, domain, password;
        DWORD type;
        DWORD expected;
    };
    const std::u16string good = kGoodPassword;
    // Type 2 is an interactive logon. The local domain may be given as empty, "." or the computer
    // name; user names ignore case, passwords do not. A lockout answers even to a wrong password.
    // An expired account with a wrong password gets a plain logon failure, so the password is
    // checked before expiry. Dave logs on by NetBIOS or DNS name of the trust, never locally. Type
    // 6 is refused as a parameter.
    const Case cases[] = {
        {u"alice", u"", good, 2, ERROR_SUCCESS},
        {u"ALICE", u".", good, 2, ERROR_SUCCESS},
        {u"alice", u"ws01", good, 2, ERROR_SUCCESS},
        {u"alice", u"ws01.corp.example.com", u"", 2, ERROR_LOGON_FAILURE},
        {u"alice", u"", u"corr3ct-horse", 2, ERROR_LOGON_FAILURE},
        {u"alice", u"CORP", good, 2, ERROR_LOGON_FAILURE},
        {u"nobody", u"", good, 2, ERROR_LOGON_FAILURE},
        {u"", u"", u"", 2, ERROR_LOGON_FAILURE},
        {u"exp", u"", good, 2, ERROR_PASSWORD_EXPIRED},
        {u"exp", u"", u"wrong", 2, ERROR_LOGON_FAILURE},
        {u"must", u"", good, 2, ERROR_PASSWORD_MUST_CHANGE},
        {u"lock", u"", good, 2, ERROR_ACCOUNT_LOCKED_OUT},
        {u"lock", u"", u"wrong", 2, ERROR_ACCOUNT_LOCKED_OUT},
        {u"noint", u"", good, 2, ERROR_LOGON_TYPE_NOT_GRANTED},
        {u"noint", u"", good, 3, ERROR_SUCCESS}, // a network logon needs no interactive right
        {u"dave", u"CORP", good, 2, ERROR_SUCCESS},
        {u"dave", u"corp.example.com", good, 2, ERROR_SUCCESS},
        {u"dave", u"", good, 2, ERROR_LOGON_FAILURE},
        {u"alice", u"", good, 6, ERROR_INVALID_PARAMETER},
        {u"alice", u"", std::u16string(300, u'x'), 2, ERROR_LOGON_FAILURE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Logon(c.user, c.domain, c.password, c.type), c.expected)
            << plat::text::ToUtf8(c.domain) << "\\" << plat::text::ToUtf8(c.user) << " type " << c.type;
}

TEST_F(LsaTest, PasswordChangesKeepTheRule) {
    Boot();
    ASSERT_EQ(AddAccount(u"carol", u"", u"Old-pass1", 0), ERROR_SUCCESS);
    ASSERT_EQ(AddAccount(u"must", u"", u"Old-pass1", kAccountMustChangePassword | kAccountPasswordExpired),
              ERROR_SUCCESS);
    ASSERT_EQ(AddAccount(u"lock", u"", u"Old-pass1", kAccountLockedOut), ERROR_SUCCESS);
    struct Case {
        const char* what;
        std::u16string user, oldPassword, newPassword;
        DWORD expected;
    };
    // The accepted change comes after the refusals, so each refusal is judged against Old-pass1.
    // Refusals cover a wrong old password in the wrong case, an empty new one, the old one again,
    // one containing the user name in any case, one over 256 units, an unknown user and a locked
    // account.
    const Case cases[] = {
        {"wrong old password", u"carol", u"old-pass1", u"New-pass2", ERROR_INVALID_PASSWORD},
        {"empty new password", u"carol", u"Old-pass1", u"", NERR_PasswordTooShort},
        {"the old one again", u"carol", u"Old-pass1", u"Old-pass1", ERROR_PASSWORD_RESTRICTION},
        {"holds the user name", u"carol", u"Old-pass1", u"xxCAROLxx", ERROR_PASSWORD_RESTRICTION},
        {"longer than 256", u"carol", u"Old-pass1", std::u16string(257, u'p'), ERROR_PASSWORD_RESTRICTION},
        {"no such user", u"nobody", u"Old-pass1", u"New-pass2", NERR_UserNotFound},
        {"locked out", u"lock", u"Old-pass1", u"New-pass2", ERROR_ACCOUNT_LOCKED_OUT},
        {"accepted", u"carol", u"Old-pass1", u"New-pass2", ERROR_SUCCESS},
        {"must change: accepted", u"must", u"Old-pass1", u"New-pass2", ERROR_SUCCESS},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NetUserChangePassword(u"", c.user, c.oldPassword, c.newPassword), c.expected) << c.what;
    // After the change the old password no longer logs on.
    EXPECT_EQ(Logon(u"carol", u"", u"Old-pass1"), ERROR_LOGON_FAILURE);
    EXPECT_EQ(Logon(u"carol", u"", u"New-pass2"), ERROR_SUCCESS);
    EXPECT_EQ(Logon(u"must", u"", u"New-pass2"), ERROR_SUCCESS); // the change cleared both flags
    std::vector<AccountInfo> accounts;
    ASSERT_EQ(ListAccounts(accounts), ERROR_SUCCESS);
    for (const auto& account : accounts)
        if (account.user == u"must") {
            EXPECT_EQ(account.flags, 0u);
        }
}

TEST_F(LsaTest, HostDbHoldsSaltedHashesOnly) {
    Boot();
    const std::u16string password = u"Pl4intext-Marker";
    ASSERT_EQ(AddAccount(u"alice", u"", password, 0), ERROR_SUCCESS);
    ASSERT_EQ(AddAccount(u"bob", u"", password, 0), ERROR_SUCCESS);
    std::string utf16;
    for (const char16_t unit : password)
        utf16 += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    // Both the database and its write-ahead log are searched raw, for the password as single bytes
    // and as UTF-16LE.
    for (const char* file : {"host.db", "host.db-wal"}) {
        std::ifstream in(m_root.File(file), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find("Pl4intext-Marker"), std::string::npos) << file;
        EXPECT_EQ(bytes.find(utf16), std::string::npos) << file;
    }
    // The same password twice gives two different hashes (each with its own salt).
    plat::host::HostDatabase db;
    ASSERT_TRUE(db.Open());
    // Read back in user_key order, so the row order does not depend on insertion.
    auto query = db.Prepare("SELECT hash, salt FROM lsa_accounts ORDER BY user_key");
    std::vector<std::pair<std::string, std::string>> rows;
    while (query.Step())
        rows.emplace_back(query.Blob(0), query.Blob(1));
    ASSERT_EQ(rows.size(), 2u);
    // A 32-byte hash and a 16-byte salt per account.
    EXPECT_EQ(rows[0].first.size(), 32u);
    EXPECT_EQ(rows[0].second.size(), 16u);
    EXPECT_NE(rows[0].first, rows[1].first);
    EXPECT_NE(rows[0].second, rows[1].second);
}

TEST_F(LsaTest, PackagesAndTrusts) {
    Boot();
    LSA_HANDLE handle = 0;
    ASSERT_EQ(LsaConnectUntrusted(handle), STATUS_SUCCESS);
    ASSERT_NE(handle, 0u);
    // Builds an LSA_STRING whose Length excludes the terminator. The string is taken by value, so
    // the buffer lives for the whole call.
    const auto lookup = [&](LSA_HANDLE h, std::string name, ULONG& id) {
        LSA_STRING text;
        text.Buffer = name.data();
        text.Length = static_cast<USHORT>(name.size());
        text.MaximumLength = static_cast<USHORT>(name.size() + 1);
        return LsaLookupAuthenticationPackage(h, text, id);
    };
    ULONG id = 0;
    EXPECT_EQ(lookup(handle, "Negotiate", id), STATUS_SUCCESS);
    EXPECT_EQ(id, kNegotiatePackageId);
    // Package names match regardless of case.
    EXPECT_EQ(lookup(handle, "NEGOTIATE", id), STATUS_SUCCESS);
    EXPECT_EQ(lookup(handle, "Kerberos", id), STATUS_SUCCESS);
    EXPECT_EQ(id, kKerberosPackageId);
    EXPECT_EQ(lookup(handle, "Negotiate2", id), STATUS_NO_SUCH_PACKAGE);
    EXPECT_EQ(lookup(handle, "", id), STATUS_NO_SUCH_PACKAGE);
    // An unknown handle is refused as a parameter, not reported as an unknown package.
    EXPECT_EQ(lookup(handle + 1000, "Negotiate", id), STATUS_INVALID_PARAMETER);
    // After deregistering, the handle is refused, including by a second deregister.
    EXPECT_EQ(LsaDeregisterLogonProcess(handle), STATUS_SUCCESS);
    EXPECT_EQ(lookup(handle, "Negotiate", id), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(LsaDeregisterLogonProcess(handle), STATUS_INVALID_PARAMETER);

    ASSERT_EQ(SetComputerName(u"ws01"), ERROR_SUCCESS);
    ASSERT_EQ(AddDomainTrust(u"corp", u"corp.example.com", DS_DOMAIN_PRIMARY | DS_DOMAIN_DIRECT_OUTBOUND),
              ERROR_SUCCESS);
    ASSERT_EQ(AddDomainTrust(u"PARTNER", u"", DS_DOMAIN_DIRECT_OUTBOUND), ERROR_SUCCESS);
    ASSERT_EQ(AddDomainTrust(u"INBOUND", u"in.example.com", DS_DOMAIN_DIRECT_INBOUND), ERROR_SUCCESS);
    // A trust may not carry this computer's own name, and 0x40 is refused as a flag.
    EXPECT_EQ(AddDomainTrust(u"WS01", u"", DS_DOMAIN_DIRECT_OUTBOUND), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(AddDomainTrust(u"BAD", u"", 0x40), ERROR_INVALID_PARAMETER);
    std::vector<DS_DOMAIN_TRUSTS> trusts;
    // INBOUND shares no flag with the filter and is left out. CORP and PARTNER each have at least
    // one.
    ASSERT_EQ(DsEnumerateDomainTrusts(u"", DS_DOMAIN_PRIMARY | DS_DOMAIN_DIRECT_OUTBOUND, trusts),
              ERROR_SUCCESS);
    ASSERT_EQ(trusts.size(), 2u);
    EXPECT_EQ(trusts[0].NetbiosDomainName, u"CORP");
    EXPECT_EQ(trusts[0].DnsDomainName, u"corp.example.com");
    EXPECT_EQ(trusts[1].NetbiosDomainName, u"PARTNER");
    // A server given as \\WS01 is this machine. Only CORP carries the primary flag.
    ASSERT_EQ(DsEnumerateDomainTrusts(u"\\\\WS01", DS_DOMAIN_PRIMARY, trusts), ERROR_SUCCESS);
    EXPECT_EQ(trusts.size(), 1u);
    // Any other server name is answered as unreachable, and a zero filter as a bad parameter.
    EXPECT_EQ(DsEnumerateDomainTrusts(u"ELSEWHERE", DS_DOMAIN_PRIMARY, trusts), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(DsEnumerateDomainTrusts(u"", 0, trusts), ERROR_INVALID_PARAMETER);
    // Removal matches regardless of case, and a second removal finds nothing.
    EXPECT_EQ(RemoveDomainTrust(u"partner"), ERROR_SUCCESS);
    EXPECT_EQ(RemoveDomainTrust(u"partner"), ERROR_NO_SUCH_DOMAIN);

    ASSERT_EQ(SetDnsDomain(u"corp.example.com"), ERROR_SUCCESS);
    std::u16string name;
    // The fully qualified name joins the computer name in lower case with the DNS domain, while
    // GetComputerName answers in upper case.
    ASSERT_TRUE(GetComputerNameEx(ComputerNameDnsFullyQualified, name));
    EXPECT_EQ(name, u"ws01.corp.example.com");
    // The 18-character name is refused and the name set before stays.
    EXPECT_EQ(SetComputerName(u"much-too-long-name"), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(GetComputerName(name));
    EXPECT_EQ(name, u"WS01");
}

TEST_F(LsaTest, PackedLogonCreatesASessionAndUnlocksIt) {
    // The listener accepts session-change controls and records each one.
    CreateTestService("listener", "--accept stop,session --record " + RecordPath("listener"));
    Boot();
    ASSERT_TRUE(plat::svc::StartService(Open("listener")));
    plat::svc::SERVICE_STATUS status;
    ASSERT_TRUE(plat::svc::WaitServiceState(Open("listener"), plat::svc::SERVICE_RUNNING, 30000, status));
    AddAccounts();

    // Before any logon there is no session to unlock.
    EXPECT_EQ(Submit(KerbWorkstationUnlockLogon, u"", u"alice", kGoodPassword).status,
              STATUS_NO_SUCH_LOGON_SESSION);
    // The user is given in upper case, but the session list shows the stored account name under
    // the computer's NetBIOS name.
    const LogonOutcome logon = Submit(KerbInteractiveLogon, u"", u"ALICE", kGoodPassword);
    ASSERT_EQ(logon.status, STATUS_SUCCESS);
    EXPECT_EQ(logon.sessionId, 1u);
    EXPECT_EQ(Host({"session", "list"}).out, "0 Services\n1 Console WS01\\alice local unlocked\n");
    EXPECT_TRUE(WaitUntil([&] { return CountLines("listener", "control=14 type=5 session=1") == 1; }));

    ASSERT_TRUE(plat::wts::LockSession(1));
    // A wrong password fails with the wrong-password sub-status and the session stays locked.
    const LogonOutcome wrong = Submit(KerbWorkstationUnlockLogon, u"", u"alice", u"nope");
    EXPECT_EQ(wrong.status, STATUS_LOGON_FAILURE);
    EXPECT_EQ(wrong.subStatus, STATUS_WRONG_PASSWORD);
    // Dave's password is right, but the session belongs to alice, so the unlock is denied.
    EXPECT_EQ(Submit(KerbWorkstationUnlockLogon, u"CORP", u"dave", kGoodPassword).status,
              STATUS_ACCESS_DENIED);
    // Session 7 does not exist.
    EXPECT_EQ(Submit(KerbWorkstationUnlockLogon, u"", u"alice", kGoodPassword, 7).status,
              STATUS_NO_SUCH_LOGON_SESSION);
    EXPECT_EQ(Host({"session", "list"}).out, "0 Services\n1 Console WS01\\alice local locked\n");
    // The domain ws01 names this machine. With no session given, the locked session 1 is unlocked.
    const LogonOutcome unlock = Submit(KerbWorkstationUnlockLogon, u"ws01", u"alice", kGoodPassword);
    EXPECT_EQ(unlock.status, STATUS_SUCCESS);
    EXPECT_EQ(unlock.sessionId, 1u);
    EXPECT_EQ(Host({"session", "list"}).out, "0 Services\n1 Console WS01\\alice local unlocked\n");
    EXPECT_TRUE(WaitUntil([&] { return CountLines("listener", "control=14 type=8 session=1") == 1; }));

    // A remote logon gives the client's name and is listed as an RDP session. The DNS domain in
    // the block is shown by its NetBIOS name CORP.
    const LogonOutcome remote = [&] {
        LogonSubmission submission;
        submission.authenticationPackage = kNegotiatePackageId;
        submission.serialization = Pack(KerbInteractiveLogon, u"corp.example.com", u"dave", kGoodPassword);
        submission.remote = true;
        submission.clientName = u"LAPTOP7";
        LogonOutcome outcome;
        EXPECT_TRUE(LsaLogonUser(submission, outcome));
        return outcome;
    }();
    EXPECT_EQ(remote.status, STATUS_SUCCESS);
    EXPECT_EQ(remote.sessionId, 2u);
    EXPECT_NE(Host({"session", "list"}).out.find("2 RDP-Tcp#0 CORP\\dave remote unlocked"),
              std::string::npos);
}

// A packed logon whose caller gave up while the machine did not answer (the
// host stopped, then going on) is not made: the caller was told it failed.
TEST_F(LsaTest, ALogonWhoseCallerHasGoneIsNotMade) {
    Boot();
    AddAccounts();
    ASSERT_EQ(Submit(KerbInteractiveLogon, u"", u"alice", kGoodPassword).sessionId, 1u);
    ASSERT_TRUE(plat::wts::LockSession(1));
    const int host = std::stoi(zevatest::ReadTextFile(m_root.File("run/zevahost.pid")));
    for (const DWORD messageType : {KerbInteractiveLogon, KerbWorkstationUnlockLogon}) {
        SCOPED_TRACE(messageType);
        const std::string before = zevatest::ReadTextFile(m_root.File("run/zevahost.log"));
        // SIGSTOP freezes the daemon, so the request sits unanswered until SIGCONT.
        ASSERT_EQ(kill(host, SIGSTOP), 0);
        plat::host::HostMessageWriter message;
        const auto block = Pack(messageType, u"", u"alice", kGoodPassword);
        // The raw fields in the order the daemon reads them for a submitted logon. The last one
        // names session 1 for the unlock and no session for the logon.
        message.PutU32(kNegotiatePackageId)
            .PutBytes(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()))
            .PutBool(false)
            .PutText(u"")
            .PutText(u"")
            .PutU32(messageType == KerbWorkstationUnlockLogon ? 1 : 0);
        plat::host::HostMessageReader reply;
        // The call's time runs out while the host is stopped; the caller goes.
        EXPECT_FALSE(plat::host::CallHost(plat::host::HostRequest::LsaSubmitLogon, message, reply, 300));
        ASSERT_EQ(kill(host, SIGCONT), 0);
        // Only log text written after this round started counts, so the first round's line cannot
        // satisfy the second.
        EXPECT_TRUE(WaitUntil([&] {
            const std::string log = zevatest::ReadTextFile(m_root.File("run/zevahost.log"));
            return log.size() > before.size() &&
                   log.find("is not made: the caller has gone", before.size()) != std::string::npos;
        }));
        // Neither a new session nor an unlock was made.
        EXPECT_EQ(Host({"session", "list"}).out, "0 Services\n1 Console WS01\\alice local locked\n");
    }
}

TEST_F(LsaTest, PackedLogonRefusalsAndGarbage) {
    Boot();
    AddAccounts();
    struct Case {
        std::u16string user, password;
        NTSTATUS status, subStatus;
    };
    const std::u16string good = kGoodPassword;
    // An empty user counts as an unknown user. Account-state refusals come with a success
    // sub-status.
    const Case cases[] = {
        {u"alice", u"bad", STATUS_LOGON_FAILURE, STATUS_WRONG_PASSWORD},
        {u"nobody", good, STATUS_LOGON_FAILURE, STATUS_NO_SUCH_USER},
        {u"", u"", STATUS_LOGON_FAILURE, STATUS_NO_SUCH_USER},
        {u"exp", good, STATUS_PASSWORD_EXPIRED, STATUS_SUCCESS},
        {u"must", good, STATUS_PASSWORD_MUST_CHANGE, STATUS_SUCCESS},
        {u"lock", good, STATUS_ACCOUNT_LOCKED_OUT, STATUS_SUCCESS},
        {u"noint", good, STATUS_LOGON_TYPE_NOT_GRANTED, STATUS_SUCCESS},
    };
    for (const auto& c : cases) {
        const LogonOutcome outcome = Submit(KerbInteractiveLogon, u"", c.user, c.password);
        EXPECT_EQ(outcome.status, c.status) << plat::text::ToUtf8(c.user);
        EXPECT_EQ(outcome.subStatus, c.subStatus) << plat::text::ToUtf8(c.user);
        // No refusal created a session.
        EXPECT_EQ(outcome.sessionId, 0u);
    }

    LogonSubmission submission;
    LogonOutcome outcome;
    submission.serialization = Pack(KerbInteractiveLogon, u"", u"alice", good);
    // Package 0 is unknown, and the call itself still succeeds.
    submission.authenticationPackage = 0;
    ASSERT_TRUE(LsaLogonUser(submission, outcome));
    EXPECT_EQ(outcome.status, STATUS_NO_SUCH_PACKAGE);

    submission.authenticationPackage = kNegotiatePackageId;
    // Empty, 27 zero bytes, and 70000 bytes of 0xFF.
    std::vector<std::vector<BYTE>> garbage = {{}, std::vector<BYTE>(27, 0), std::vector<BYTE>(70000, 0xFF)};
    auto beyond = Pack(KerbInteractiveLogon, u"", u"alice", good);
    // Bytes 16 to 19 are the user field's offset, after the 4-byte message type and the 8-byte
    // domain field. Setting its low byte to 0xFF and high byte to 0x7F makes it at least
    // 0x7F0000FF.
    beyond[4 + 8 + 4] = 0xFF; // the user's offset far beyond the block
    beyond[4 + 8 + 7] = 0x7F;
    garbage.push_back(beyond);
    for (const auto& block : garbage) {
        submission.serialization = block;
        ASSERT_TRUE(LsaLogonUser(submission, outcome)) << block.size();
        EXPECT_EQ(outcome.status, STATUS_INVALID_PARAMETER) << block.size();
    }
    // The garbage left the daemon running, and only the services session 0 exists.
    EXPECT_TRUE(plat::host::IsHostRunning());
    std::vector<plat::wts::SessionDetails> sessions;
    ASSERT_TRUE(plat::wts::ListSessions(sessions));
    EXPECT_EQ(sessions.size(), 1u); // nothing logged on
}

TEST_F(LsaTest, MalformedRequestsGetAnErrorAnswer) {
    Boot();
    using plat::host::HostRequest;
    const auto call = [](std::uint16_t kind, const plat::host::HostMessageWriter& message) {
        plat::host::HostMessageReader reply;
        plat::SetLastError(0);
        return plat::host::CallHost(static_cast<HostRequest>(kind), message, reply) ? ERROR_SUCCESS
                                                                                    : plat::GetLastError();
    };
    // Every LSA request except the account list needs arguments, so an empty one is refused. The
    // kinds past that range are unknown.
    for (std::uint16_t kind = 70; kind <= 81; ++kind) {
        if (kind == static_cast<std::uint16_t>(HostRequest::LsaAccountList))
            continue; // takes nothing
        EXPECT_EQ(call(kind, plat::host::HostMessageWriter()), ERROR_INVALID_PARAMETER) << kind;
    }
    for (std::uint16_t kind = 82; kind <= 89; ++kind)
        EXPECT_EQ(call(kind, plat::host::HostMessageWriter()), ERROR_INVALID_FUNCTION) << kind;
    plat::host::HostMessageWriter lying;
    // Declares a 1 GiB block with no bytes following.
    lying.PutU32(kNegotiatePackageId).PutU32(0x40000000u); // a packed logon said to be 1 GiB long
    EXPECT_EQ(call(static_cast<std::uint16_t>(HostRequest::LsaSubmitLogon), lying), ERROR_INVALID_PARAMETER);
    plat::host::HostMessageWriter extra;
    // A logon request carrying one more field than expected is refused.
    extra.PutText(u"alice").PutText(u"").PutText(u"x").PutU32(2).PutU32(0).PutU32(0);
    EXPECT_EQ(call(static_cast<std::uint16_t>(HostRequest::LsaLogonUser), extra), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(plat::host::IsHostRunning());
}

TEST_F(LsaTest, AccountCommands) {
    Boot();
    const std::string passwordFile = m_root.File("pw.txt");
    zevatest::WriteTextFile(passwordFile, "Fir5t-pass\n");
    EXPECT_EQ(Host({"account", "add", "alice", "--password-file", passwordFile, "--must-change"}).exitCode,
              0);
    // "-" reads the password from standard input, given here as the program's input.
    EXPECT_EQ(zevatest::RunProgram("zevahost",
                                   {"account", "add", "bob", "--domain", "corp", "--password-file", "-",
                                    "--locked", "--no-interactive"},
                                   {}, "B0b-pass\n")
                  .exitCode,
              0);
    EXPECT_EQ(Logon(u"alice", u"", u"Fir5t-pass"), ERROR_PASSWORD_MUST_CHANGE);
    // Set prints the account with the flags it holds afterwards.
    EXPECT_EQ(Host({"account", "set", "alice", "--must-change", "off", "--expired", "on"}).out,
              "alice expired\n");
    EXPECT_EQ(Logon(u"alice", u"", u"Fir5t-pass"), ERROR_PASSWORD_EXPIRED);
    zevatest::WriteTextFile(passwordFile, "Sec0nd-pass\n");
    EXPECT_EQ(Host({"account", "passwd", "alice", "--password-file", passwordFile}).exitCode, 0);
    EXPECT_EQ(Logon(u"alice", u"", u"Sec0nd-pass"), ERROR_SUCCESS);
    // Each line is the name, the domain or "(local)", then the flags or "-". The domain given as
    // corp is stored as CORP.
    EXPECT_EQ(Host({"account", "list"}).out, "alice (local) -\nbob CORP locked,no-interactive\n");
    EXPECT_EQ(
        Host({"domain", "trust", "add", "corp", "--dns", "corp.example.com", "--flags", "0xA"}).exitCode, 0);
    EXPECT_EQ(Host({"domain", "trust", "list"}).out, "CORP corp.example.com 0xA\n");
    // The computer name is stored in upper case. Clearing the DNS domain shows "-".
    EXPECT_EQ(Host({"computer", "name", "ws02"}).out, "WS02\n");
    EXPECT_EQ(Host({"computer", "name"}).out, "WS02\n");
    EXPECT_EQ(Host({"computer", "dns-domain", "corp.example.com"}).out, "corp.example.com\n");
    EXPECT_EQ(Host({"computer", "dns-domain", "--clear"}).out, "-\n");
    EXPECT_EQ(Host({"account", "delete", "bob", "--domain", "CORP"}).exitCode, 0);
    EXPECT_EQ(Host({"account", "list"}).out, "alice (local) -\n");

    struct Refusal {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    // Exit 2 is bad usage caught by the tool, exit 1 a refusal by the machine or a file that
    // cannot be read. A password on the command line is refused outright.
    const Refusal refusals[] = {
        {{"account", "add", "a/b", "--password-file", passwordFile}, 2, "not a user name"},
        {{"account", "add", "carol", "--domain", "two words", "--password-file", passwordFile}, 2, "NetBIOS"},
        {{"account", "add", "carol", "--password", "secret"}, 2, "--password"},
        {{"account", "add", "carol"}, 1, "--password-file"},
        {{"account", "add", "alice", "--password-file", passwordFile}, 1, "exists already"},
        {{"account", "add", "carol", "--password-file", m_root.File("missing")}, 1, "missing"},
        {{"account", "set", "alice"}, 2, "at least one"},
        {{"account", "set", "alice", "--locked", "yes"}, 2, "on or off"},
        {{"account", "set", "nobody", "--locked", "on"}, 1, "no such account"},
        {{"account", "delete", "nobody"}, 1, "no such account"},
        {{"account", "frobnicate"}, 2, "frobnicate"},
        {{"domain", "trust", "add", "BAD NAME"}, 2, "NetBIOS"},
        {{"domain", "trust", "add", "OTHER", "--flags", "0x40"}, 2, "--flags"},
        {{"domain", "trust", "add", "OTHER", "--dns", "-x-.com"}, 2, "DNS"},
        {{"domain", "trust", "remove", "NOPE"}, 1, "not trusted"},
        {{"computer", "name", "much-too-long-name"}, 2, "NetBIOS"},
        {{"computer", "dns-domain", "a..b"}, 2, "DNS"},
        {{"computer", "dns-domain", "x.com", "--clear"}, 2, "not both"},
        {{"account", "add", "\xff\xfe", "--password-file", passwordFile}, 2, "UTF-8"},
    };
    for (const auto& r : refusals) {
        // Runs with empty standard input, so nothing can arrive through "-".
        const ProgramResult result = zevatest::RunProgram("zevahost", r.args, {}, "");
        std::string shown;
        for (const auto& a : r.args)
            shown += a + " ";
        EXPECT_EQ(result.exitCode, r.exitCode) << shown << result.err;
        EXPECT_NE(result.err.find(r.message), std::string::npos) << shown << result.err;
    }
    EXPECT_EQ(Host({"computer", "name"}).out, "WS02\n"); // refusals wrote nothing
    EXPECT_EQ(Host({"account", "list"}).out, "alice (local) -\n");
    // A file with two lines is refused as a password source.
    zevatest::WriteTextFile(passwordFile, "two\nlines\n");
    EXPECT_EQ(Host({"account", "passwd", "alice", "--password-file", passwordFile}).exitCode, 1);
}

} // namespace
