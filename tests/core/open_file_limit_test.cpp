#include "core/open_file_limit.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "tests/support/process.h"

using varnu::raiseOpenFileLimit;
using varnu::test::runInChild;

namespace {

struct Limits {
    rlim_t soft;
    rlim_t hard;
    rlim_t expected;
};

}  // namespace

TEST(OpenFileLimit, SoftLimitRisesToTheHardOneWithinWhatIsWanted) {
    const Limits cases[] = {
        {64, 4096, 4096},                                      // raised to the hard limit
        {64, 1'000'000, varnu::kOpenFileLimitWanted},          // no further than wanted
        {4096, 4096, 4096},                                    // nothing to raise
        {100'000, 1'000'000, 100'000},                         // never lowered
    };
    for (const Limits& c : cases) {
        SCOPED_TRACE(c.soft);
        // Changing a limit changes the whole process: each case runs in a child of its own.
        const int result = runInChild([&c] {
            rlimit limit{};
            if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
            limit.rlim_cur = c.soft;
            limit.rlim_max = c.hard;
            // Only a privileged process may raise its hard limit: without that, the case is left.
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
            if (raiseOpenFileLimit() != c.expected) return 3;
            if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur != c.expected) return 4;
            return 0;
        });
        EXPECT_EQ(result, 0);
    }
}
