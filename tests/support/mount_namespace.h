#pragma once

// The mount namespace of the test process's own, which every test that mounts a file system
// enters first: mounts made there never spread to the rest of the machine, and none outlives the
// process, whatever becomes of it. Entering it needs root, which CI has.

#include <string>

namespace varnu::test {

/// Moves this process into a mount namespace of its own, the first time; "" once it is there,
/// else why it cannot be.
const std::string& ownMountNamespace();

}  // namespace varnu::test
