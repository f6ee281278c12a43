// `zevahost account|domain|computer`: the machine's accounts, trusted domains
// and names.
//   account add USER [--domain D] [--password-file F] [--expired] [--must-change] [--locked]
//   [--no-interactive] account passwd USER [--domain D] [--password-file F] account set USER [--domain D]
//   [--expired on|off] [--must-change on|off] [--locked on|off]
//               [--no-interactive on|off]
//   account list | account delete USER [--domain D]
//   domain trust add NAME [--dns DNS] [--flags N] | domain trust remove NAME | domain trust list
//   computer name [NAME] | computer dns-domain [NAME | --clear]
// A password is never an argument: --password-file F (F = "-" reads standard
// input; one line) or a prompt without echo, typed twice. The account and
// trust commands need the running machine; the names are written into the
// registry at once. Exit codes: 0 done, 1 refused or failed, 2 bad usage.
#pragma once

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace zevahost {

class AccountCommandLine {
public:
    // Adds the `account`, `domain` and `computer` subcommands to the application.
    explicit AccountCommandLine(CLI::App& app);

    bool Chosen() const;
    int Run() const;

private:
    int AccountAdd() const;
    int AccountPasswd() const;
    int AccountSet() const;
    int AccountList() const;
    int AccountDelete() const;
    int TrustAdd() const;
    int TrustRemove() const;
    int TrustList() const;
    int ComputerName() const;
    int DnsDomain() const;

    CLI::App* m_account = nullptr;
    CLI::App* m_accountAdd = nullptr;
    CLI::App* m_accountPasswd = nullptr;
    CLI::App* m_accountSet = nullptr;
    CLI::App* m_accountList = nullptr;
    CLI::App* m_accountDelete = nullptr;
    CLI::App* m_domain = nullptr;
    CLI::App* m_trustAdd = nullptr;
    CLI::App* m_trustRemove = nullptr;
    CLI::App* m_trustList = nullptr;
    CLI::App* m_computer = nullptr;
    CLI::App* m_computerName = nullptr;
    CLI::App* m_dnsDomain = nullptr;

    std::string m_user;
    std::string m_accountDomain;
    std::optional<std::string> m_passwordFile;
    bool m_expired = false;
    bool m_mustChange = false;
    bool m_locked = false;
    bool m_noInteractive = false;
    std::string m_setExpired, m_setMustChange, m_setLocked, m_setNoInteractive;
    std::string m_trustName;
    std::string m_trustDns;
    std::string m_trustFlags;
    std::string m_name;
    bool m_clear = false;
};

} // namespace zevahost
