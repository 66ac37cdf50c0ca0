#pragma once

// What this process takes in memory, from /proc/self/status, for checks of what a piece of work
// costs at its peak: start a new peak, do the work, read the peak.
//
//   const double before = startPeakMemory();
//   work();
//   const double cost = residentPeakMiB() - before;
//
// And a limit on the address space, so that a regression that makes room for gigabytes fails its
// allocation in a child process instead of taking the machine's memory.

#include <cstdint>

namespace varnu::test {

/// Hands freed memory back to the system and starts a new resident peak (the peak is reset to
/// what is resident now); returns what is resident, in MiB.
double startPeakMemory();

/// The resident peak since the last startPeakMemory (or the process's start), in MiB.
double residentPeakMiB();

/// Inside a child process (runInChild): lets this process's address space grow by `bytes` at most
/// from now on, so that an allocation beyond that fails. False when the limit cannot be set.
bool limitAddressSpaceGrowth(uint64_t bytes);

/// Whether this build runs under a sanitizer, whose own memory (shadow, quarantine) makes the
/// resident figures say little about the code's.
constexpr bool kUnderSanitizer =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

}  // namespace varnu::test
