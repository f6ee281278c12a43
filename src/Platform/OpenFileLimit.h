// The number of descriptors a process may have open (RLIMIT_NOFILE).
#pragma once

#include <cstdint>

namespace plat {

// Raises the soft limit to at least wanted, as far as the hard limit allows,
// and never lowers it. Returns the soft limit in force afterwards.
std::uint64_t RaiseOpenFileLimit(std::uint64_t wanted);

} // namespace plat
