// zevakeyserver: a key server for tests and demonstrations. It speaks the
// three-message exchange with the agent's key-server authentication and logs
// one line per exchange on standard output.
//
//   zevakeyserver --listen ADDR:PORT [--comkey-file F] [--misbehave KIND]
//                 [--exchanges N] [--port-file F] [--timeout SECONDS]
//
// The communication key is the machine's ComKey (ZEVA_ROOT's registry),
// or the key in the file F (64 hex digits on one line, or its 32 bytes; -
// reads standard input). PORT 0 picks a free port; --port-file writes it.
// KIND makes the server misbehave on purpose: bad-m1-digest, wrong-response,
// silent (accepts and says nothing), refuse (accepts and closes at once).
// SIGINT or SIGTERM ends the server.
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Common/ZevaUtil.h"
#include "KeyServer.h"
#include "Platform/NetErrors.h"
#include "Platform/NetNames.h"
#include "SecretInput.h"
#include "Service/ZevaComManager.h"
#include "ToolCommandLine.h"
#include "ToolMain.h"

extern const bool g_ZevaOpenLogAtStart = false;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr std::size_t kKeyFileMaxBytes = 1024;

// Set only by OnStopSignal and read by Serve through the reference passed to it; being atomic, the
// handler's write is seen by the serving loop.
std::atomic<bool> g_stop = false;

extern "C" void OnStopSignal(int) {
    g_stop = true;
}

// Prints the message to standard error with the tool's prefix and hands back the exit code, so
// callers can return Complain(...) in one statement.
int Complain(int exitCode, const std::string& message) {
    std::fprintf(stderr, "zevakeyserver: %s\n", message.c_str());
    return exitCode;
}

