/*
 * Raises the process's soft limit on open descriptors toward a wanted count, within the hard
 * limit, and reports the soft limit that results.
 */
#include "Platform/OpenFileLimit.h"

#include <sys/resource.h>

#include <algorithm>

namespace plat {

std::uint64_t RaiseOpenFileLimit(std::uint64_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return limit.rlim_cur;
    rlimit raised = limit;
    // For example, with wanted 4096 and a hard limit of 1024, the soft limit becomes 1024.
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0)
        return limit.rlim_cur;
    return raised.rlim_cur;
}

} // namespace plat
