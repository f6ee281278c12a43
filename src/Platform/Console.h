// The console of a console program.
#pragma once

namespace plat {

// Detaches the process from its console: standard input, output and error are
// the null device from here on, so nothing the program or a library prints
// reaches the terminal it was started from.
bool FreeConsole();

} // namespace plat
