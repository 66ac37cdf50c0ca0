#include "assets/pack_saver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assets/deflate_pieces.h"
#include "assets/install/area_target.h"
#include "assets/install/file_identity.h"
#include "assets/install/folder_lock.h"
#include "assets/install_traces.h"
#include "assets/pack_format.h"
#include "assets/pack_paths.h"
#include "assets/pack_installer.h"
#include "assets/zip_reader.h"
#include "core/atomic_file.h"
#include "core/file_bytes.h"
#include "core/unique_fd.h"
#include "tests/assets/install/install_world.h"
#include "tests/assets/zip_members.h"
#include "tests/support/byte_writer.h"
#include "tests/support/capture.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::FileTree;
using varnu::test::installWatched;
using varnu::test::isMoveLink;
using varnu::test::TempDir;
using varnu::test::ZipBuilder;
using varnu::test::zipMembers;

namespace {

using Reports = std::vector<std::pair<uint64_t, uint64_t>>;

struct Saved {
    PackResult result;
    Reports reports;
};

Saved save(const std::string& source, const std::string& pack, const std::string& name = "wotlk",
           bool stopped = false) {
    Saved saved;
    std::atomic<bool> stop{stopped};
    saved.result = savePack(
        source, pack, name, [&](uint64_t done, uint64_t total) { saved.reports.emplace_back(done, total); }, stop);
    return saved;
}

/// The install lock of a folder, held as an install in another process would hold it until this
/// goes.
class HeldFolderLock {
public:
    explicit HeldFolderLock(const std::string& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~HeldFolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldFolderLock(const HeldFolderLock&) = delete;
    HeldFolderLock& operator=(const HeldFolderLock&) = delete;
    FolderLockResult take() const { return fd_ < 0 ? FolderLockResult::Failed : tryLockFolder(fd_); }

private:
    int fd_;
};

/// The bytes of a whole record of an install cut off during its moves, which names no file.
std::vector<uint8_t> cutOffRecord() {
    InstallJournal journal;
    journal.phase = InstallPhase::Moving;
    journal.areas.resize(1);
    journal.areas[0].name = kInstallStagingFolder;
    return encodeInstallRecord(journal);
}

/// Gives ro/x, and everything in it, to the user the tests play, and makes ro (root's) of mode
/// 0711: the user may pass through ro but not read it, so an install of theirs below it cannot
/// lock ro, nor anything above it through ro. False when it cannot.
bool handOverBelowAFolderTheUserCannotRead(const std::string& ro) {
    const unsigned user = varnu::test::otherUserId();
    if (::lchown((ro + "/x").c_str(), user, user) != 0) return false;
    for (const auto& entry : fs::recursive_directory_iterator(ro + "/x")) {
        if (::lchown(entry.path().c_str(), user, user) != 0) return false;
    }
    fs::permissions(ro, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    return true;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> folderListing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(PackDescription, ExactBytes) {
    EXPECT_EQ(packDescription("wotlk", 3), "{\n  \"pack_format\": 1,\n  \"name\": \"wotlk\",\n  \"file_count\": 3\n}\n");
    EXPECT_EQ(packDescription("wotlk", 3).size(), 61u);
    EXPECT_EQ(packDescription("", 0).size(), 56u);
    EXPECT_EQ(packDescription("a\"b", 12), "{\n  \"pack_format\": 1,\n  \"name\": \"a\"b\",\n  \"file_count\": 12\n}\n");
}

TEST(PackSaver, NothingAtTheSourceWritesNothing) {
    TempDir dir;
    const std::string file = dir.write("file.txt", "x");
    for (const std::string& source : {dir / "missing", file}) {
        SCOPED_TRACE(source);
        const Saved saved = save(source, dir / "out.zip");
        EXPECT_FALSE(saved.result.ok);
        EXPECT_EQ(saved.result.error, "there is nothing at " + source);
        EXPECT_FALSE(fs::exists(dir / "out.zip"));
    }
    // A path's escape sequence and line break are shown escaped.
    EXPECT_EQ(save(dir / "gone\x1b[2J\n", dir / "out.zip").result.error,
              "there is nothing at " + (dir / "gone\\x1b[2J\\x0a"));
}

TEST(PackSaver, EmptyFolderGivesTheDescriptionAlone) {
    TempDir dir;
    const std::string source = dir.mkdir("out");
    const Saved saved = save(source, dir / "p.zip", "");
    EXPECT_TRUE(saved.result.ok) << saved.result.error;
    EXPECT_EQ(saved.result.files, 1u);
    EXPECT_EQ(saved.result.bytes, 56u);
    EXPECT_EQ(saved.result.packedBytes, fs::file_size(dir / "p.zip"));
    EXPECT_TRUE(saved.reports.empty());
    const auto members = zipMembers(dir / "p.zip");
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].first, "pack.json");
    EXPECT_EQ(members[0].second, bytesOf(packDescription("", 0)));
}

TEST(PackSaver, NamesMembersUnderDataBehindTheDescription) {
    TempDir dir;
    const FileTree tree = {{"expansions/wotlk/manifest.json", bytesOf("{}")},
                           {"expansions/wotlk/world/a.blp", varnu::test::patternBytes(5000, 2)},
                           {".hidden", bytesOf("h")}};
    varnu::test::writeTree(dir / "out", tree);
    const Saved saved = save(dir / "out", dir / "p.zip");
    ASSERT_TRUE(saved.result.ok) << saved.result.error;
    EXPECT_EQ(saved.result.files, 4u);
    const auto members = zipMembers(dir / "p.zip");
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].first, "pack.json");
    EXPECT_EQ(members[0].second, bytesOf(packDescription("wotlk", 3)));
    FileTree packed;
    uint64_t bytes = members[0].second.size();
    for (size_t i = 1; i < members.size(); ++i) {
        ASSERT_EQ(members[i].first.rfind("Data/", 0), 0u) << members[i].first;
        packed[members[i].first.substr(5)] = members[i].second;
        bytes += members[i].second.size();
    }
    EXPECT_EQ(packed, tree);
    EXPECT_EQ(saved.result.bytes, bytes);

    std::ifstream in(dir / "p.zip", std::ios::binary);
    std::vector<ZipEntry> entries;
    std::string error;
    ASSERT_TRUE(readZipDirectory(in, entries, error));
    EXPECT_EQ(entries[0].localHeaderOffset, 0u);
}

