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
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/install/install_staging.h"
#include "assets/pack_installer.h"
#include "core/file_bytes.h"
#include "tests/support/byte_writer.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/overlay_file_system.h"
#include "tests/support/process.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_builder.h"

namespace varnu::test {

using Snapshot = std::map<std::string, std::vector<uint8_t>>;

/// Installs `pack` into `target` with every step shown to `watcher` and every identity read by
/// `identities`, staged and moved on `threads` threads: with one, the steps come in the same
/// order on every run.
inline assets::PackResult installWatched(const std::string& pack, const std::string& target,
                                         assets::StepWatcher watcher = {}, unsigned threads = 1,
                                         assets::IdentityReader identities = assets::readIdentity) {
    assets::InstallSeams seams;
    seams.beforeStep = std::move(watcher);
    seams.threads = threads;
    seams.identities = std::move(identities);
    std::atomic<bool> stop{false};
    return assets::installPack(pack, target, {}, stop, seams);
}

/// Installs `pack` into `target` on `threads` threads, reading identities with `identities`, in a
/// child whose `watcher` may end it by raising SIGKILL; true when it was killed.
inline bool installKilledInChild(const std::string& pack, const std::string& target, const assets::StepWatcher& watcher,
                                 unsigned threads = 1, assets::IdentityReader identities = assets::readIdentity) {
    const int code = runInChild([&] {
        installWatched(pack, target, watcher, threads, identities);
        return 0;
    });
    return code == -SIGKILL;
}

/// Installs `pack` into `target` on `threads` threads in a child that fails step `failAt` (none
/// when 0) with an input/output error and is killed before step `killAt`; true when it was killed
/// there. The syncer's steps, all numbered 0, are never killed or failed.
inline bool cutOffInstall(const std::string& pack, const std::string& target, uint64_t killAt, uint64_t failAt = 0,
                          unsigned threads = 1) {
    return installKilledInChild(
        pack, target,
        [=](uint64_t step, assets::InstallStepKind) {
            if (step == killAt) ::raise(SIGKILL);
            return failAt != 0 && step == failAt ? EIO : 0;
        },
        threads);
}

/// The kinds of InstallWorld.
enum class WorldKind {
    Plain,   // one file system
    Linked,  // with a link onto a second one
    // One file system, and a pack past the files an install syncs one by one, installed on a few
    // threads: files staged and moved side by side, and the syncer at work while they are staged.
    Crowded,
    // An overlay, the user's files in its lower layer (a container image, a live system): the
    // layers on one file system, or on two.
    Overlay,
    OverlayOnTwo,
};

/// The world: below it a target holding the user's keep.txt and other.txt; `pack` replaces
/// keep.txt and adds three files, two of them in folders it makes; `otherPack` replaces other.txt
/// and adds z.txt. Linked, the target also holds a link onto a second, small file system, where
/// `pack` replaces a file and adds one in a folder it makes. Crowded, the target also holds a few
/// of the user's files in crowd/<0..5>, and `pack` holds kCrowd more small files in crowd/<0..7>,
/// the first of them replacing the user's. The world lies on a file system of its own where one
/// can be mounted: the tables install into hundreds of worlds, and there a sync waits for nobody
/// else's writes. Overlay and OverlayOnTwo, the world is an overlay, and what the user has there
/// before any install lies in its lower layer.
class InstallWorld {
public:
    static constexpr unsigned kCrowd = 70;
    static constexpr unsigned kCrowdFolders = 8;
    static constexpr unsigned kCrowdReplaced = 6;  // one in each of the first six folders
    static_assert(kCrowd + 4 > assets::kMostFilesSyncedOneByOne, "a crowded pack must pass the files synced one by one");

    explicit InstallWorld(WorldKind kind = WorldKind::Plain) : kind_(kind) {
        const std::string world = dir_.mkdir("world");
        if (kind == WorldKind::Overlay || kind == WorldKind::OverlayOnTwo) {
            overlay_ = std::make_unique<OverlayFileSystem>(dir_.mkdir("layers"),
                                                           kind == WorldKind::Overlay
                                                               ? OverlayFileSystem::Layers::OnOneFileSystem
                                                               : OverlayFileSystem::Layers::OnTwoFileSystems);
            if (!overlay_->whyNot().empty()) return;
        } else {
            own_ = std::make_unique<SmallFileSystem>(world, "size=8m");
        }
        if (kind == WorldKind::Linked) {
            small_ = std::make_unique<SmallFileSystem>(dir_.mkdir("world/small"), "size=4m");
            if (!small_->mounted()) return;
            dir_.write("world/small/b/old.bin", "old");
            dir_.mkdir("world/target");
            // Relative, so that every world's snapshot reads the same.
            std::filesystem::create_symlink("../small", dir_ / "world/target/link");
        }
        usersFile("target/keep.txt", "kept");
        usersFile("target/other.txt", "other");
        ZipBuilder zip;
        zip.deflated("Data/keep.txt", bytesOf("replaced"));
        added_ = {"new/a.bin", "new/deeper/b.bin", "c.txt"};
        zip.deflated("Data/new/a.bin", patternBytes(5000, 1));
        zip.deflated("Data/new/deeper/b.bin", patternBytes(7000, 2));
        zip.deflated("Data/c.txt", bytesOf("c"));
        if (kind == WorldKind::Linked) {
            zip.deflated("Data/link/b/old.bin", bytesOf("new old"));
            zip.deflated("Data/link/c/made.bin", patternBytes(9000, 4));
            added_.push_back("link/c/made.bin");
        }
        for (unsigned i = 0; kind == WorldKind::Crowded && i < kCrowd; ++i) {
            const std::string relative = "crowd/" + std::to_string(i % kCrowdFolders) + "/" + std::to_string(i) + ".txt";
            if (i < kCrowdReplaced) usersFile("target/" + relative, "user's " + std::to_string(i));
            if (i >= kCrowdReplaced) added_.push_back(relative);
            zip.deflated("Data/" + relative, bytesOf("crowd " + std::to_string(i)));
        }
        pack_ = dir_.write("p.zip", zip.bytes());
        ZipBuilder other;
        other.deflated("Data/other.txt", bytesOf("other, replaced"));
        other.deflated("Data/z.txt", bytesOf("z"));
        otherPack_ = dir_.write("other.zip", other.bytes());
        if (overlay_) overlay_->mount(world);
    }

