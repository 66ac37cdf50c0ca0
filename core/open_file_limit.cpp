/*
 * Reads the soft and hard open-file limits and raises the soft one to min(hard,
 * kOpenFileLimitWanted) when it is lower. It returns what is in force; if setrlimit fails, that is
 * the earlier soft limit.
 */
#include "core/open_file_limit.h"

#include <algorithm>

#include <sys/resource.h>

namespace varnu {

uint64_t raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, kOpenFileLimitWanted);
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return limit.rlim_cur;
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? wanted : before;
}

}  // namespace varnu