TEST(PackSaver, ReportsProgressEvery200Files) {
    struct Case {
        int files;
        Reports reports;
    };
    const Case cases[] = {{1, {{1, 1}}},
                          {200, {{1, 200}, {200, 200}}},
                          {201, {{1, 201}, {201, 201}}},
                          {401, {{1, 401}, {201, 401}, {401, 401}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        TempDir dir;
        FileTree tree;
        for (int i = 0; i < c.files; ++i) tree["f" + std::to_string(i)] = bytesOf(std::to_string(i));
        varnu::test::writeTree(dir / "out", tree);
        const Saved saved = save(dir / "out", dir / "p.zip");
        EXPECT_TRUE(saved.result.ok);
        EXPECT_EQ(saved.reports, c.reports);
    }
}

TEST(PackSaver, StoppedOrFailedSaveKeepsTheEarlierPack) {
    TempDir dir;
    varnu::test::writeTree(dir / "out", {{"a", bytesOf("a")}});
    const std::string earlier = dir.write("p.zip", "an earlier pack");
    const Saved saved = save(dir / "out", earlier, "wotlk", true);
    EXPECT_FALSE(saved.result.ok);
    EXPECT_EQ(saved.result.error, "stopped");
    EXPECT_EQ(saved.result.files, 0u);
    EXPECT_EQ(saved.result.packedBytes, 0u);
    EXPECT_EQ(saved.result.bytes, 56u + 5);  // the description went to the writer
    EXPECT_EQ(varnu::test::readTree(dir.path()).at("p.zip"), bytesOf("an earlier pack"));
    EXPECT_EQ(folderListing(dir.path()), (std::vector<std::string>{"out", "p.zip"}));

    // A pack path that cannot be created.
    const Saved unwritable = save(dir / "out", dir / "p.zip/inside.zip");
    EXPECT_EQ(unwritable.result.error, "could not write " + (dir / "p.zip/inside.zip"));
    EXPECT_EQ(save(dir / "out", dir / "p.zip/in\r.zip").result.error, "could not write " + (dir / "p.zip/in\\x0d.zip"));
}

TEST(PackSaver, HoldsTheFoldersLocksForTheWholeSave) {
    TempDir dir;
    varnu::test::writeTree(dir / "tree/out", {{"a", bytesOf("a")}, {"b", bytesOf("b")}});
    dir.mkdir("tree/beside");
    dir.mkdir("packs");
    const std::string out = dir / "tree/out", pack = dir / "packs/p.zip";

    // Held at each progress report, exclusively and shared above, and let go once the save returns.
    std::vector<FolderLockResult> midway;
    std::atomic<bool> stop{false};
    const PackResult result = savePack(
        out, pack, "wotlk",
        [&](uint64_t, uint64_t) {
            for (const char* folder : {"tree/out", "tree", "tree/beside"}) {
                midway.push_back(HeldFolderLock(dir / folder).take());
            }
        },
        stop);
    ASSERT_TRUE(result.ok) << result.error;
    const std::vector<FolderLockResult> eachReport{FolderLockResult::Busy, FolderLockResult::Busy,
                                                   FolderLockResult::Taken};
    std::vector<FolderLockResult> twice = eachReport;
    twice.insert(twice.end(), eachReport.begin(), eachReport.end());
    EXPECT_EQ(midway, twice);
    EXPECT_EQ(HeldFolderLock(out).take(), FolderLockResult::Taken);
    EXPECT_EQ(HeldFolderLock(dir / "tree").take(), FolderLockResult::Taken);
}

TEST(PackSaver, RefusedWhereAnotherInstallOrSaveHoldsItsFolderOrOneInsideOrAbove) {
    // Another install or save holds its folder exclusively and those above it shared.
    TempDir dir;
    varnu::test::writeTree(dir / "tree/out", {{"a", bytesOf("a")}, {"sub/b", bytesOf("b")}});
    dir.mkdir("tree/beside");
    dir.mkdir("packs");
    const std::string out = dir / "tree/out", tree = fs::canonical(dir / "tree").string();
    struct Case {
        const char* held;  // below the test's folder
        std::string error;  // "" when the save goes ahead
    };
    const Case cases[] = {
        {"tree/out", "An install into " + out + " is running."},
        {"tree/out/sub", "An install or a save is running in a folder inside " + out +
                             ", or a save of a folder holding it is running, so nothing was saved: save again once "
                             "it has ended."},
        {"tree", "An install into " + tree + ", or a save of it, is running, and " + out +
                     " lies inside it, so nothing was saved: save again once it has ended."},
        {"tree/beside", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        const varnu::UniqueFd held(::open((dir / c.held).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        FolderTreeLocks other;
        ASSERT_EQ(other.lock(held.get(), dir / c.held), FolderLockResult::Taken);
        const Saved saved = save(out, dir / "packs/p.zip");
        EXPECT_EQ(saved.result.ok, c.error.empty());
        EXPECT_EQ(saved.result.error, c.error);
        EXPECT_EQ(folderListing(dir / "packs").empty(), !c.error.empty());
        fs::remove(dir / "packs/p.zip");
    }
}

TEST(PackSaver, ASaveInOrAroundAnInstallThatRunsWritesNothing) {
    TempDir dir;
    varnu::test::writeTree(dir / "source", {{"world/a.blp", bytesOf("new a")}, {"b.txt", bytesOf("new b")}});
    ASSERT_TRUE(save(dir / "source", dir / "p.zip").result.ok);
    const std::string home = dir / "home", target = dir / "home/target";
    varnu::test::writeTree(target, {{"world/a.blp", bytesOf("old a")}, {"kept.txt", bytesOf("kept")}});
    dir.mkdir("packs");

    // The target, a folder inside it and the folder holding it, at every step the install takes
    // under its locks: all but the one where it takes them.
    const std::vector<std::pair<std::string, std::string>> saves{
        {target, "An install into " + target + " is running."},
        {target + "/world", "An install into " + fs::canonical(target).string() +
                                ", or a save of it, is running, and " + target +
                                "/world lies inside it, so nothing was saved: save again once it has ended."},
        {home, "An install or a save is running in a folder inside " + home +
                   ", or a save of a folder holding it is running, so nothing was saved: save again once it has "
                   "ended."},
    };
    std::vector<std::vector<std::string>> errors(saves.size());
    const PackResult installed = installWatched(dir / "p.zip", target, [&](uint64_t, InstallStepKind kind) {
        if (kind == InstallStepKind::TakeLock) return 0;
        for (size_t i = 0; i < saves.size(); ++i) {
            errors[i].push_back(save(saves[i].first, dir / "packs/during.zip").result.error);
        }
        return 0;
    });
    EXPECT_TRUE(installed.ok) << installed.error;
    for (size_t i = 0; i < saves.size(); ++i) {
        SCOPED_TRACE(saves[i].first);
        ASSERT_FALSE(errors[i].empty());
        for (const std::string& error : errors[i]) EXPECT_EQ(error, saves[i].second);
    }
    EXPECT_TRUE(folderListing(dir / "packs").empty());
}

TEST(PackSaver, ASaveInOrAroundAnInstallCutOffIsRefusedUntilItIsSettled) {
    TempDir dir;
    ZipBuilder zip;
    zip.deflated("Data/world/a.blp", bytesOf("new a"));
    zip.deflated("Data/world/c.blp", bytesOf("new c"));
    zip.deflated("Data/b.txt", bytesOf("new b"));
    const std::string pack = dir.write("p.zip", zip.bytes());
    const std::string home = dir / "home", target = dir / "home/target";
    varnu::test::writeTree(target, {{"world/a.blp", bytesOf("old a")}, {"kept.txt", bytesOf("kept")}});
    dir.mkdir("packs");

    // Cut off with world/a.blp in place and world/c.blp not yet: the target holds old and new.
    ASSERT_TRUE(varnu::test::installKilledInChild(pack, target, [&, links = 0](uint64_t, InstallStepKind kind) mutable {
        if (isMoveLink(target, kind) && ++links == 2) ::raise(SIGKILL);
        return 0;
    }));
    ASSERT_EQ(varnu::readFileBytes(target + "/world/a.blp"), bytesOf("new a"));
    ASSERT_FALSE(fs::exists(target + "/world/c.blp"));
    for (const std::string& source : {target, target + "/world", home}) {
        SCOPED_TRACE(source);
        EXPECT_EQ(save(source, dir / "packs/p.zip").result.error, cutOffMessage(target));
        EXPECT_TRUE(folderListing(dir / "packs").empty());
    }

    std::atomic<bool> stop{false};
    ASSERT_TRUE(installPack(pack, target, {}, stop).ok);
    const Saved saved = save(target + "/world", dir / "packs/p.zip");
    EXPECT_TRUE(saved.result.ok) << saved.result.error;
}

TEST(PackSaver, AFolderWhoseInstallEndedButKeptWhatItStagedIsRefusedSayingSo) {
    // An install that ended, finished or undone, but could not clear away what it kept (its disk
    // turned read-only during its clean-up): it was not cut off, and installing again clears it.
    for (const InstallPhase ended : {InstallPhase::Finished, InstallPhase::Undone}) {
        SCOPED_TRACE(static_cast<int>(ended));
        varnu::test::InstallWorld w;
        TempDir packs;
        // Undone: a move fails. Then every step of the clean-up fails, as on a disk turned read-only.
        const auto watcher = [&, failed = false](uint64_t, InstallStepKind kind) mutable {
            if (ended == InstallPhase::Undone && !failed && isMoveLink(w.target(), kind)) {
                failed = true;
                return EIO;
            }
            const bool clearing = kind == InstallStepKind::Unlink || kind == InstallStepKind::RemoveFolder;
            return clearing && varnu::test::recordedPhase(w.target()) == ended ? EROFS : 0;
        };
        const PackResult installed = installWatched(w.pack(), w.target(), watcher);
        ASSERT_EQ(varnu::test::recordedPhase(w.target()), ended) << installed.error;
        const std::string staging = w.path(".varnu-install");
        for (const std::string& source : {w.target(), w.path("new")}) {
            SCOPED_TRACE(source);
            EXPECT_EQ(save(source, packs / "p.zip").result.error, endedMessage(w.target(), staging));
        }
        EXPECT_FALSE(fs::exists(packs / "p.zip"));
    }
    EXPECT_EQ(endedMessage("/x", "/x/.varnu-install"),
              "An earlier install into /x ended, but could not clear away what it kept in /x/.varnu-install, so "
              "nothing was saved: install a pack into /x again to clear it away, then save.");
}

TEST(PackSaver, AFolderATargetsLinkLeadsToIsRefusedWhileItsInstallRunsOrIsCutOff) {
    // The target's link leads onto a second file system, where the install stages in the folder the
    // link leads to, above every file it puts there.
    varnu::test::InstallWorld w(varnu::test::WorldKind::Linked);
    if (!w.ready()) GTEST_SKIP() << w.whyNot();
    TempDir packs;
    const std::string second = fs::canonical(w.secondFileSystem()).string();
    const std::string throughLink = w.path("link/b");

    std::vector<std::string> during;
    const PackResult installed = varnu::test::installWatched(w.pack(), w.target(), [&](uint64_t, InstallStepKind) {
        if (during.empty() && fs::exists(w.path(".varnu-install/record"))) {
            for (const std::string& source : {throughLink, w.secondFileSystem()}) {
                during.push_back(save(source, packs / "p.zip").result.error);
            }
        }
        return 0;
    });
    ASSERT_TRUE(installed.ok) << installed.error;
    EXPECT_EQ(during, (std::vector<std::string>{
                          "An install into " + second + ", or a save of it, is running, and " + throughLink +
                              " lies inside it, so nothing was saved: save again once it has ended.",
                          "An install into " + w.secondFileSystem() + " is running."}));

    // Cut off in its moves: the path through the link passes the target; the folder itself only
    // holds the staging area.
    varnu::test::InstallWorld cut(varnu::test::WorldKind::Linked);
    ASSERT_TRUE(cut.ready());
    const auto killInMoves = [&, links = 0](uint64_t, InstallStepKind kind) mutable {
        if (isMoveLink(cut.target(), kind) && ++links == 2) ::raise(SIGKILL);
        return 0;
    };
    ASSERT_TRUE(varnu::test::installKilledInChild(cut.pack(), cut.target(), killInMoves));
    const std::string host = cut.secondFileSystem();
    std::string area;
    for (const auto& entry : fs::directory_iterator(host)) {
        if (isInstallStagingName(entry.path().filename().string())) area = entry.path().string();
    }
    ASSERT_FALSE(area.empty());
    EXPECT_EQ(save(cut.path("link/b"), packs / "p.zip").result.error, cutOffMessage(cut.target()));
    // The folder holding the staging area, and any folder inside it: a file the install put
    // there, and a folder it made there. The area names the install's target.
    const std::string target = fs::canonical(cut.target()).string();
    for (const std::string& folder : {host, host + "/b", host + "/c"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(save(folder, packs / "p.zip").result.error, reachedFromMessage(host, area, target));
    }
    EXPECT_FALSE(fs::exists(packs / "p.zip"));
}

TEST(PackSaver, LinksSaveTheirTargetsInsideAndNothingOutside) {
    TempDir dir;
    varnu::test::writeTree(dir / "out", {{"real/file.txt", bytesOf("inside")}, {"real/other.txt", bytesOf("other")}});
    const std::string secret = dir.write("private/secret.txt", "private");
    // Links to a file the pack holds already, walked before and after it whatever order the
    // file system lists them in: each would make a second member of the file's name.
    fs::create_symlink(dir / "out/real/file.txt", dir / "out/link-to-file");
    fs::create_symlink(dir / "out/real/file.txt", dir / "out/real/zz-link-to-file");
    fs::create_symlink(dir / "out/real", dir / "out/link-to-folder");
    fs::create_symlink(dir / "out/missing", dir / "out/broken");
    // Named as walked: the file or folder it leads to is not the folder's to name. A folder
    // inside is not entered, and its files are saved under their own places.
    fs::create_symlink(secret, dir / "out/leads-out");
    fs::create_symlink(dir / "out/leads-out", dir / "out/real/leads-out-too");
    fs::create_symlink(dir / "private", dir / "out/folder-out");

    varnu::test::StreamCapture err(std::cerr);
    const Saved saved = save(dir / "out", dir / "p.zip");
    ASSERT_TRUE(saved.result.ok) << saved.result.error;
    EXPECT_EQ(saved.result.leftOut, 5u);
    std::vector<std::string> lines = err.lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "  left out of the pack: \"folder-out\" (a link that leads out of the folder)",
                         "  left out of the pack: \"leads-out\" (a link that leads out of the folder)",
                         "  left out of the pack: \"link-to-file\" (a link to a file the pack holds already)",
                         "  left out of the pack: \"real/leads-out-too\" (a link that leads out of the folder)",
                         "  left out of the pack: \"real/zz-link-to-file\" (a link to a file the pack holds already)"}));
    const auto members = zipMembers(dir / "p.zip");
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].second, bytesOf(packDescription("wotlk", 2)));
    FileTree packed;
    for (size_t i = 1; i < members.size(); ++i) packed[members[i].first] = members[i].second;
    EXPECT_EQ(packed, (FileTree{{"Data/real/file.txt", bytesOf("inside")}, {"Data/real/other.txt", bytesOf("other")}}));

    // Such a pack installs whole.
    std::atomic<bool> stop{false};
    const PackResult installed = installPack(dir / "p.zip", dir / "target", {}, stop);
    EXPECT_TRUE(installed.ok) << installed.error;
}

TEST(PackSaver, PacksTheFolderItLockedWhenALinkOnItsPathIsRepointed) {
    // Between the lock and the walk, the link the source is given through comes to lead to
    // another folder, which the save does not hold: it packs the one it locked, and names the
    // source as it was given.
    struct Case {
        const char* name;
        FileTree locked;
        std::string error;  // "" when it packs the locked folder's files
    };
    const FileTree other = {{"file.txt", bytesOf("other")}};
    const Case cases[] = {
        {"its files", {{"file.txt", bytesOf("locked")}, {"world/a.blp", bytesOf("a")}}, ""},
        {"a cut-off install in it", {{"file.txt", bytesOf("locked")}, {"world/.varnu-install/record", cutOffRecord()}},
         "world"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        varnu::test::writeTree(dir / "locked", c.locked);
        varnu::test::writeTree(dir / "other", other);
        const std::string via = dir / "via";
        fs::create_symlink(dir / "locked", via);
        SaveSeams seams;
        seams.locked = [&] {
            fs::remove(via);
            fs::create_symlink(dir / "other", via);
        };
        std::atomic<bool> stop{false};
        const PackResult result = savePack(via, dir / "p.zip", "wotlk", {}, stop, {}, 1, seams);
        if (!c.error.empty()) {
            EXPECT_EQ(result.error, cutOffMessage(via + "/" + c.error));
            continue;
        }
        ASSERT_TRUE(result.ok) << result.error;
        FileTree packed;
        for (auto& [name, data] : zipMembers(dir / "p.zip")) {
            if (name != "pack.json") packed[name.substr(5)] = std::move(data);
        }
        EXPECT_EQ(packed, c.locked);
    }
}

TEST(PackSaver, UnreadableFileOrFolderFailsTheSave) {
    TempDir dir;
    varnu::test::writeTree(dir / "a", {{"ok.txt", bytesOf("ok")}, {"locked.txt", bytesOf("no")}});
    varnu::test::writeTree(dir / "b", {{"ok.txt", bytesOf("ok")}, {"locked/x.txt", bytesOf("no")}});
    varnu::test::writeTree(dir / "c", {{"x.txt", bytesOf("no")}});
    varnu::test::writeTree(dir / "d", {{"ok.txt", bytesOf("ok")}, {".varnu-install/0/0.new", bytesOf("no")}});
    dir.mkdir("packs");
    dir.openToEveryone();
    fs::permissions(dir / "a/locked.txt", fs::perms::none);
    fs::permissions(dir / "b/locked", fs::perms::none);
    fs::permissions(dir / "c", fs::perms::none);
    // Whether it holds a cut-off install cannot be told.
    fs::permissions(dir / "d/.varnu-install", fs::perms::none);

    struct Case {
        const char* source;
        std::string error;
    };
    const std::string denied = ": " + std::string(std::strerror(EACCES));
    const Case cases[] = {{"a", "could not read " + (dir / "a/locked.txt") + denied},
                          {"b", "could not read " + (dir / "b/locked") + denied},
                          {"c", "could not read " + (dir / "c") + denied},
                          {"d", "could not read " + (dir / "d/.varnu-install")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string pack = dir / "packs/p.zip";
        const int code = varnu::test::runAsOtherUser([&] {
            const Saved saved = save(dir / c.source, pack);
            if (saved.result.ok) return 1;
            if (saved.result.error != c.error) return 2;
            return fs::exists(pack) ? 3 : 0;
        });
        EXPECT_EQ(code, 0);
    }
}

TEST(PackSaverAsAUser, ASaveAndAnInstallBelowAFolderTheInstallerCannotReadNeverMeetHalfWay) {
    // A user installs into ro/x/target, where ro is another user's (here root's) of mode 0711:
    // the install passes ro by without locking it, as it may not read it. A save of ro by its
    // owner meets the install all the same, whichever begins first: one of them is refused, and
    // no pack holds a target half old, half new.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play two users";
    TempDir dir;
    FileTree old, fresh;
    ZipBuilder zip;
    for (int i = 10; i < 22; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        old[name] = bytesOf("old " + std::to_string(i));
        fresh[name] = bytesOf("new " + std::to_string(i));  // as long: only reading tells them apart
        zip.deflated("Data/" + name, fresh[name]);
    }
    const std::string pack = dir.write("p.zip", zip.bytes());
    dir.mkdir("packs");
    dir.openToEveryone();
    const std::string ro = dir.mkdir("ro"), target = ro + "/x/target";
    varnu::test::writeTree(target, old);
    ASSERT_TRUE(handOverBelowAFolderTheUserCannotRead(ro));

    // The save first, the install while it reads the files: the walk has let go of the target, so
    // the install goes ahead, and the save, which finds a file it reads or the folder it lies in
    // changed, is refused.
    int installCode = -1;
    std::atomic<bool> stop{false};
    // Forked before the save starts its reading thread, which a fork in the middle of the save
    // would leave the install's child waiting on.
    varnu::test::OtherUserChild lateInstaller([&] {
        std::atomic<bool> never{false};
        const PackResult installed = installPack(pack, target, {}, never);
        if (!installed.ok) std::cerr << installed.error << "\n";
        return installed.ok ? 0 : 1;
    });
    const PackResult saved = savePack(
        ro, dir / "packs/first.zip", "ro",
        [&](uint64_t done, uint64_t) {
            if (done == 1) installCode = lateInstaller.run();
        },
        stop, {}, 1);
    EXPECT_TRUE(endsWith(saved.error, " changed while it was being saved")) << saved.error;
    EXPECT_EQ(installCode, 0);
    EXPECT_FALSE(fs::exists(dir / "packs/first.zip"));
    EXPECT_EQ(varnu::test::treeSnapshot(target), fresh);

    // The install first, paused in its moves: the save is refused.
    int toSaver[2], toInstaller[2];
    ASSERT_EQ(::pipe2(toSaver, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(toInstaller, O_CLOEXEC), 0);
    std::thread installer([&] {
        installCode = varnu::test::runAsOtherUser([&] {
            bool paused = false;
            char said = 'm';
            const PackResult installed = installWatched(pack, target, [&](uint64_t, InstallStepKind kind) {
                if (paused || !isMoveLink(target, kind)) return 0;
                paused = ::write(toSaver[1], &said, 1) == 1 && ::read(toInstaller[0], &said, 1) == 1;
                return 0;
            });
            said = 'e';
            if (!paused && ::write(toSaver[1], &said, 1) != 1) return 3;
            return installed.ok ? 0 : 1;
        });
    });
    char said = 0;
    pollfd waiting{toSaver[0], POLLIN, 0};
    if (::poll(&waiting, 1, 60000) == 1 && ::read(toSaver[0], &said, 1) != 1) said = 0;
    const PackResult during = said == 'm' ? save(ro, dir / "packs/during.zip").result : PackResult{};
    const char go = 'g';
    EXPECT_EQ(::write(toInstaller[1], &go, 1), 1);
    installer.join();
    for (const int fd : {toSaver[0], toSaver[1], toInstaller[0], toInstaller[1]}) ::close(fd);
    ASSERT_EQ(said, 'm') << "the install never reached its moves";
    EXPECT_EQ(during.error, "An install into " + target + ", or a save of it, is running, and it lies inside " + ro +
                                ", so nothing was saved: save again once it has ended.");
    EXPECT_FALSE(fs::exists(dir / "packs/during.zip"));
    EXPECT_EQ(installCode, 0);
    EXPECT_EQ(varnu::test::treeSnapshot(target), fresh);
}

TEST(PackSaverAsAUser, AnInstallThatStartsOnceTheWalkHasPassedItsTargetFailsTheSave) {
    // Below a folder the installer cannot read, as above, nothing but the save's look at the
    // folders it walked stops an install that starts once the walk has let go of its target. The
    // install adds files alone, one through a link into the other folder: every file the save
    // reads is the one the walk found, and only the folders tell that the pack would hold half
    // of the install.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play two users";
    ZipBuilder zip;
    zip.deflated("Data/added.txt", bytesOf("added"));
    zip.deflated("Data/link/new.txt", bytesOf("new"));
    struct Case {
        const char* name;
        bool walked;  // it starts once the walk has ended, else once the walk has read its target
    };
    const Case cases[] = {{"through a link into a folder the walk has not read yet", false},
                          {"once the walk has ended, before any file is read", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string pack = dir.write("p.zip", zip.bytes());
        dir.mkdir("packs");
        dir.openToEveryone();
        const std::string ro = dir.mkdir("ro");
        varnu::test::writeTree(ro + "/x", {{"a/a.txt", bytesOf("a")}, {"b/b.txt", bytesOf("b")}});
        // Whichever of a and b the walk reads first, the install goes there and writes into the other.
        fs::create_symlink("../b", ro + "/x/a/link");
        fs::create_symlink("../a", ro + "/x/b/link");
        ASSERT_TRUE(handOverBelowAFolderTheUserCannotRead(ro));

        std::string firstRead, target;
        int installCode = -1;
        SaveSeams seams;
        seams.folderRead = [&](const std::string& relative) {
            if (firstRead.empty() && (relative == "x/a" || relative == "x/b")) firstRead = relative;
            if (!target.empty() || firstRead.empty() || relative != (c.walked ? "" : firstRead)) return;
            target = ro + "/" + firstRead;
            installCode = varnu::test::runAsOtherUser([&] {
                std::atomic<bool> never{false};
                const PackResult installed = installPack(pack, target, {}, never);
                if (!installed.ok) std::cerr << installed.error << "\n";
                return installed.ok ? 0 : 1;
            });
        };
        std::atomic<bool> stop{false};
        const PackResult saved = savePack(ro, dir / "packs/p.zip", "ro", {}, stop, {}, 1, seams);
        ASSERT_FALSE(target.empty());
        EXPECT_EQ(installCode, 0);
        EXPECT_EQ(saved.error, target + " changed while it was being saved");
        EXPECT_FALSE(fs::exists(dir / "packs/p.zip"));
    }
}

TEST(PackSaver, SavesMoreFoldersThanItMayHoldOpenAndSaysWhatToDoWhenItCannotOpenOne) {
    // A folder of its own for each of 1,500 files, under a limit of 1,024 open files that the
    // save cannot raise: it holds open only the folders on its way down, and the files its
    // readers read.
    TempDir dir;
    FileTree many;
    for (int i = 0; i < 1500; ++i) many["d" + std::to_string(i) + "/f.txt"] = bytesOf(std::to_string(i));
    varnu::test::writeTree(dir / "many", many);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t low = std::min<rlim_t>(1024, limit.rlim_max);
    const int code = varnu::test::runInChild([&] {
        const rlimit lowered{low, low};
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return 4;
        const Saved saved = save(dir / "many", dir / "many.zip");
        if (!saved.result.ok) std::cerr << saved.result.error << "\n";
        return saved.result.ok ? 0 : 1;
    });
    ASSERT_EQ(code, 0);
    FileTree packed;
    for (auto& [name, data] : zipMembers(dir / "many.zip")) {
        if (name != "pack.json") packed[name.substr(5)] = std::move(data);
    }
    EXPECT_EQ(packed, many);

    // A tree deeper than the files the process may still open: the folder it could not open is
    // named, with the system's reason and what to do about it.
    std::string deep = "out";
    for (int i = 0; i < 40; ++i) deep += "/d";
    dir.write(deep + "/f.txt", "deep");
    const std::string tooMany = ": " + std::string(std::strerror(EMFILE)) +
                                ". Let this program hold more files open at once (raise the limit of open files, "
                                "\"ulimit -n\" in the shell that starts it), then save again.";
    const int deepCode = varnu::test::runInChild([&] {
        int highest = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
        }
        // Every number below the limit taken but the last few.
        int taken = -1;
        while (taken < highest) {
            taken = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (taken < 0) return 5;
        }
        const rlimit lowered{rlim_t(taken) + 16, rlim_t(taken) + 16};
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return 4;
        const std::string error = save(dir / "out", dir / "out.zip").result.error;
        std::cerr << error << "\n";
        return error.rfind("could not read " + (dir / "out/d/d"), 0) == 0 && endsWith(error, tooMany) ? 0 : 1;
    });
    EXPECT_EQ(deepCode, 0);
    EXPECT_FALSE(fs::exists(dir / "out.zip"));
}

TEST(PackSaver, RaisesItsSoftLimitOfOpenFilesToTheHardOne) {
    // A chain of folders as deep as the soft limit: the walk holds each folder on its way down,
    // so it saves only once the save has raised its limit, as the extractor does.
    constexpr rlim_t kSoft = 128;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2 * kSoft) GTEST_SKIP() << "the hard limit is too low";
    TempDir dir;
    std::string deep = "chain";
    for (rlim_t i = 0; i < kSoft; ++i) deep += "/d";
    dir.write(deep + "/f.txt", "deep");
    const int code = varnu::test::runInChild([&] {
        const rlimit lowered{kSoft, limit.rlim_max};
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return 4;
        const Saved saved = save(dir / "chain", dir / "chain.zip");
        if (!saved.result.ok) std::cerr << saved.result.error << "\n";
        return saved.result.ok ? 0 : 1;
    });
    ASSERT_EQ(code, 0);
    const auto members = zipMembers(dir / "chain.zip");
    ASSERT_EQ(members.size(), 2u);  // the description and the file
    EXPECT_EQ(members[1].first, "Data" + deep.substr(5) + "/f.txt");
    EXPECT_EQ(members[1].second, bytesOf("deep"));
}

TEST(PackSaver, APackWrittenInsideTheSourceIsNotTakenForAChange) {
    // The folder the pack is written in changes as it is written, and so does the folder the save
    // makes it in: neither is a change to what the pack holds. An earlier pack there is a file
    // of the folder like any other.
    const std::string earlier = "p.zip";
    for (const std::string& pack : {std::string("p.zip"), std::string("made/deeper/p.zip")}) {
        SCOPED_TRACE(pack);
        TempDir dir;
        varnu::test::writeTree(dir / "out", {{"a.txt", bytesOf("a")}, {"p.zip", bytesOf("an earlier pack")}});
        const Saved saved = save(dir / "out", dir / ("out/" + pack));
        ASSERT_TRUE(saved.result.ok) << saved.result.error;
        FileTree packed;
        for (auto& [name, data] : zipMembers(dir / ("out/" + pack))) packed[name] = std::move(data);
        EXPECT_EQ(packed, (FileTree{{"pack.json", bytesOf(packDescription("wotlk", 2))},
                                    {"Data/a.txt", bytesOf("a")},
                                    {"Data/p.zip", bytesOf("an earlier pack")}}));
    }
}

TEST(PackSaver, SameBytesWhateverTheThreadCount) {
    TempDir dir;
    FileTree tree;
    for (int i = 0; i < 40; ++i) tree["small/f" + std::to_string(i)] = varnu::test::patternBytes(100 + 97 * i, uint8_t(i));
    tree["large/a.blp"] = varnu::test::patternBytes(2 * kDeflatePieceBytes + 777, 9);
    tree["large/b.blp"] = varnu::test::patternBytes(kDeflatePieceBytes, 8);
    tree["empty"] = {};
    varnu::test::writeTree(dir / "out", tree);

    std::vector<uint8_t> first;
    for (unsigned threads : {1u, 2u, 7u}) {
        SCOPED_TRACE(threads);
        std::atomic<bool> stop{false};
        const std::string pack = dir / ("p" + std::to_string(threads) + ".zip");
        const PackResult result = savePack(dir / "out", pack, "wotlk", {}, stop, {}, threads);
        ASSERT_TRUE(result.ok) << result.error;
        const std::vector<uint8_t> bytes = varnu::readFileBytes(pack);
        if (first.empty()) first = bytes;
        EXPECT_TRUE(bytes == first) << "the pack differs from the one saved with one thread";
    }
    FileTree packed;
    for (auto& [name, data] : zipMembers(dir / "p1.zip")) {
        if (name != "pack.json") packed[name.substr(5)] = std::move(data);
    }
    EXPECT_EQ(packed, tree);
}

TEST(PackSaver, LeavesOutAndNamesUnfinishedFilesAndNamesNoInstallTakes) {
    TempDir dir;
    varnu::test::writeTree(dir / "out", {{"world/a.blp", bytesOf("a")},
                                         {"world/a.blp.tmp-123-0", bytesOf("half")},
                                         {"world/b.blp.PART", bytesOf("half")},
                                         {"world/keep.tmp-12", bytesOf("k")},
                                         {"x/a:b.txt", bytesOf("colon")},
                                         {"back\\slash.txt", bytesOf("backslash")},
                                         {"pack.json", bytesOf("{\"name\": \"mine\"}")},
                                         {"b\xC3\xA4r.txt", bytesOf("umlaut")}});
    varnu::test::StreamCapture err(std::cerr);
    const Saved saved = save(dir / "out", dir / "p.zip");
    ASSERT_TRUE(saved.result.ok) << saved.result.error;
    EXPECT_EQ(saved.result.leftOut, 4u);
    EXPECT_EQ(saved.result.files, 5u);
    std::vector<std::string> lines = err.lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "  left out of the pack: \"back\\\\slash.txt\" (a pack cannot carry that name)",
                         "  left out of the pack: \"world/a.blp.tmp-123-0\" (an unfinished file a stopped or killed "
                         "run left)",
                         "  left out of the pack: \"world/b.blp.PART\" (an unfinished file a stopped or killed run "
                         "left)",
                         "  left out of the pack: \"x/a:b.txt\" (a pack cannot carry that name)"}));

    const auto members = zipMembers(dir / "p.zip");
    ASSERT_EQ(members.size(), 5u);
    EXPECT_EQ(members[0].first, "pack.json");
    EXPECT_EQ(members[0].second, bytesOf(packDescription("wotlk", 4)));
    FileTree packed;
    for (size_t i = 1; i < members.size(); ++i) packed[members[i].first] = members[i].second;
    // A pack.json of the tree is an asset like any other, under Data/.
    EXPECT_EQ(packed, (FileTree{{"Data/world/a.blp", bytesOf("a")},
                                {"Data/world/keep.tmp-12", bytesOf("k")},
                                {"Data/pack.json", bytesOf("{\"name\": \"mine\"}")},
                                {"Data/b\xC3\xA4r.txt", bytesOf("umlaut")}}));
}

