#pragma once

// A target holding the user's files and two packs that change it, for the tests that cut
// installs off: the world as it was, as each pack leaves it, and installs whose steps are
// watched, failed, or cut off by killing the process that runs them. A world lies on tmpfs, or on
// the disks a test gives it (ext4, exFAT through FUSE), which the test can take away and bring
// back. Also what those tests read a world by: the record's phase, the notice of a settled
// install, a snapshot less what lies below a folder.

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "assets/install/install_record.h"
#include "assets/install/install_site.h"
#include "assets/install/install_sync.h"
#include "assets/pack_installer.h"
#include "assets/pack_paths.h"
#include "core/file_bytes.h"
#include "core/unique_fd.h"
#include "tests/support/bound_folder.h"
#include "tests/support/byte_writer.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/exfat_disk.h"
#include "tests/support/ext4_disk.h"
#include "tests/support/install_record_v4_builder.h"
#include "tests/support/mounted_disk.h"
#include "tests/support/overlay_file_system.h"
#include "tests/support/process.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_builder.h"

namespace varnu::test {

// Under a sanitizer every install costs several times as much: the tables of cuts whose worlds
// cost the most cut every kSanitizedStride-th of their steps there. The plain build cuts every one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr unsigned kSanitizedStride = 3;
#else
inline constexpr unsigned kSanitizedStride = 1;
#endif

using Snapshot = std::map<std::string, std::vector<uint8_t>>;

/// `snapshot` without what stands below `prefix`.
inline Snapshot without(Snapshot snapshot, const std::string& prefix) {
    for (auto it = snapshot.begin(); it != snapshot.end();) {
        it = it->first.rfind(prefix, 0) == 0 ? snapshot.erase(it) : std::next(it);
    }
    return snapshot;
}

/// `snapshot` without its empty folders.
inline Snapshot withoutEmptyFolders(Snapshot snapshot) {
    for (auto it = snapshot.begin(); it != snapshot.end();) {
        it = it->second == bytesOf("<folder>") ? snapshot.erase(it) : std::next(it);
    }
    return snapshot;
}

/// The real path of `name` in the folder open at `folderFd` (of that folder when ""), "" when
/// it cannot be told.
inline std::string realPathOf(int folderFd, const std::string& name) {
    std::error_code failed;
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(folderFd), failed);
    if (failed) return {};
    return name.empty() ? folder.string() : (folder / name).string();
}

/// Every staging folder below `folder`, in any case, links not followed.
inline std::vector<std::string> stagingFoldersBelow(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (assets::isInstallStagingName(entry.path().filename().string())) found.push_back(entry.path());
    }
    return found;
}

/// What an install says when it found an earlier one into `target` whose record says Finished
/// (cut off in its clean-up, or its clean-up failed) and finished it.
inline std::string finishedNotice(const std::string& target) {
    return "An earlier install into " + target +
           " had put every file in place, but not yet cleared away what it kept; it has now been finished.";
}

/// The same when it undid the earlier one; `failed` when that install's record said it failed.
inline std::string undoneNotice(const std::string& target, bool failed = false) {
    return "An earlier install into " + target + (failed ? " had failed" : " had been cut off") +
           "; it has now been undone.";
}

/// How an install refuses two members that a drive telling no case apart takes for one name, before
/// the two paths.
inline constexpr const char* kOneName =
    "Two members of that pack would take one name on a drive that tells no case apart, so nothing was installed: ";

/// A pack of the members `names`, each holding its own name.
inline std::string packOf(const TempDir& dir, const std::string& file, const std::vector<std::string>& names) {
    ZipBuilder zip;
    for (const std::string& name : names) zip.deflated(name, bytesOf(name));
    return dir.write(file, zip.bytes());
}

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

