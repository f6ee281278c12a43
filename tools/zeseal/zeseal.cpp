// zeseal: seals and unseals files with a 32-byte key, the way the agent and
// the credential provider do.
//
//   zeseal seal        KEY --in TEXT   --out SEALED   UTF-8 text -> sealed file
//   zeseal unseal      KEY --in SEALED --out TEXT     sealed file -> UTF-8 text
//   zeseal seal-data   KEY --in RAW    --out SEALED   bytes -> sealed buffer
//   zeseal unseal-data KEY --in SEALED --out RAW      sealed buffer -> bytes
//
// KEY is --key-file F (F = - reads standard input): 64 hex digits on one line,
// or the 32 bytes of the key themselves; without it the key is asked for
// without echo when standard input is a terminal. --key-hex HEX64 puts the key
// on the command line, for throw-away keys only.
//
// Paths after --in and --out are paths of the machine ("C:\..." under
// ZEVA_ROOT; POSIX absolute paths as they are). The exit code is the seal
// operation's result: 0 done, 1 failed, 2 the input file does not exist, 6 the
// input does not open with this key. Bad arguments exit with 1.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Common/ZevaUtil.h"
#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "Platform/Text.h"
#include "SecretInput.h"
#include "ToolCommandLine.h"
#include "ToolMain.h"

// The trace opens once the arguments are known to be good.
extern const bool g_ZevaOpenLogAtStart = false;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitNotFound = 2;

enum class Command { Seal, Unseal, SealData, UnsealData };

// A key file is at most a line of hex digits with some white space.
constexpr std::size_t kKeyFileMaxBytes = 1024;

struct Arguments {
    std::optional<std::string> keyHex;
    std::optional<std::string> keyFile;
    std::string in;
    std::string out;
};

std::optional<std::vector<BYTE>> ParseKey(const std::string& hex) {
    if (hex.size() != ZEVA_KEY_SIZE * 2)
        return std::nullopt;
    std::vector<BYTE> key;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int value = 0;
        for (std::size_t j = i; j < i + 2; ++j) {
            const char c = hex[j];
            int digit = 0;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return std::nullopt;
            value = value * 16 + digit;
        }
        key.push_back(static_cast<BYTE>(value));
    }
    return key;
}

