// A logon story as a script: one action or expectation per line, so that the
// file reads like the story it tells.
//
//   # Alice logs on with her product password
//   expect-window "Logon"
//   type "User name" alice          (a field of the tile, by its label or id)
//   type-control 112 "pa ss"         (a control of the topmost window that has it)
//   fill "Password" "pa ss"          (the field beside that label in the topmost window;
//                                     a label's "(&P)" or "&" may be left out)
//   press OK                         (a button by its text or id)
//   submit                           (the tile's submit button)
//   enter | escape | close           (the default button, Cancel, the close box)
//   timer 3 | screensaver | move-mouse
//   wait 1.5                         (seconds)
//   expect "text" | expect-no "text" (shown somewhere / gone)
//   expect-window "Title" | expect-no-window "Title"
//   expect-logon | expect-no-logon   (the security authority took the logon / not yet)
//   expect-unlock                    (at unlock: the security authority unlocked the session)
//   card-on HEX64 | card-off          (an IC card is put on the machine's reader / taken away)
//   timeout 20                       (bound in seconds for the waits that follow; 10 at first)
//   hold submission FILE             (the tile's next submission waits, before it goes to the
//                                     security authority, until FILE exists; "hold serialization
//                                     FILE" waits before the provider is asked for it. FILE is in
//                                     the machine root unless absolute; the wait is bounded by the
//                                     timeout in force. The screen prints "held: ..." when it waits,
//                                     so that a test can strike at exactly that step)
//   show                             (prints the screen)
//
// A word with spaces is quoted; inside quotes \" \\ and \n stand for a quote,
// a backslash and a line break. "#" outside quotes starts a comment.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct LogonUiScriptStep {
    int line = 0;
    std::string verb;
    std::vector<std::string> args; // UTF-8
    std::string source;            // the line as written, for messages
};

class LogonUiScript {
public:
    // Parses the text; on a mistake, nothing and error = "LINE: what is wrong".
    static std::optional<std::vector<LogonUiScriptStep>> Parse(const std::string& text, std::string& error);
};