/// Installs `pack` into `target`, counting in `writes` the steps it takes that change the file
/// system (every one but taking the lock): a refused install takes none.
inline assets::PackResult installCountingWrites(const std::string& pack, const std::string& target, uint64_t& writes) {
    std::atomic<uint64_t> taken{0};
    assets::PackResult result = installWatched(pack, target, [&taken](uint64_t, assets::InstallStepKind kind) {
        taken += kind != assets::InstallStepKind::TakeLock;
        return 0;
    }, 0);
    writes = taken;
    return result;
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

/// Installs `pack` into `target` in a child that is killed before the first step `killBefore`
/// picks (it sees every step's kind, in order), reading identities with `identities`; true when
/// it was killed there.
inline bool cutOffWhen(const std::string& pack, const std::string& target,
                       const std::function<bool(assets::InstallStepKind)>& killBefore,
                       const assets::IdentityReader& identities = assets::readIdentity) {
    return installKilledInChild(
        pack, target,
        [&](uint64_t, assets::InstallStepKind kind) {
            if (killBefore(kind)) ::raise(SIGKILL);
            return 0;
        },
        1, identities);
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

/// A tmpfs as a world's disk: mounted again, it comes back empty.
class TmpfsDisk : public MountedDisk {
public:
    TmpfsDisk(std::string folder, std::string options) : MountedDisk(std::move(folder)), options_(std::move(options)) {
        mountAgain();
    }

    bool unmount() override {
        tmpfs_.reset();
        mounted_ = false;
        return true;
    }
    bool mountAgain() override {
        tmpfs_ = std::make_unique<SmallFileSystem>(folder_, options_);
        if (!tmpfs_->mounted()) return fail(tmpfs_->whyNot());
        mounted_ = true;
        return true;
    }

private:
    std::string options_;
    std::unique_ptr<SmallFileSystem> tmpfs_;
};

/// Mounts a file system at `folder` for a world.
using DiskMaker = std::function<std::unique_ptr<MountedDisk>(const std::string& folder)>;

/// A new ext4 disk of its own for each world.
inline DiskMaker ext4Disks() {
    return [](const std::string& folder) { return std::make_unique<Ext4Disk>(folder); };
}

/// A new exFAT disk of its own, mounted through FUSE, for each world.
inline DiskMaker exfatDisks() {
    return [](const std::string& folder) { return std::make_unique<ExfatDisk>(folder); };
}

/// A new folder of `disk` for each world, bound at the world's place: many worlds on one image.
inline DiskMaker foldersOf(const MountedDisk& disk) {
    return [&disk](const std::string& folder) {
        std::string made = disk.folder() + "/world-XXXXXX";
        if (!::mkdtemp(made.data())) made = disk.folder() + "/cannot-be-made";
        return std::make_unique<BoundFolder>(made, folder);
    };
}

/// What a world lies on: its own file system, and the second one a Linked world links onto. Left
/// empty, each is a tmpfs where one can be mounted (the world's own, else the temporary folder's).
struct WorldDisks {
    DiskMaker own;
    DiskMaker second;
};

/// The world: below it a target holding the user's keep.txt and other.txt; `pack` replaces
/// keep.txt and adds three files, two of them in folders it makes; `otherPack` replaces other.txt
/// and adds z.txt. Linked, the target also holds a link onto a second, small file system, where
/// `pack` replaces a file and adds one in a folder it makes. Crowded, the target also holds a few
/// of the user's files in crowd/<0..5>, and `pack` holds kCrowd more small files in crowd/<0..7>,
/// the first of them replacing the user's. The world lies on a file system of its own where one
/// can be mounted: the tables install into hundreds of worlds, and there a sync waits for nobody
/// else's writes. What the world holds is on its disks before an install begins: a power cut
/// takes nothing of the user's. Overlay and OverlayOnTwo, the world is an overlay, and what the
/// user has there before any install lies in its lower layer.
class InstallWorld {
public:
    static constexpr unsigned kCrowd = 70;
    static constexpr unsigned kCrowdFolders = 8;
    static constexpr unsigned kCrowdReplaced = 6;  // one in each of the first six folders
    static_assert(kCrowd + 4 > assets::kMostFilesSyncedOneByOne, "a crowded pack must pass the files synced one by one");

    explicit InstallWorld(WorldKind kind = WorldKind::Plain) : InstallWorld(kind, WorldDisks{}) {}

    InstallWorld(WorldKind kind, const WorldDisks& disks) : kind_(kind) {
        const std::string world = dir_.mkdir("world");
        if (kind == WorldKind::Overlay || kind == WorldKind::OverlayOnTwo) {
            overlay_ = std::make_unique<OverlayFileSystem>(dir_.mkdir("layers"),
                                                           kind == WorldKind::Overlay
                                                               ? OverlayFileSystem::Layers::OnOneFileSystem
                                                               : OverlayFileSystem::Layers::OnTwoFileSystems);
            if (!overlay_->whyNot().empty()) {
                whyNot_ = overlay_->whyNot();
                return;
            }
        } else {
            own_ = disks.own ? disks.own(world) : std::make_unique<TmpfsDisk>(world, "size=8m");
            if (disks.own && !own_->mounted()) {
                whyNot_ = own_->whyNot();
                return;
            }
        }
        if (kind == WorldKind::Linked) {
            const std::string small = dir_.mkdir("world/small");
            second_ = disks.second ? disks.second(small) : std::make_unique<TmpfsDisk>(small, "size=4m");
            if (!second_->mounted()) {
                whyNot_ = second_->whyNot();
                return;
            }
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
        if (overlay_) {
            if (!overlay_->mount(world)) whyNot_ = overlay_->whyNot();
            return;
        }
        syncDisk(target());
        if (second_) syncDisk(secondFileSystem());
    }

    /// False when a disk it was given, its second file system or its overlay could not be
    /// mounted (see whyNot).
    bool ready() const { return whyNot_.empty(); }
    const std::string& whyNot() const { return whyNot_; }

    WorldKind kind() const { return kind_; }
    /// The threads its installs run on.
    unsigned threads() const { return kind_ == WorldKind::Crowded ? 4 : 1; }
    const std::string& pack() const { return pack_; }
    const std::string& otherPack() const { return otherPack_; }
    /// The paths, relative to the target, where `pack` puts a file and none stood before.
    const std::vector<std::string>& added() const { return added_; }
    std::string target() const { return dir_ / "world/target"; }
    std::string path(const std::string& relative) const { return dir_ / ("world/target/" + relative); }
    /// The path of `relative` below the target's staging folder.
    std::string stagingPath(const std::string& relative) const {
        return path(std::string(assets::kInstallStagingFolder) + "/" + relative);
    }
    /// Where the second file system is mounted; "" when there is none.
    std::string secondFileSystem() const { return second_ ? dir_ / "world/small" : ""; }
    /// What the world lies on, and its second file system (none unless Linked).
    MountedDisk& ownDisk() const { return *own_; }
    MountedDisk* secondDisk() const { return second_.get(); }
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
    /// Puts everything of the file system holding `folder` on its disk.
    static void syncDisk(const std::string& folder) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        ::syncfs(fd);
        ::close(fd);
    }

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
    std::unique_ptr<MountedDisk> own_;
    std::unique_ptr<MountedDisk> second_;
    std::unique_ptr<OverlayFileSystem> overlay_;
    std::string whyNot_;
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

/// Installs `w`'s pack in a child killed as soon as keep.txt, which it replaces, is moved aside.
inline bool cutOffWithKeepAside(const InstallWorld& w) {
    return cutOffWhen(w.pack(), w.target(), [&](assets::InstallStepKind) {
        return !std::filesystem::exists(w.path("keep.txt")) && std::filesystem::exists(w.stagingPath("0/0.old"));
    });
}

/// The journal the record in `target`'s staging folder holds, its places not resolved; none when
/// there is no whole record.
inline std::optional<assets::InstallJournal> recordedJournal(const std::string& target) {
    std::vector<uint8_t> bytes;
    assets::InstallJournal journal;
    const std::string record = target + "/" + assets::kInstallStagingFolder + "/" + assets::kInstallRecordName;
    if (!varnu::readFileBytes(record, bytes) || !assets::decodeInstallRecord(bytes, journal)) return std::nullopt;
    return journal;
}

/// The phase that record says.
inline std::optional<assets::InstallPhase> recordedPhase(const std::string& target) {
    const std::optional<assets::InstallJournal> journal = recordedJournal(target);
    if (!journal) return std::nullopt;
    return journal->phase;
}

/// The record in `target`'s staging folder changed by `change`, as a crafted one would be; false
/// when there is no whole record to change or it cannot be written back.
inline bool rewriteRecord(const std::string& target, const std::function<void(assets::InstallJournal&)>& change) {
    std::optional<assets::InstallJournal> journal = recordedJournal(target);
    if (!journal) return false;
    change(*journal);
    const std::vector<uint8_t> bytes = assets::encodeInstallRecord(*journal);
    const std::string record = target + "/" + assets::kInstallStagingFolder + "/" + assets::kInstallRecordName;
    return varnu::writeFileBytes(record, bytes.data(), bytes.size());
}

/// `identity` as a record of version 4 kept it: no size nor change time.
inline Version4Identity version4Of(const assets::FileIdentity& identity) {
    return {identity.inode, static_cast<uint8_t>(identity.type), static_cast<uint8_t>(identity.stampKind), identity.stamp,
            identity.stampFraction};
}

/// Makes what an install cut off in `target` left what the build before this one would have left
/// at the same point: its record of version 4 (which kept no failure, no token, no identity of a
/// folder made, and no size nor change time), its areas past the first without a token, no bucket
/// folder that only the folders to make used (that build made them in place), and its list marking
/// no file as added. False when there is no whole record or it cannot be rewritten.
inline bool leaveAsVersion4(const std::string& target) {
    std::optional<assets::InstallJournal> journal = recordedJournal(target);
    if (!journal || !assets::resolveJournal(*journal, target)) return false;
    InstallRecordV4Builder record(static_cast<uint8_t>(journal->phase));
    for (const assets::StagingArea& area : journal->areas) record.area(area.host, area.name);
    for (const assets::InstallLink& link : journal->links) record.link(link.relative, version4Of(link.leadsTo));
    for (const assets::MadeFolder& folder : journal->folders) record.folder(folder.relative);
    for (const assets::InstallMove& move : journal->moves) {
        record.move(move.area, move.relative, version4Of(move.staged), version4Of(move.aside));
    }
    const std::vector<uint8_t> bytes = record.bytes();
    const std::string staging = assets::stagingFolderPath(*journal, 0);
    if (!varnu::writeFileBytes(staging + "/" + assets::kInstallRecordName, bytes.data(), bytes.size())) return false;
    for (size_t area = 0; area < journal->areas.size(); ++area) {
        const std::string folder = assets::stagingFolderPath(*journal, area);
        std::error_code ignored;
        // That version's areas held their buckets alone: no token, nor the target they serve.
        if (area > 0) {
            std::filesystem::remove(folder + "/token", ignored);
            std::filesystem::remove(folder + "/target", ignored);
        }
        std::vector<bool> moves(assets::kStagingBuckets, false);
        for (size_t i = 0; i < journal->moves.size(); ++i) {
            if (journal->moves[i].area == area) moves[i % assets::kStagingBuckets] = true;
        }
        for (uint32_t bucket = 0; bucket < assets::kStagingBuckets; ++bucket) {
            // Only while empty: a folder to make that still waits there stays, as that build's would.
            if (!moves[bucket]) std::filesystem::remove(folder + "/" + std::to_string(bucket), ignored);
        }
    }
    const std::string listPath = staging + "/" + assets::kInstallListName;
    std::vector<uint8_t> listBytes;
    if (!varnu::readFileBytes(listPath, listBytes)) return true;  // its clean-up had removed it
    std::string list(listBytes.begin(), listBytes.end());
    for (size_t at; (at = list.find(", added\n")) != std::string::npos;) list.erase(at, 7);
    return varnu::writeFileBytes(listPath, list.data(), list.size());
}

/// A target in a folder of its own holding keep.txt and new.bin, and a staging folder (holding
/// its list when `list`), open as an install's site holds them; and a journal of an install into
/// it, Moving, that replaced keep.txt and added new.bin, its staged file the new.bin standing
/// there now. For the messages that say how to end an install by hand, which look at what stands
/// at each path.
class StuckInstall {
public:
    explicit StuckInstall(bool list)
        : target_(dir_.mkdir("t")),
          folder_(::open(target_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          site_(folder_.get(), steps_, assets::readIdentity) {
        dir_.write("t/keep.txt", "the pack's");
        dir_.write("t/new.bin", "the pack's");
        const std::string staging = dir_.mkdir("t/" + std::string(assets::kInstallStagingFolder));
        if (list) dir_.write("t/.varnu-install/files.txt", "the list");
        journal.phase = assets::InstallPhase::Moving;
        journal.areas.resize(1);
        journal.areas[0].name = assets::kInstallStagingFolder;
        journal.moves.resize(2);
        journal.moves[0].relative = "keep.txt";
        journal.moves[0].aside.type = assets::FileType::File;
        journal.moves[1].relative = "new.bin";
        if (!assets::readIdentity(folder_.get(), "new.bin", journal.moves[1].staged) ||
            !assets::resolveJournal(journal, target_)) {
            throw std::runtime_error("cannot make an install into " + target_);
        }
        site_.areas.resize(1);
        site_.areas[0].folder.reset(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    assets::InstallSite& site() { return site_; }
    /// The path of `relative` below the target.
    std::string path(const std::string& relative) const { return target_ + "/" + relative; }

    assets::InstallJournal journal;

private:
    TempDir dir_;
    std::string target_;
    UniqueFd folder_;
    assets::InstallSteps steps_;
    assets::InstallSite site_;
};

/// Whether a Link step about to be taken in `target` puts a file in place, rather than naming a
/// staged one: only the moves' come while the record says Moving.
inline bool isMoveLink(const std::string& target, assets::InstallStepKind kind) {
    return kind == assets::InstallStepKind::Link && recordedPhase(target) == assets::InstallPhase::Moving;
}

/// Where an install's phases begin, as step numbers: the first step taken once the record says
/// Moving, the first of those that is no sync (the moves themselves begin there), the first taken
/// once it says Finished; and the last step. 0 where a phase never came.
struct PhaseSteps {
    uint64_t moving = 0;
    uint64_t movesBegin = 0;
    uint64_t finished = 0;
    uint64_t last = 0;
};

/// The phase steps of an install of `w`'s pack into `w`, on the world's threads, reading
/// identities with `identities`.
inline PhaseSteps phaseStepsOf(const InstallWorld& w, assets::IdentityReader identities = assets::readIdentity) {
    PhaseSteps found;
    std::mutex mutex;
    installWatched(w.pack(), w.target(), [&](uint64_t step, assets::InstallStepKind kind) {
        if (kind == assets::InstallStepKind::BackgroundSync) return 0;
        const std::lock_guard<std::mutex> lock(mutex);
        found.last = std::max(found.last, step);
        const std::optional<assets::InstallPhase> phase = recordedPhase(w.target());
        if (phase == assets::InstallPhase::Moving) {
            if (found.moving == 0) found.moving = step;
            if (found.movesBegin == 0 && kind != assets::InstallStepKind::Sync) found.movesBegin = step;
        }
        if (phase == assets::InstallPhase::Finished && found.finished == 0) found.finished = step;
        return 0;
    }, w.threads(), std::move(identities));
    return found;
}

}  // namespace varnu::test
