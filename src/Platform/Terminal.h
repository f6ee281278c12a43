// The terminal a tool talks to: whether standard input is one, and a line
// typed at it without echo (for a password or a key).
#pragma once

#include <string>

namespace plat::term {

// Whether standard input is a terminal.
bool StdinIsTerminal();

// Shows prompt on the terminal, turns its echo off, reads one line from
// standard input and turns the echo back on (also when the process is
// interrupted meanwhile). The line comes without its line break. False when
// standard input is no terminal or ends before a line break.
bool ReadLineWithoutEcho(const std::string& prompt, std::string& line);

} // namespace plat::term
