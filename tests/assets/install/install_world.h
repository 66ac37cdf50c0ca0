#pragma once

// A target holding the user's files and two packs that change it, for the tests that cut
// installs off: the world as it was, as each pack leaves it, and installs whose steps are
// watched, failed, or cut off by killing the process that runs them.

#include <atomic>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assets/pack_installer.h"
#include "tests/support/byte_writer.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/process.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_builder.h"

namespace varnu::test {

using Snapshot = std::map<std::string, std::vector<uint8_t>>;

/// Installs `pack` into `target` with every step shown to `watcher`, staged on one thread so the
/// steps come in the same order on every run.
inline assets::PackResult installWatched(const std::string& pack, const std::string& target,
                                         assets::StepWatcher watcher = {}) {
    assets::InstallSeams seams;
    seams.beforeStep = std::move(watcher);
    seams.threads = 1;
    std::atomic<bool> stop{false};
    return assets::installPack(pack, target, {}, stop, seams);
}

/// Installs `pack` into `target` in a child that fails step `failAt` (none when 0) with an
/// input/output error and is killed before step `killAt`; true when it was killed there.
inline bool cutOffInstall(const std::string& pack, const std::string& target, uint64_t killAt, uint64_t failAt = 0) {
    const int code = runInChild([&] {
        installWatched(pack, target, [=](uint64_t step, assets::InstallStepKind) {
            if (step == killAt) ::raise(SIGKILL);
            return step == failAt ? EIO : 0;
        });
        return 0;
    });
    return code == -SIGKILL;
}

/// The world: below it a target holding the user's keep.txt and other.txt; `pack` replaces
/// keep.txt and adds three files, two of them in folders it makes; `otherPack` replaces other.txt
/// and adds z.txt. With `linked`, the target also holds a link onto a second, small file system,
/// where `pack` replaces a file and adds one in a folder it makes. The world lies on a file system
/// of its own where one can be mounted: the tables install into hundreds of worlds, and there a
/// sync waits for nobody else's writes.
class InstallWorld {
public:
    explicit InstallWorld(bool linked = false) {
        own_ = std::make_unique<SmallFileSystem>(dir_.mkdir("world"), "size=8m");
        if (linked) {
            small_ = std::make_unique<SmallFileSystem>(dir_.mkdir("world/small"), "size=4m");
            if (!small_->mounted()) return;
            dir_.write("world/small/b/old.bin", "old");
            dir_.mkdir("world/target");
            // Relative, so that every world's snapshot reads the same.
            std::filesystem::create_symlink("../small", dir_ / "world/target/link");
        }
        dir_.write("world/target/keep.txt", "kept");
        dir_.write("world/target/other.txt", "other");
        ZipBuilder zip;
        zip.deflated("Data/keep.txt", bytesOf("replaced"));
        zip.deflated("Data/new/a.bin", patternBytes(5000, 1));
        zip.deflated("Data/new/deeper/b.bin", patternBytes(7000, 2));
        zip.deflated("Data/c.txt", bytesOf("c"));
        if (linked) {
            zip.deflated("Data/link/b/old.bin", bytesOf("new old"));
            zip.deflated("Data/link/c/made.bin", patternBytes(9000, 4));
        }
        pack_ = dir_.write("p.zip", zip.bytes());
        ZipBuilder other;
        other.deflated("Data/other.txt", bytesOf("other, replaced"));
        other.deflated("Data/z.txt", bytesOf("z"));
        otherPack_ = dir_.write("other.zip", other.bytes());
    }

    /// False when the second file system could not be mounted (see whyNot).
    bool ready() const { return !small_ || small_->mounted(); }
    std::string whyNot() const { return small_ ? small_->whyNot() : ""; }

    const std::string& pack() const { return pack_; }
    const std::string& otherPack() const { return otherPack_; }
    std::string target() const { return dir_ / "world/target"; }
    std::string path(const std::string& relative) const { return dir_ / ("world/target/" + relative); }
    /// Everything the world holds, the second file system included.
    Snapshot snapshot() const { return treeSnapshot(dir_ / "world"); }

private:
    TempDir dir_;
    std::unique_ptr<SmallFileSystem> own_;
    std::unique_ptr<SmallFileSystem> small_;
    std::string pack_;
    std::string otherPack_;
};

/// What a world looks like before any install, after `pack`, and after `otherPack` installed over
/// either, worked out by uninterrupted installs into worlds of their own.
struct WorldStates {
    Snapshot before, after, otherOverBefore, otherOverAfter;

    explicit WorldStates(bool linked = false) {
        {
            InstallWorld w(linked);
            before = w.snapshot();
            installWatched(w.otherPack(), w.target());
            otherOverBefore = w.snapshot();
        }
        InstallWorld w(linked);
        installWatched(w.pack(), w.target());
        after = w.snapshot();
        installWatched(w.otherPack(), w.target());
        otherOverAfter = w.snapshot();
    }
};

/// How many steps the world's pack takes to install into a fresh world, with step `failAt`
/// failed (none when 0).
inline uint64_t stepsOf(bool linked = false, uint64_t failAt = 0) {
    InstallWorld w(linked);
    uint64_t steps = 0;
    installWatched(w.pack(), w.target(), [&](uint64_t step, assets::InstallStepKind) {
        steps = step;
        return step == failAt ? EIO : 0;
    });
    return steps;
}

}  // namespace varnu::test
