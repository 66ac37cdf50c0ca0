#pragma once

// The mount namespace a test process keeps its mounts in. The first call moves the process into
// a namespace of its own, with every mount private, so that no mount a test makes is seen outside
// it or outlives it, whatever becomes of the process; the fixtures that mount (small_file_system.h,
// mounted_disk.h) call it before they mount anything, and their children (a FUSE daemon, a child
// that installs) inherit it.

#include <string>

namespace varnu::test {

/// Enters the namespace once; "" when the process is in it, else why it could not be made (the
/// system refuses it to anyone but root).
const std::string& enterOwnMountNamespace();

}  // namespace varnu::test