TEST(PackSaver, RefusesAFolderInOrAroundAnInstallNotSettled) {
    // What an install keeps while it works: its target's staging folder with the record, and on
    // other file systems a staging area with its files. Found in the saved folder, inside it, or
    // above it: as the path given names the folders above, or only up the real chain.
    struct Case {
        const char* name;
        std::string source;   // below the test's folder
        std::string staging;  // the staging folder, below the test's folder
        std::string holder;   // the folder the message names, below the test's folder
        bool realHolder;      // ... named by its real path
    };
    const Case cases[] = {
        {"top", "out", "out/.varnu-install", "out", false},
        {"top, given with a slash", "out/", "out/.varnu-install", "out/", false},
        {"nested", "out", "out/world/.varnu-install", "out/world", false},
        {"an area at the top", "out", "out/.varnu-install-2049-77", "out", false},
        {"an area, deeper", "out", "out/world/maps/.varnu-install-2049-77", "out/world/maps", false},
        {"above", "out/world/maps", "out/.varnu-install", "out", false},
        {"an area above", "out/world/maps", "out/world/.varnu-install-2049-77", "out/world", false},
        {"above a path through a link", "via/world", "out/.varnu-install", "via", false},
        {"above the real folder only", "link-to-world/maps", "out/.varnu-install", "out", true},
        // On a disk that tells case apart, as this one, a name in another case is no install's,
        // and no pack can carry it.
        {"nested, in another case", "out", "out/world/.VARNU-Install", "out/world", false},
        {"above, in another case", "out/world/maps", "out/.Varnu-Install", "out", false},
        {"an area above, in another case", "out/world/maps", "out/world/.VARNU-INSTALL-2049-77", "out/world", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const bool area = stagingNameKind(fs::path(c.staging).filename().string()) == StagingName::Area;
        varnu::test::writeTree(dir.path(), {{"out/a.txt", bytesOf("a")},
                                            {"out/world/b.blp", bytesOf("b")},
                                            {"out/world/maps/c.blp", bytesOf("c")},
                                            {c.staging + (area ? "/0/0.new" : "/record"), cutOffRecord()}});
        fs::create_symlink("out", dir / "via");
        fs::create_symlink("out/world", dir / "link-to-world");
        // Met by the walk before the staging folder or after it: a refused save names none.
        for (int i = 0; i < 16; ++i) fs::create_symlink("..", dir / ("out/up" + std::to_string(i)));
        dir.mkdir("packs");
        varnu::test::StreamCapture err(std::cerr);
        const Saved saved = save(dir / c.source, dir / "packs/p.zip");
        EXPECT_FALSE(saved.result.ok);
        const std::string holder = c.realHolder ? fs::canonical(dir / c.holder).string() : dir / c.holder;
        const std::string name = fs::path(c.staging).filename().string();
        const std::string staging = holder + "/" + name;
        const bool anInstalls = name == kInstallStagingFolder || name.rfind(kInstallAreaFolderPrefix, 0) == 0;
        EXPECT_EQ(saved.result.error, !anInstalls ? notAnInstallsMessage(staging)
                                      : area      ? reachedMessage(holder, staging)
                                                  : cutOffMessage(holder));
        EXPECT_TRUE(folderListing(dir / "packs").empty());
        EXPECT_EQ(err.text(), "");
    }
    EXPECT_EQ(cutOffMessage("/x"), "An earlier install into /x was cut off and is not settled yet, so nothing was "
                                   "saved: install a pack into /x again to settle it, then save.");
}

TEST(PackSaver, AnAreaWhoseTargetHoldsNoRecordOfItNamesTheWayOutByHandOnlyWhereThatIsItsFolder) {
    // An area holding a file its install moved aside, whose target file names folder t, where no
    // record names the area. Where t is the folder the install ran in (proved by its identity, or
    // by the path alone an earlier build wrote), no install will settle the area: the way out is by
    // hand. Where another folder stands there, or none, the install's folder may have been moved,
    // or its disk be away: an install into it where it now is settles the area.
    enum class Named { PathAlone, ItsIdentity, AnotherFoldersIdentity };
    struct Case {
        const char* name;
        const char* target;  // what the target file names, below the test's folder
        Named named;
        bool anotherInstallsRecord;  // t holds a record of an install that names no area
        bool byHand;
    };
    const Case cases[] = {
        {"a path alone", "t", Named::PathAlone, false, true},
        {"a path alone, t holding another install's record", "t", Named::PathAlone, true, true},
        {"its identity", "t", Named::ItsIdentity, false, true},
        {"another folder's identity", "t", Named::AnotherFoldersIdentity, false, false},
        {"a path alone where no folder stands", "gone", Named::PathAlone, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir.mkdir("t"), other = dir.mkdir("u"), named = dir / c.target;
        const std::string area = dir / "out/.varnu-install-00112233aabbccdd";
        varnu::test::writeTree(dir / "out", {{"a.txt", bytesOf("a")},
                                             {".varnu-install-00112233aabbccdd/0/0.old", bytesOf("user's")}});
        if (c.anotherInstallsRecord) dir.write("t/.varnu-install/record", cutOffRecord());
        FileIdentity identity;
        if (c.named != Named::PathAlone) {
            const varnu::UniqueFd folder(::open((c.named == Named::ItsIdentity ? target : other).c_str(),
                                                O_PATH | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(readIdentity(folder.get(), "", identity));
            dir.write("out/.varnu-install-00112233aabbccdd/target", encodeAreaTarget(named, identity));
        } else {
            dir.write("out/.varnu-install-00112233aabbccdd/target", named);
        }

        const Saved saved = save(dir / "out", dir / "p.zip");
        EXPECT_EQ(saved.result.error, c.byHand ? orphanedAreaMessage(area, named, c.named == Named::ItsIdentity)
                                               : movedTargetMessage(dir / "out", area, named));
        // Only an identity proves the folder there the very one.
        EXPECT_EQ(saved.result.error.find("the very folder") != std::string::npos, c.named == Named::ItsIdentity);
        EXPECT_FALSE(fs::exists(dir / "p.zip"));
    }
}

TEST(PackSaver, PassesOverStagingFoldersOfNoUnsettledInstallUnnamed) {
    TempDir dir;
    varnu::test::writeTree(dir / "out", {{"a.txt", bytesOf("a")},
                                         {".varnu-install/0/0.new", bytesOf("staged")},
                                         {".varnu-install/record.new", bytesOf("half a record")},
                                         {"world/b.blp", bytesOf("b")},
                                         {"world/sub/.varnu-install", bytesOf("a file of that name")}});
    dir.mkdir("out/world/.varnu-install-2049-77");
    dir.mkdir(".varnu-install-2049-78");
    varnu::test::StreamCapture err(std::cerr);
    const Saved saved = save(dir / "out", dir / "p.zip");
    ASSERT_TRUE(saved.result.ok) << saved.result.error;
    EXPECT_EQ(saved.result.leftOut, 1u);
    EXPECT_EQ(err.lines(),
              (std::vector<std::string>{
                  "  left out of the pack: \"world/sub/.varnu-install\" (a pack cannot carry that name)"}));
    FileTree packed;
    for (auto& [name, data] : zipMembers(dir / "p.zip")) packed[name] = std::move(data);
    EXPECT_EQ(packed, (FileTree{{"pack.json", bytesOf(packDescription("wotlk", 2))},
                                {"Data/a.txt", bytesOf("a")},
                                {"Data/world/b.blp", bytesOf("b")}}));
}

TEST(PackSaver, LargeMemberIsStreamedInPiecesWithZip64Headers) {
    TempDir dir;
    // Mostly a hole, with data at both ends: cheap to make, many pieces to stream.
    const std::string big = dir / "out/big.bin";
    const uint64_t size = 24 * kDeflatePieceBytes + 4321;
    {
        varnu::test::writeTree(dir / "out", {{"big.bin", bytesOf("head")}, {"small.txt", bytesOf("small")}});
        std::ofstream grow(big, std::ios::binary | std::ios::in | std::ios::out);
        grow.seekp(static_cast<std::streamoff>(size - 4));
        grow.write("tail", 4);
    }
    ASSERT_EQ(fs::file_size(big), size);
    std::atomic<bool> stop{false};
    Reports reports;
    // A limit lowered so that the member's sizes take the ZIP64 form.
    const PackResult result = savePack(
        dir / "out", dir / "p.zip", "big", [&](uint64_t done, uint64_t total) { reports.emplace_back(done, total); },
        stop, ZipLimits{8 * kDeflatePieceBytes, 0xFFFF}, 3);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(reports.back(), (std::pair<uint64_t, uint64_t>{2, 2}));

    std::ifstream in(dir / "p.zip", std::ios::binary);
    std::vector<ZipEntry> entries;
    std::string error;
    ASSERT_TRUE(readZipDirectory(in, entries, error)) << error;
    ASSERT_EQ(entries.size(), 3u);
    for (const ZipEntry& entry : entries) {
        if (entry.name != "Data/big.bin") continue;
        EXPECT_EQ(entry.size, size);
        std::vector<uint8_t> data;
        ASSERT_TRUE(readZipEntry(in, entry, data, error)) << error;
        ASSERT_EQ(data.size(), size);
        EXPECT_EQ(std::string(data.begin(), data.begin() + 4), "head");
        EXPECT_EQ(std::string(data.end() - 4, data.end()), "tail");
        EXPECT_EQ(varnu::test::crc32ForTest(data), entry.crc32);
    }
}

TEST(PackSaver, ASaveKilledPartWayLeavesNothingOnceRunAgain) {
    TempDir dir;
    FileTree tree;
    for (int i = 0; i < 500; ++i) tree["f" + std::to_string(i)] = varnu::test::patternBytes(2000, uint8_t(i));
    varnu::test::writeTree(dir / "out", tree);
    dir.mkdir("packs");
    const std::string pack = dir / "packs/p.zip";

    // The child ends by SIGKILL at its first progress report, in the middle of writing.
    const int code = varnu::test::runInChild([&] {
        std::atomic<bool> stop{false};
        savePack(dir / "out", pack, "wotlk", [](uint64_t, uint64_t) { ::raise(SIGKILL); }, stop);
        return 0;
    });
    ASSERT_EQ(code, -SIGKILL);
    std::vector<std::string> left = folderListing(dir / "packs");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(varnu::isUnfinishedFileName(left[0])) << left[0];

    const Saved saved = save(dir / "out", pack);
    ASSERT_TRUE(saved.result.ok) << saved.result.error;
    EXPECT_EQ(folderListing(dir / "packs"), (std::vector<std::string>{"p.zip"}));
    FileTree packed;
    for (auto& [name, data] : zipMembers(pack)) {
        if (name != "pack.json") packed[name.substr(5)] = std::move(data);
    }
    EXPECT_EQ(packed, tree);
}

TEST(PackSaver, AFileRewrittenWhileSavedFailsTheSaveOrPacksWhatItsCrcCovers) {
    TempDir dir;
    const size_t size = 6 * kDeflatePieceBytes + 999;
    // Every piece then refers back into the bytes before it.
    const std::vector<std::vector<uint8_t>> versions = {varnu::test::repeatedPatternBytes(size, 5000, 1),
                                                        varnu::test::repeatedPatternBytes(size, 5000, 2)};
    varnu::test::writeTree(dir / "out", {{"a.txt", bytesOf("before")}, {"world/big.blp", versions[0]}});
    dir.mkdir("packs");
    const std::string big = dir / "out/world/big.blp", pack = dir / "packs/p.zip";
    const std::string unzip = varnu::test::findProgram("unzip");

    std::atomic<bool> rewriting{true};
    std::thread rewriter([&] {
        for (size_t round = 0; rewriting.load(); ++round) varnu::test::overwriteInPlace(big, versions[round % 2]);
    });
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> stop{false};
        const PackResult result = savePack(dir / "out", pack, "wotlk", {}, stop, {}, 3);
        if (!result.ok) {
            EXPECT_EQ(result.error, big + " changed while it was being saved");
            EXPECT_TRUE(folderListing(dir / "packs").empty());
            continue;
        }
        // Our reader checks every member's CRC-32, and so does unzip -t.
        EXPECT_EQ(zipMembers(pack).size(), 3u);
        if (!unzip.empty()) {
            varnu::test::ProcessOptions options;
            options.args = {unzip, "-tq", pack};
            const varnu::test::ProcessResult test = varnu::test::runProcess(options);
            EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
        }
        fs::remove(pack);
    }
    rewriting = false;
    rewriter.join();
}
