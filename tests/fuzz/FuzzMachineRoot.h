// What the fuzz targets that reach the machine share: a machine root of the
// run's own and a check that ends the run when a property does not hold.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace zevafuzz {

inline void Require(bool condition) {
    if (!condition)
        std::abort();
}

// Plain storage: set before the program's static objects are constructed.
inline char g_machineRoot[4096];

inline void RemoveMachineRoot() {
    std::error_code ec;
    std::filesystem::remove_all(g_machineRoot, ec);
}

// Makes a temporary machine root named after the target and makes it the
// process's ZEVA_ROOT; it is removed when the run ends. A target calls this
// from a constructor of priority 101 in its own file (linked first), so that
// the root stands before the process-wide objects, set up at the same
// priority, open the machine's registry and trace log.
inline void MakeMachineRoot(const char* target) {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string("zeva-fuzz-") + target + "-XXXXXX")).string();
    if (pattern.size() >= sizeof g_machineRoot)
        std::abort();
    pattern.copy(g_machineRoot, pattern.size());
    if (!mkdtemp(g_machineRoot))
        std::abort();
    setenv("ZEVA_ROOT", g_machineRoot, 1);
    std::atexit(RemoveMachineRoot);
}

} // namespace zevafuzz
