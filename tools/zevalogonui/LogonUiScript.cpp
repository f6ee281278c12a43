/*
 * Turns a script text into steps, line by line. Each line is checked as UTF-8 and split into words
 * with quoting, escapes and # comments. Its first word is then looked up in a fixed verb table,
 * and the rest is checked against that verb's word count and its own rules. The first bad line
 * stops the parse with its number in the error; blank and comment-only lines give no step.
 */
#include "LogonUiScript.h"

#include <cstdlib>
#include <map>

#include "ToolArgumentText.h"

namespace {

// The allowed number of words after the verb; in the table below min always equals max.
struct Arity {
    std::size_t min;
    std::size_t max;
};

// Every verb with the number of words it takes.
const std::map<std::string, Arity>& Verbs() {
    // Built once, on first use.
    static const std::map<std::string, Arity> verbs = {
        {"type", {2, 2}},         {"type-control", {2, 2}},     {"press", {1, 1}},
        {"submit", {0, 0}},       {"enter", {0, 0}},            {"escape", {0, 0}},
        {"close", {0, 0}},        {"timer", {1, 1}},            {"screensaver", {0, 0}},
        {"move-mouse", {0, 0}},   {"wait", {1, 1}},             {"expect", {1, 1}},
        {"expect-no", {1, 1}},    {"expect-window", {1, 1}},    {"expect-no-window", {1, 1}},
        {"expect-logon", {0, 0}}, {"expect-no-logon", {0, 0}},  {"expect-unlock", {0, 0}},  {"timeout", {1, 1}},
        {"show", {0, 0}},         {"card-on", {1, 1}},          {"card-off", {0, 0}},
        {"fill", {2, 2}},         {"hold", {2, 2}},
    };
    return verbs;
}

bool IsNumber(const std::string& word, bool fraction) {
    // A word longer than 12 characters is refused before strtod sees it.
    if (word.empty() || word.size() > 12)
        return false;
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    // Trailing text and negative values fail; without fraction the word must also be plain digits,
    // so "1.5" is refused and "15" passes.
    if (*end != '\0' || value < 0)
        return false;
    return fraction || word.find_first_not_of("0123456789") == std::string::npos;
}

// Splits a line into words; false with error on an unclosed quote or a bad escape.
bool Words(const std::string& line, std::vector<std::string>& words, std::string& error) {
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        // Spaces, tabs and the carriage return of CRLF text separate words.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // # starts a comment only where a word would begin; inside an unquoted word, as in a#b, it
        // stays part of the word.
        if (c == '#')
            break;
        std::string word;
        if (c == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\') {
                    if (i >= line.size()) {
                        error = "a backslash ends the line";
                        return false;
                    }
                    char e = line[i++];
                    if (e == 'n')
                        word += '\n';
                    else if (e == '"' || e == '\\')
                        word += e;
                    else {
                        error = std::string("unknown escape \\") + e;
                        return false;
                    }
                    continue;
                }
                word += d;
            }
            if (!closed) {
                error = "a quote is not closed";
                return false;
            }
            // The closing quote must end the word: "a"b is refused, while "a"#c leaves #c as a
            // comment.
            if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') {
                error = "text follows a closing quote";
                return false;
            }
        } else {
            // Unquoted words take quotes and backslashes literally.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                word += line[i++];
        }
        words.push_back(std::move(word));
    }
    return true;
}

} // namespace

std::optional<std::vector<LogonUiScriptStep>> LogonUiScript::Parse(const std::string& text, std::string& error) {
    std::vector<LogonUiScriptStep> steps;
    std::size_t start = 0;
    int lineNumber = 0;
    // The <= lets an empty text, or one ending in a newline, still give a last empty line, which
    // then ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        ++lineNumber;
        // start moves past the newline before the checks, so continue goes on to the next line.
        start = end + 1;
        auto fail = [&](const std::string& what) {
            error = std::to_string(lineNumber) + ": " + what;
            return std::nullopt;
        };
        if (!ToolArgumentText::IsUtf8(line))
            return fail("the line is not valid UTF-8");
        std::vector<std::string> words;
        std::string wordError;
        if (!Words(line, words, wordError))
            return fail(wordError);
        if (words.empty()) {
            if (end == text.size())
                break;
            continue;
        }
        LogonUiScriptStep step;
        step.line = lineNumber;
        step.verb = words.front();
        step.args.assign(words.begin() + 1, words.end());
        step.source = line;
        auto verb = Verbs().find(step.verb);
        if (verb == Verbs().end())
            return fail("unknown action '" + ToolArgumentText::Shown(step.verb) + "'");
        // For example, "press" with no words gives "'press' takes 1 word, found 0 (quote a text
        // with spaces)".
        if (step.args.size() < verb->second.min || step.args.size() > verb->second.max)
            return fail("'" + step.verb + "' takes " + std::to_string(verb->second.min) +
                        (verb->second.max != verb->second.min ? " or more" : "") + " word" +
                        (verb->second.min == 1 ? "" : "s") + ", found " + std::to_string(step.args.size()) +
                        " (quote a text with spaces)");
        if ((step.verb == "wait" || step.verb == "timeout") && !IsNumber(step.args[0], true))
            return fail("'" + step.verb + "' takes a number of seconds");
        // The word has already passed IsNumber, so strtod reads all of it; 3600 passes and 3600.5
        // is refused.
        if ((step.verb == "wait" || step.verb == "timeout") && std::strtod(step.args[0].c_str(), nullptr) > 3600)
            return fail("'" + step.verb + "' is limited to 3600 seconds");
        // The identifier must be exactly 64 hex digits, in either case.
        if (step.verb == "card-on" &&
            (step.args[0].size() != 64 || step.args[0].find_first_not_of("0123456789abcdefABCDEF") != std::string::npos))
            return fail("'card-on' takes the card's identifier: 64 hexadecimal digits");
        if (step.verb == "hold" && step.args[0] != "submission" && step.args[0] != "serialization")
            return fail("'hold' takes submission or serialization first");
        if (step.verb == "hold" && step.args[1].empty())
            return fail("'hold' takes the file that ends the hold");
        if ((step.verb == "type-control" || step.verb == "timer") && !IsNumber(step.args[0], false))
            return fail("'" + step.verb + "' takes a number first");
        steps.push_back(std::move(step));
        // Stops after the last line even when the text does not end with a newline.
        if (end == text.size())
            break;
    }
    return steps;
}
