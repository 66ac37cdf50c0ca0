#include "tests/support/memory_use.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include <malloc.h>
#include <sys/resource.h>

namespace varnu::test {

namespace {

// A line of /proc/self/status in KiB ("VmHWM:", the resident peak; "VmRSS:", resident now;
// "VmSize:", the address space).
double statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + field.size(), nullptr);
    }
    return 0;
}

double statusMiB(const std::string& field) { return statusKiB(field) / 1024.0; }

}  // namespace

double startPeakMemory() {
    ::malloc_trim(0);
    // Writing 5 to clear_refs resets the resident peak to what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusMiB("VmRSS:");
}

double residentPeakMiB() { return statusMiB("VmHWM:"); }

bool limitAddressSpaceGrowth(uint64_t bytes) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(statusKiB("VmSize:")) * 1024 + bytes;
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace varnu::test