    /// False when the second file system or the overlay could not be mounted (see whyNot).
    bool ready() const { return (!small_ || small_->mounted()) && (!overlay_ || overlay_->mounted()); }
    std::string whyNot() const { return small_ ? small_->whyNot() : overlay_ ? overlay_->whyNot() : ""; }

    WorldKind kind() const { return kind_; }
    /// The threads its installs run on.
    unsigned threads() const { return kind_ == WorldKind::Crowded ? 4 : 1; }
    const std::string& pack() const { return pack_; }
    const std::string& otherPack() const { return otherPack_; }
    /// The paths, relative to the target, where `pack` puts a file and none stood before.
    const std::vector<std::string>& added() const { return added_; }
    std::string target() const { return dir_ / "world/target"; }
    std::string path(const std::string& relative) const { return dir_ / ("world/target/" + relative); }
    /// Where the second file system is mounted; "" when there is none.
    std::string secondFileSystem() const { return small_ ? dir_ / "world/small" : ""; }
    /// Everything the world holds, the second file system included, by path below the world.
    Snapshot snapshot() const { return treeSnapshot(dir_ / "world"); }
    /// The key a file at `relative` below the target has in a snapshot: its path below the world,
    /// every link on the way followed. The file's folder must stand.
    std::string snapshotKey(const std::string& relative) const {
        const std::filesystem::path real = std::filesystem::canonical(std::filesystem::path(path(relative)).parent_path());
        const std::filesystem::path world = std::filesystem::canonical(dir_ / "world");
        return (real.lexically_relative(world) / std::filesystem::path(relative).filename()).generic_string();
    }

private:
    /// Writes a file the user has before any install, `relative` below the world (on an overlay,
    /// into its lower layer, before it is mounted).
    void usersFile(const std::string& relative, const std::string& text) {
        if (!overlay_) {
            dir_.write("world/" + relative, text);
            return;
        }
        const std::filesystem::path path = std::filesystem::path(overlay_->lower()) / relative;
        std::filesystem::create_directories(path.parent_path());
        if (!varnu::writeFileBytes(path.string(), text.data(), text.size())) {
            throw std::runtime_error("cannot write " + path.string());
        }
    }

    WorldKind kind_;
    TempDir dir_;
    std::unique_ptr<SmallFileSystem> own_;
    std::unique_ptr<OverlayFileSystem> overlay_;
    std::unique_ptr<SmallFileSystem> small_;
    std::string pack_;
    std::string otherPack_;
    std::vector<std::string> added_;
};

/// What a world looks like before any install, after `pack`, and after `otherPack` installed over
/// either, worked out by uninterrupted installs into worlds of their own.
struct WorldStates {
    Snapshot before, after, otherOverBefore, otherOverAfter;

    explicit WorldStates(WorldKind kind = WorldKind::Plain) {
        {
            InstallWorld w(kind);
            before = w.snapshot();
            installWatched(w.otherPack(), w.target(), {}, w.threads());
            otherOverBefore = w.snapshot();
        }
        InstallWorld w(kind);
        installWatched(w.pack(), w.target(), {}, w.threads());
        after = w.snapshot();
        installWatched(w.otherPack(), w.target(), {}, w.threads());
        otherOverAfter = w.snapshot();
    }
};

/// How many steps the world's pack takes to install into a fresh world, with step `failAt`
/// failed (none when 0): the highest step number seen, as steps on several threads may be shown
/// out of order (and the syncer's as 0).
inline uint64_t stepsOf(WorldKind kind = WorldKind::Plain, uint64_t failAt = 0) {
    InstallWorld w(kind);
    std::atomic<uint64_t> steps{0};
    installWatched(
        w.pack(), w.target(),
        [&](uint64_t step, assets::InstallStepKind) {
            for (uint64_t seen = steps.load(); step > seen && !steps.compare_exchange_weak(seen, step);) {
            }
            return failAt != 0 && step == failAt ? EIO : 0;
        },
        w.threads());
    return steps.load();
}

}  // namespace varnu::test