bool ParseListen(const std::string& text, std::uint32_t& address, std::uint16_t& port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return false;
    const std::string host = text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    // Allowing at most five digits keeps stoul from throwing or overflowing; "99999" still passes
    // here and is rejected by the 65535 check below.
    if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const unsigned long value = std::stoul(portText);
    if (value > 65535)
        return false;
    // Only a dotted address with four parts: no name lookup, no shorthand.
    if (std::count(host.begin(), host.end(), '.') != 3)
        return false;
    // Any host that InetAddr maps to INADDR_NONE_VALUE is refused.
    address = plat::net::InetAddr(host);
    if (address == plat::net::INADDR_NONE_VALUE)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Decodes exactly twice ZEVA_KEY_SIZE hex digits, in either case, two per byte: "a3" gives
// 10*16+3=163. A wrong length or a non-hex character returns false, and the bytes before the bad
// character have already been written.
bool HexKey(const std::string& text, BYTE key[ZEVA_KEY_SIZE]) {
    if (text.size() != ZEVA_KEY_SIZE * 2)
        return false;
    for (std::size_t i = 0; i < ZEVA_KEY_SIZE; ++i) {
        int value = 0;
        for (std::size_t j = 0; j < 2; ++j) {
            const char c = text[i * 2 + j];
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return false;
            value = value * 16 + digit;
        }
        key[i] = static_cast<BYTE>(value);
    }
    return true;
}

// Without --comkey-file the key comes from the machine's sealed ComKey, with a missing key
// reported apart from one that fails to open. Otherwise the file is read, up to kKeyFileMaxBytes.
bool ReadKey(const std::optional<std::string>& keyFile, BYTE key[ZEVA_KEY_SIZE], std::string& error) {
    if (!keyFile) {
        CZevaComManager keyHolder;
        switch (keyHolder.OpenSealedKey(u"ComKey", key)) {
        case CZevaComManager::SealedKeyResult::Ok:
            return true;
        case CZevaComManager::SealedKeyResult::Missing:
            error = "the machine has no ComKey (set ZEVA_ROOT, run zevasetup, or give --comkey-file)";
            return false;
        default:
            error = "the machine's ComKey does not open";
            return false;
        }
    }
    std::string secret;
    if (!SecretInput::ReadFile(*keyFile, kKeyFileMaxBytes, secret, error))
        return false;
    bool ok = false;
    // A secret exactly ZEVA_KEY_SIZE bytes long is taken as the raw key, because HexKey needs
    // twice that length and rejects it. Any other length must be a single line of hex digits.
    if (secret.size() == ZEVA_KEY_SIZE && !HexKey(secret, key)) {
        std::copy(secret.begin(), secret.end(), key); // the key's own bytes
        ok = true;
    } else {
        std::string lineError;
        ok = SecretInput::OneLine(secret, lineError) && HexKey(secret, key);
    }
    // The secret is erased on both the success and the failure path before the result is reported.
    SecretInput::Erase(secret);
    if (!ok)
        error = "the key file must hold 64 hex digits on one line, or the key's 32 bytes";
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    return ToolMain::Run("zevakeyserver: ", {kExitUsage, kExitFailed}, argc, argv, [&] {
        CLI::App app{"A key server for tests and demonstrations: the three-message exchange of key-server "
                     "authentication, one log line per exchange."};
        std::string listen;
        std::optional<std::string> keyFile;
        std::string misbehave = "none";
        int exchanges = 0;
        std::optional<std::string> portFile;
        unsigned timeoutSeconds = 10;
        app.add_option("--listen", listen, "ADDR:PORT to listen on (a dotted IPv4 address; PORT 0 picks one)")
            ->required();
        app.add_option("--comkey-file", keyFile,
                       "A file holding the communication key: 64 hex digits on one line, or its 32 bytes; - "
                       "reads standard input. Default: the machine's ComKey");
        // The IsMember check on --misbehave restricts it to these same keys, so kinds.at below
        // finds every accepted value; the two lists must be kept in step.
        const std::map<std::string, KeyServer::Misbehaviour> kinds{
            {"none", KeyServer::Misbehaviour::None},
            {"bad-m1-digest", KeyServer::Misbehaviour::BadM1Digest},
            {"wrong-response", KeyServer::Misbehaviour::WrongResponse},
            {"silent", KeyServer::Misbehaviour::Silent},
            {"refuse", KeyServer::Misbehaviour::Refuse},
        };
        app.add_option("--misbehave", misbehave,
                       "none, bad-m1-digest, wrong-response, silent (accept and say nothing) or refuse (accept "
                       "and close at once)")
            ->check(CLI::IsMember({"none", "bad-m1-digest", "wrong-response", "silent", "refuse"}));
        // A value of 0 passes through to Options::exchanges, where it means serving until a
        // signal.
        app.add_option("--exchanges", exchanges, "Stop after this many exchanges (default: run until a signal)")
            ->check(CLI::NonNegativeNumber);
        app.add_option("--port-file", portFile, "Write the port listened on into this file");
        app.add_option("--timeout", timeoutSeconds, "Seconds to wait for the agent at each step (default 10)")
            ->check(CLI::Range(1u, 3600u));
        ToolCommandLine::SetFooter(app, ToolCommandLine::ExitStatusText({{0, "ended by a signal or --exchanges"},
                                                                         {1, "cannot listen, or no key"},
                                                                         {2, "the arguments are wrong"}}));
        // A returned code ends main at once; with none, the options have been set and setup goes
        // on.
        if (const std::optional<int> exitCode = ToolCommandLine::Parse(app, "zevakeyserver", argc, argv, kExitUsage))
            return *exitCode;

        std::uint32_t address = 0;
        std::uint16_t port = 0;
        if (!ParseListen(listen, address, port))
            return Complain(kExitUsage, "--listen needs ADDR:PORT with a dotted IPv4 address, e.g. 127.0.0.1:7000");

        g_ZevaUtil.ReopenLog();
        BYTE key[ZEVA_KEY_SIZE];
        std::string keyError;
        if (!ReadKey(keyFile, key, keyError))
            return Complain(kExitFailed, keyError);

        KeyServer::Options options;
        options.misbehaviour = kinds.at(misbehave);
        options.exchanges = exchanges;
        // The Range check caps --timeout at 3600, so the bound is at most 3,600,000 ms.
        options.ioTimeoutMs = timeoutSeconds * 1000;
        // A silent server holds a connection for at least 60 seconds: the default 10 s timeout
        // gives 60000 ms, and --timeout 120 gives 120000 ms.
        options.silentHoldMs = std::max<DWORD>(options.ioTimeoutMs, 60000);
        KeyServer server(key, options, [](const std::string& line) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        });
        // KeyServer has already copied the key, so this local copy is wiped before the socket is
        // opened.
        OPENSSL_cleanse(key, sizeof key);

        if (const DWORD error = server.Listen(address, port); error != ERROR_SUCCESS)
            return Complain(kExitFailed, "cannot listen on " + listen + " (socket error " + std::to_string(error) + ")");
        // The port is written only after Listen succeeds, so with PORT 0 a test reads the port
        // that Port() reports.
        if (portFile) {
            std::ofstream out(*portFile, std::ios::trunc);
            out << server.Port() << "\n";
            // A failed flush tests as false and is reported before serving starts.
            if (!out.flush())
                return Complain(kExitFailed, "cannot write " + *portFile);
        }
        // The handlers are installed only after setup, so a signal that arrives before this point
        // still ends the process in the default way.
        std::signal(SIGINT, OnStopSignal);
        std::signal(SIGTERM, OnStopSignal);
        // Ignoring SIGPIPE makes a send to an agent that has already closed return an error to the
        // exchange instead of ending the process.
        std::signal(SIGPIPE, SIG_IGN);
        std::printf("listening on %s:%u (%s)\n", plat::net::AddressText(address).c_str(), server.Port(),
                    misbehave.c_str());
        std::fflush(stdout);
        // Serve returns 0 when stopped by a signal or after --exchanges connections; only an
        // accept error counts as a failure here.
        if (const DWORD error = server.Serve(g_stop); error != ERROR_SUCCESS)
            return Complain(kExitFailed, "accepting failed (socket error " + std::to_string(error) + ")");
        return 0;
    });
}
