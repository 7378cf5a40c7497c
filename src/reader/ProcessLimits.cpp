/*
 * Raises the process's soft limit on open descriptors toward the hard limit, capped at
 * kOpenFileLimitCap, and returns the soft limit in force afterwards.
 */
#include "reader/ProcessLimits.h"

#include <sys/resource.h>

namespace shelvarium {

std::uint64_t RaiseOpenFileLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    rlim_t wanted = limit.rlim_max;
    if (wanted == RLIM_INFINITY || wanted > kOpenFileLimitCap)
        wanted = kOpenFileLimitCap;
    // An unlimited or higher soft limit is left alone, so the limit is never lowered; for example,
    // soft 1024 with hard 524288 becomes 16384.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        struct rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : std::uint64_t(limit.rlim_cur);
}

} // namespace shelvarium
