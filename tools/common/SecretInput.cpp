/*
 * Reads secrets from a named file, from standard input or from a prompt without echo, and checks
 * their shape. Read picks the source: a named file goes through ReadFile, which reads through the
 * bounded ReadAtMost, and otherwise Prompt is used, but only when standard input is a terminal.
 * OneLine is a separate check that callers apply to file text afterwards. Each failure leaves a
 * message in error, and the bytes of a failed file read are wiped with Erase before returning.
 */
#include "SecretInput.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "Platform/Terminal.h"
#include "ToolArgumentText.h"

namespace {

// Reads at most maxBytes + 1 bytes, so that a longer input shows as such.
bool ReadAtMost(std::FILE* file, std::size_t maxBytes, std::string& bytes) {
    bytes.clear();
    char buffer[4096];
    // The loop runs until more than maxBytes bytes are held. With maxBytes 10 it asks for 11
    // bytes, so a 20-byte file leaves 11 bytes, which ReadFile then refuses.
    while (bytes.size() <= maxBytes) {
        // Inside the loop bytes.size() is at most maxBytes, so wanted is always at least 1.
        const std::size_t wanted = std::min(sizeof buffer, maxBytes + 1 - bytes.size());
        const std::size_t got = std::fread(buffer, 1, wanted, file);
        bytes.append(buffer, got);
        // A short read means end of file or an error, and ferror tells the two apart. An empty
        // file therefore returns true with no bytes.
        if (got < wanted)
            return !std::ferror(file);
    }
    // Reached only once maxBytes + 1 bytes are held.
    return true;
}

} // namespace

bool SecretInput::ReadFile(const std::string& path, std::size_t maxBytes, std::string& bytes,
                           std::string& error) {
    const bool fromStdin = path == "-";
    // Passing the path through Shown means a path with control bytes, or a very long path, appears
    // escaped and cut in messages.
    const std::string shownPath = fromStdin ? "standard input" : ToolArgumentText::Shown(path);
    std::FILE* file = fromStdin ? stdin : std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot open " + shownPath;
        return false;
    }
    const bool read = ReadAtMost(file, maxBytes, bytes);
    // Standard input is a shared stream that was not opened here, so it stays open.
    if (!fromStdin)
        std::fclose(file);
    if (!read) {
        // Partial data is wiped before the error return.
        Erase(bytes);
        error = "cannot read " + shownPath;
        return false;
    }
    // The size can exceed maxBytes only when ReadAtMost read exactly maxBytes + 1 bytes.
    if (bytes.size() > maxBytes) {
        Erase(bytes);
        error = shownPath + " holds more than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    return true;
}

bool SecretInput::Prompt(const std::string& prompt, std::string& line, std::string& error) {
    if (!plat::term::StdinIsTerminal()) {
        error = "standard input is not a terminal";
        return false;
    }
    if (!plat::term::ReadLineWithoutEcho(prompt, line)) {
        error = "nothing was typed";
        return false;
    }
    return true;
}

bool SecretInput::OneLine(std::string& text, std::string& error) {
    // At most one "\n" and then one "\r" are dropped, so "abc\r\n" becomes "abc", while "abc\n\n"
    // keeps a "\n" and fails the check below.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    // The two-argument constructor keeps the zero byte, whereas a plain literal would end before
    // it.
    if (text.find_first_of(std::string("\n\0", 2)) != std::string::npos) {
        error = "it holds more than one line or a zero byte";
        return false;
    }
    if (!ToolArgumentText::IsUtf8(text)) {
        error = "it is not valid UTF-8";
        return false;
    }
    return true;
}

bool SecretInput::Read(const std::optional<std::string>& file, const std::string& what,
                       const std::string& optionName, const std::string& prompt, std::size_t maxBytes,
                       std::string& secret, std::string& error) {
    if (file) {
        if (!ReadFile(*file, maxBytes, secret, error)) {
            // The ReadFile message gets a prefix, e.g. "the key: cannot read standard input".
            error = "the " + what + ": " + error;
            return false;
        }
        return true;
    }
    // Checking here, before Prompt, makes the message name the option that supplies a file. Prompt
    // also checks on its own for direct callers.
    if (!plat::term::StdinIsTerminal()) {
        error = "no " + what + " given: name a file with " + optionName + " F (F = - reads standard input)";
        return false;
    }
    if (!Prompt(prompt, secret, error)) {
        error = "the " + what + ": " + error;
        return false;
    }
    return true;
}

void SecretInput::Erase(std::string& secret) {
    // Only a non-empty buffer is cleansed; clear then sets the size to zero after the bytes are
    // already overwritten.
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}
