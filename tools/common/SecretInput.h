// Passwords and keys for the tools, never taken from the command line: read
// from a file named by an option (--password-file F, --key-file F; F = "-"
// reads standard input) or typed at a prompt without echo when standard input
// is a terminal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

class SecretInput {
public:
    // The whole content of the file path, or of standard input for "-", when
    // it holds at most maxBytes bytes. False with a message otherwise.
    static bool ReadFile(const std::string& path, std::size_t maxBytes, std::string& bytes,
                         std::string& error);

    // One line typed at the terminal without echo, after prompt. False with a
    // message when standard input is no terminal or ends first.
    static bool Prompt(const std::string& prompt, std::string& line, std::string& error);

    // Text read from a file as one line: a final line break ("\n" or "\r\n")
    // is dropped; a second line, a zero byte or text that is not UTF-8 is an error.
    static bool OneLine(std::string& text, std::string& error);

    // The secret from the file when one is named, else from the prompt when
    // standard input is a terminal; what names the secret in messages
    // ("password", "key") and optionName the option that names its file.
    static bool Read(const std::optional<std::string>& file, const std::string& what,
                     const std::string& optionName, const std::string& prompt, std::size_t maxBytes,
                     std::string& secret, std::string& error);

    // Overwrites the bytes of a secret that is no longer needed.
    static void Erase(std::string& secret);
};