int Complain(int exitCode, const std::string& message) {
    std::fprintf(stderr, "zeseal: %s\n", message.c_str());
    return exitCode;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The key from --key-hex, from --key-file or from the prompt.
std::optional<std::vector<BYTE>> ReadKey(const Arguments& args, std::string& error) {
    if (args.keyHex) {
        std::optional<std::vector<BYTE>> key = ParseKey(*args.keyHex);
        if (!key)
            error = "--key-hex needs exactly 64 hex digits (a 32-byte key)";
        return key;
    }
    std::string secret;
    if (!SecretInput::Read(args.keyFile, "key", "--key-file", "Key (64 hex digits): ", kKeyFileMaxBytes,
                           secret, error))
        return std::nullopt;
    std::optional<std::vector<BYTE>> key;
    const bool allHex = std::all_of(secret.begin(), secret.end(), IsHexDigit);
    if (args.keyFile && secret.size() == ZEVA_KEY_SIZE && !allHex) {
        key = std::vector<BYTE>(secret.begin(), secret.end()); // the key's own bytes
    } else {
        std::string lineError;
        if (SecretInput::OneLine(secret, lineError))
            key = ParseKey(secret);
        if (!key)
            error = "the key must be 64 hex digits on one line, or a file of its 32 bytes";
    }
    SecretInput::Erase(secret);
    return key;
}

// Reads the whole input file, or explains why not (the exit code goes to exitCode).
bool ReadInput(const std::u16string& path, const std::string& shownPath, std::string& bytes, int& exitCode) {
    if (!plat::fs::FileExists(path)) {
        exitCode = Complain(kExitNotFound, shownPath + ": no such file");
        return false;
    }
    if (!plat::fs::ReadFile(path, bytes)) {
        exitCode = Complain(kExitFailed,
                            shownPath + ": cannot read (error " + std::to_string(plat::GetLastError()) + ")");
        return false;
    }
    return true;
}

int WriteOutput(const std::u16string& path, const std::string& shownPath, std::string_view bytes) {
    if (!plat::fs::WriteFile(path, bytes))
        return Complain(kExitFailed,
                        shownPath + ": cannot write (error " + std::to_string(plat::GetLastError()) + ")");
    return 0;
}

int ResultExit(DWORD result, const std::string& what) {
    switch (result) {
    case ZEVA_SEAL_OK:
        return 0;
    case ZEVA_SEAL_NOT_FOUND:
        return Complain(static_cast<int>(result), what + ": no such file");
    case ZEVA_SEAL_WRONG_KEY:
        return Complain(static_cast<int>(result), what + ": does not open with this key, or was altered");
    default:
        // Any other result is a failure: its number could otherwise read as success.
        return Complain(kExitFailed, what + ": failed (result " + std::to_string(result) +
                                         "; the trace log has the details)");
    }
}

int RunWithKey(Command command, const Arguments& args, const std::vector<BYTE>& key) {
    g_ZevaUtil.ReopenLog();
    const std::u16string in = plat::text::FromUtf8(args.in);
    const std::u16string out = plat::text::FromUtf8(args.out);

    if (command == Command::Unseal) {
        std::u16string text;
        const DWORD result = g_ZevaUtil.CZEUnseal(key.data(), in, text);
        if (result != ZEVA_SEAL_OK)
            return ResultExit(result, args.in);
        return WriteOutput(out, args.out, plat::text::ToUtf8(text));
    }

    std::string bytes;
    int exitCode = 0;
    if (!ReadInput(in, args.in, bytes, exitCode))
        return exitCode;
    if (bytes.size() > 0xFFFFFFF0u)
        return Complain(kExitFailed, args.in + ": too large");
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    const auto length = static_cast<DWORD>(bytes.size());

    switch (command) {
    case Command::Seal: {
        std::u16string text;
        if (!plat::text::MultiByteToWide(CP_UTF8, bytes, text))
            return Complain(kExitFailed, args.in + ": not UTF-8 text");
        if (text.empty())
            return Complain(kExitFailed, args.in + ": an empty text is not sealed into a file");
        return ResultExit(g_ZevaUtil.CZESeal(key.data(), text, out, nullptr), args.out);
    }
    case Command::SealData:
    case Command::UnsealData: {
        std::vector<BYTE> output;
        const DWORD result = command == Command::SealData
                                 ? g_ZevaUtil.CZESealData(key.data(), data, length, output)
                                 : g_ZevaUtil.CZEUnsealData(key.data(), data, length, output);
        if (result != ZEVA_SEAL_OK)
            return ResultExit(result, args.in);
        return WriteOutput(out, args.out,
                           std::string_view(reinterpret_cast<const char*>(output.data()), output.size()));
    }
    case Command::Unseal:
        break;
    }
    return kExitFailed;
}

int Run(Command command, const Arguments& args) {
    std::string keyError;
    std::optional<std::vector<BYTE>> key = ReadKey(args, keyError);
    if (!key)
        return Complain(kExitFailed, keyError);
    const int exitCode = RunWithKey(command, args, *key);
    OPENSSL_cleanse(key->data(), key->size());
    return exitCode;
}

} // namespace

int main(int argc, char** argv) {
    return ToolMain::Run("zeseal: ", {kExitFailed, kExitFailed}, argc, argv, [&] {
        CLI::App app{"Seals and unseals files with a 32-byte key."};
        app.require_subcommand(1);
        Arguments args;
        Command command = Command::Seal;
        const struct {
            const char* name;
            Command command;
            const char* description;
        } commands[] = {
            {"seal", Command::Seal, "Seal a UTF-8 text file into a sealed file"},
            {"unseal", Command::Unseal, "Unseal a sealed file into a UTF-8 text file"},
            {"seal-data", Command::SealData, "Seal the bytes of a file into a sealed buffer"},
            {"unseal-data", Command::UnsealData, "Unseal a sealed buffer into its bytes"},
        };
        for (const auto& entry : commands) {
            CLI::App* sub = app.add_subcommand(entry.name, entry.description);
            CLI::Option* keyFile = sub->add_option(
                "--key-file", args.keyFile,
                "A file holding the key: 64 hex digits on one line, or its 32 bytes; - reads standard "
                "input. Without a key option the key is asked for when standard input is a terminal");
            sub->add_option("--key-hex", args.keyHex,
                            "The key as 64 hex digits, for throw-away keys only: a command line is seen by "
                            "every process of this computer and kept in the shell's history")
                ->excludes(keyFile);
            sub->add_option("--in", args.in, "Input file (a path of the machine)")->required();
            sub->add_option("--out", args.out, "Output file (a path of the machine)")->required();
            sub->callback([&command, &entry] { command = entry.command; });
        }
        ToolCommandLine::SetFooter(app, ToolCommandLine::ExitStatusText(
                                            {{0, "done"},
                                             {1, "failed, or the arguments are wrong"},
                                             {2, "the input file does not exist"},
                                             {6, "the input does not open with this key, or was altered"}}));
        if (const std::optional<int> exitCode =
                ToolCommandLine::Parse(app, "zeseal", argc, argv, kExitFailed))
            return *exitCode;
        return Run(command, args);
    });
}
