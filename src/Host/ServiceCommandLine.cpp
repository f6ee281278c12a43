/*
 * Splits a command line in one left-to-right pass. The first token is read by the simpler program
 * rule, and every later token by the argument rules with quotes and backslashes.
 */
#include "ServiceCommandLine.h"

namespace zevahost {

namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

} // namespace

std::vector<std::u16string> ServiceCommandLine::Split(std::u16string_view line) {
    std::vector<std::u16string> args;
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    // A line that is empty or all blanks gives an empty vector, with no program entry.
    if (i == line.size())
        return args;

    std::u16string program;
    if (line[i] == u'"') {
        // An unclosed quote makes the program the rest of the line.
        const std::size_t close = line.find(u'"', i + 1);
        const std::size_t end = close == std::u16string_view::npos ? line.size() : close;
        program.assign(line.substr(i + 1, end - i - 1));
        i = close == std::u16string_view::npos ? line.size() : close + 1;
    } else {
        while (i < line.size() && !IsBlank(line[i]))
            program.push_back(line[i++]);
    }
    args.push_back(std::move(program));

    for (;;) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        if (i == line.size())
            return args;
        std::u16string arg;
        bool quoted = false;
        // An argument ends at an unquoted blank or at the end of the line; quotes only switch
        // grouping and are not copied.
        while (i < line.size() && (quoted || !IsBlank(line[i]))) {
            if (line[i] == u'\\') {
                std::size_t count = 0;
                while (i < line.size() && line[i] == u'\\') {
                    ++count;
                    ++i;
                }
                // Example: three backslashes then a quote give one backslash and a literal quote.
                // Two backslashes give one backslash, and the quote then switches grouping on the
                // next pass.
                if (i < line.size() && line[i] == u'"') {
                    arg.append(count / 2, u'\\');
                    if (count % 2 == 1) {
                        arg.push_back(u'"');
                        ++i;
                    }
                } else {
                    // Backslashes not followed by a quote are copied as they are, so C:\dir\x
                    // keeps both of its backslashes.
                    arg.append(count, u'\\');
                }
            } else if (line[i] == u'"') {
                // A doubled quote inside a quoted part is a literal quote.
                if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    arg.push_back(u'"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.push_back(line[i++]);
            }
        }
        // A token of just "" still yields an empty argument.
        args.push_back(std::move(arg));
    }
}

} // namespace zevahost
