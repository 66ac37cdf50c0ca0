#pragma once

// Cuts an install off during its moves into place, as a kill or a power cut would: the install
// runs in a child process that is killed right after a chosen rename.

#include <atomic>
#include <csignal>
#include <cstdint>
#include <string>

#include "assets/pack_installer.h"
#include "tests/support/process.h"

namespace varnu::test {

/// Installs `pack` into `target` in a child killed right after the `renames`-th rename of its
/// moves; true when it was killed there.
inline bool cutOffInstall(const std::string& pack, const std::string& target, uint64_t renames) {
    const int code = runInChild([&] {
        assets::InstallSeams seams;
        seams.afterRename = [renames](uint64_t done) {
            if (done == renames) ::raise(SIGKILL);
        };
        std::atomic<bool> stop{false};
        assets::installPack(pack, target, {}, stop, seams);
        return 0;
    });
    return code == -SIGKILL;
}

}  // namespace varnu::test
