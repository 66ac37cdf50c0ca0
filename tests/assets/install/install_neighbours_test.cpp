// What the disk and other installs do to an install: a write-back error the disk reports once
// fails it, two targets whose links lead into one folder keep their staging apart there, installs
// and saves whose folders meet (one inside another, or reached through a link) refuse each other
// but an install never refuses itself, an install refused at the lock leaves alone the target it
// made, a staging folder's name taken by something else stops it, and the free room it asks for
// covers its own files to the last inode.

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include "assets/pack_saver.h"
#include "tests/assets/install/install_world.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::installWatched;
using varnu::test::isMoveLink;
using varnu::test::patternBytes;
using varnu::test::SmallFileSystem;
using varnu::test::Snapshot;
using varnu::test::TempDir;
using varnu::test::treeSnapshot;
using varnu::test::undoneNotice;
using varnu::test::ZipBuilder;

namespace {

using Members = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

/// A folder for one test on a file system of its own where one can be mounted, so that its
/// installs' syncs wait for nobody else's writes; packs are written beside it.
class OwnFolder {
public:
    OwnFolder() : own_(dir_.mkdir("own"), "size=32m") {}

    std::string operator/(const std::string& relative) const { return dir_ / ("own/" + relative); }
    std::string write(const std::string& relative, const std::string& text) const {
        return dir_.write("own/" + relative, text);
    }
    std::string mkdir(const std::string& relative) const { return dir_.mkdir("own/" + relative); }
    std::string pack(const std::string& name, const Members& members) const {
        ZipBuilder zip;
        for (const auto& [path, bytes] : members) zip.deflated(path, bytes);
        return dir_.write(name, zip.bytes());
    }

private:
    TempDir dir_;
    SmallFileSystem own_;
};

/// Data/keep.txt, which replaces the user's keep.txt, and `more` small files in a folder it makes.
Members keepAndMore(int more) {
    Members members{{"Data/keep.txt", bytesOf("replaced")}};
    for (int i = 0; i < more; ++i) {
        const std::string name = "f" + std::to_string(i);
        members.push_back({"Data/many/" + name + ".txt", bytesOf(name)});
    }
    return members;
}

uint64_t freeInodes(const std::string& folder) {
    struct statvfs status {};
    return ::statvfs(folder.c_str(), &status) == 0 ? status.f_favail : 0;
}

uint64_t usedInodes(const std::string& folder) {
    struct statvfs status {};
    return ::statvfs(folder.c_str(), &status) == 0 ? status.f_files - status.f_ffree : 0;
}

}  // namespace

TEST(InstallNeighbours, AWriteBackErrorTheSyncerSeesFailsTheInstall) {
    // The disk tells each write-back error once for each open file, and the syncer syncs through
    // the folders the last sync uses: an error only the syncer saw is the install's all the same.
    OwnFolder w;
    w.write("target/keep.txt", "kept");
    const std::string pack = w.pack("p.zip", keepAndMore(99));
    const std::string target = w / "target";
    const Snapshot before = treeSnapshot(target);

    std::atomic<bool> failed{false};
    const PackResult result = installWatched(pack, target, [&](uint64_t, InstallStepKind kind) {
        return kind == InstallStepKind::BackgroundSync && !failed.exchange(true) ? EIO : 0;
    });
    ASSERT_TRUE(failed.load()) << "the syncer never ran";
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Cannot write " + target + "/.varnu-install: Input/output error");
    EXPECT_EQ(treeSnapshot(target), before);
    EXPECT_FALSE(fs::exists(target + "/.varnu-install"));
}

TEST(InstallNeighbours, AFailedSyncAfterTheMovesUndoesTheInstall) {
    // Past 64 files the moves are synced one file system at a time, up to it folder by folder.
    for (const int more : {99, 2}) {
        SCOPED_TRACE(std::to_string(more + 1) + " files");
        OwnFolder w;
        w.write("target/keep.txt", "kept");
        const std::string pack = w.pack("p.zip", keepAndMore(more));
        const std::string target = w / "target";
        const Snapshot before = treeSnapshot(target);

        bool moved = false, failed = false;
        const PackResult result = installWatched(pack, target, [&](uint64_t, InstallStepKind kind) {
            if (kind == InstallStepKind::BackgroundSync) return 0;
            moved = moved || isMoveLink(target, kind);
            if (!moved || kind != InstallStepKind::Sync || failed) return 0;
            failed = true;
            return EIO;
        });
        ASSERT_TRUE(failed) << "no sync followed the moves";
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "Cannot write " + target + ": Input/output error");
        EXPECT_EQ(treeSnapshot(target), before);
        EXPECT_FALSE(fs::exists(target + "/.varnu-install"));
    }
}

TEST(InstallNeighbours, TwoTargetsLinkedIntoOneFolderKeepTheirStagingApart) {
    // An install into T1 cut off in its moves leaves its staging folder in the shared folder; an
    // install into T2 works beside it without touching it, and T1's next install, refused while
    // T2's runs in the shared folder, settles it after.
    OwnFolder w;
    SmallFileSystem s(w.mkdir("s"), "size=4m");
    if (!s.mounted()) GTEST_SKIP() << s.whyNot();
    w.write("s/shared/old.bin", "old");
    for (const char* target : {"t1", "t2"}) {
        w.mkdir(target);
        fs::create_symlink("../s/shared", w / (std::string(target) + "/link"));
    }
    const std::string t1 = w / "t1", t2 = w / "t2", shared = w / "s/shared";
    const std::vector<uint8_t> one = patternBytes(6000, 1), two = patternBytes(7000, 2);
    const std::string p1 = w.pack("p1.zip", {{"Data/link/one.bin", one},
                                             {"Data/link/old.bin", bytesOf("new old")},
                                             {"Data/a.txt", bytesOf("a")}});
    const std::string p2 = w.pack("p2.zip", {{"Data/link/two.bin", two}, {"Data/b.txt", bytesOf("b")}});

    // Cut off with one.bin in place and old.bin moved aside, before the second file goes in.
    int links = 0;
    ASSERT_TRUE(varnu::test::installKilledInChild(p1, t1, [&](uint64_t, InstallStepKind kind) {
        if (isMoveLink(t1, kind) && ++links == 2) ::raise(SIGKILL);
        return 0;
    }));
    // Named after T1: an install into T2 has a name of its own there.
    const std::vector<std::string> areas = varnu::test::stagingFoldersBelow(shared);
    ASSERT_EQ(areas.size(), 1u);
    const std::string area = areas[0];
    const Snapshot cutOff = treeSnapshot(w / "s"), areaCutOff = treeSnapshot(area);

    PackResult settleMeanwhile;
    Snapshot beforeSettle;
    const PackResult intoT2 = installWatched(p2, t2, [&](uint64_t, InstallStepKind kind) {
        if (isMoveLink(t2, kind) && beforeSettle.empty()) {
            beforeSettle = treeSnapshot(w / "");
            settleMeanwhile = installWatched(p1, t1);
            EXPECT_EQ(treeSnapshot(w / ""), beforeSettle);
        }
        return 0;
    });
    EXPECT_TRUE(intoT2.ok) << intoT2.error;
    EXPECT_FALSE(settleMeanwhile.ok);
    EXPECT_NE(settleMeanwhile.error.find("is running"), std::string::npos) << settleMeanwhile.error;
    EXPECT_EQ(treeSnapshot(area), areaCutOff);
    Snapshot withTwo = cutOff;
    withTwo["shared/two.bin"] = two;
    EXPECT_EQ(treeSnapshot(w / "s"), withTwo);

    const PackResult again = installWatched(p1, t1);
    EXPECT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.notice, undoneNotice(t1));
    const Snapshot all{
        {"s/shared/one.bin", one},       {"s/shared/old.bin", bytesOf("new old")}, {"s/shared/two.bin", two},
        {"t1/a.txt", bytesOf("a")},      {"t1/link", bytesOf("-> ../s/shared")},    {"t2/b.txt", bytesOf("b")},
        {"t2/link", bytesOf("-> ../s/shared")},
    };
    EXPECT_EQ(treeSnapshot(w / ""), all);
}

TEST(InstallNeighbours, InstallsMeetWhereTheFoldersTheyWriteMeet) {
    // While A installs into t1, whose link leads into shared, and is between moving old.bin aside
    // and putting the new one in, other installs start: every one that would write a folder A
    // writes, one inside it or one holding it is refused with nothing written, and A ends whole.
    // Installs and saves of folders beside them go ahead.
    OwnFolder w;
    w.write("s/shared/old.bin", "old");
    w.write("s/shared/deeper/d.bin", "d");
    w.write("home/t1/a.txt", "user's a");
    for (const char* target : {"t2", "t3", "t4", "t5"}) w.mkdir("home/" + std::string(target));
    fs::create_symlink("../../s/shared", w / "home/t1/link");
    fs::create_symlink("../../s/shared", w / "home/t2/link");
    fs::create_symlink("../../s/shared/deeper", w / "home/t3/link");
    fs::create_symlink("../../s", w / "home/t4/link");
    const std::string t1 = w / "home/t1", home = w / "home";
    const std::string shared = fs::canonical(w / "s/shared").string(), s = fs::canonical(w / "s").string();
    const std::string real = fs::canonical(home).string();
    const std::string pA = w.pack("a.zip", {{"Data/link/one.bin", bytesOf("one")},
                                            {"Data/link/old.bin", bytesOf("new old")},
                                            {"Data/a.txt", bytesOf("a")}});
    const std::string pB = w.pack("b.zip", {{"Data/link/two.bin", bytesOf("two")}, {"Data/b.txt", bytesOf("b")}});

    const std::string again = ": install again once it has ended.";
    const std::string orASaveAbove = ", or a save of a folder holding it is running";
    struct Case {
        std::string target;
        std::string error;  // "" when it goes ahead
    };
    const std::string sharedBusy = "Another install into " + shared + ", or a save of it, is running, and ";
    const Case cases[] = {
        {t1, "Another install into " + t1 + " is running."},
        {t1 + "/sub", "Another install into " + real + "/t1, or a save of it, is running, and " + t1 +
                          "/sub lies inside it" + again},
        {home, "Another install or a save is running in a folder inside " + home + orASaveAbove + again},
        {w / "home/t2", sharedBusy + real + "/t2/link leads there" + again},
        {w / "home/t3", sharedBusy + real + "/t3/link leads into it" + again},
        {w / "home/t4", "Another install or a save is running in a folder inside " + s + ", where " + real +
                            "/t4/link leads" + orASaveAbove + again},
        {w / "home/t5", ""},
    };
    std::vector<PackResult> results;
    std::vector<bool> untouched;
    PackResult besideSaved;
    bool moved = false;
    const PackResult a = installWatched(pA, t1, [&, links = 0](uint64_t, InstallStepKind kind) mutable {
        if (!isMoveLink(t1, kind) || ++links != 2) return 0;
        moved = true;
        for (const Case& c : cases) {
            const Snapshot before = treeSnapshot(w / "");
            results.push_back(installWatched(pB, c.target));
            untouched.push_back(treeSnapshot(w / "") == before);
        }
        std::atomic<bool> stop{false};
        besideSaved = savePack(w / "home/t5", w / "t5.zip", "t5", {}, stop);
        return 0;
    });
    ASSERT_TRUE(moved) << "A never moved its second file";
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(cases[i].target);
        EXPECT_EQ(results[i].error, cases[i].error);
        EXPECT_EQ(results[i].ok, cases[i].error.empty());
        EXPECT_TRUE(untouched[i] || cases[i].error.empty());
    }
    EXPECT_TRUE(besideSaved.ok) << besideSaved.error;
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_EQ(treeSnapshot(w / "s"), (Snapshot{{"shared/one.bin", bytesOf("one")},
                                                 {"shared/old.bin", bytesOf("new old")},
                                                 {"shared/deeper/d.bin", bytesOf("d")}}));
    EXPECT_EQ(treeSnapshot(w / "home"), (Snapshot{{"t1/a.txt", bytesOf("a")},
                                                    {"t1/link", bytesOf("-> ../../s/shared")},
                                                    {"t2/link", bytesOf("-> ../../s/shared")},
                                                    {"t3/link", bytesOf("-> ../../s/shared/deeper")},
                                                    {"t4/link", bytesOf("-> ../../s")},
                                                    {"t5/b.txt", bytesOf("b")},
                                                    {"t5/link/two.bin", bytesOf("two")}}));
}

TEST(InstallNeighbours, AnInstallIsNotRefusedByItsOwnLocks) {
    // A link that leads inside the target writes where the target's lock covers already; one that
    // leads to the folder holding the target makes that folder's shared lock exclusive.
    OwnFolder w;
    w.write("home/t/sub/mine.txt", "mine");
    fs::create_symlink("sub", w / "home/t/in");
    fs::create_symlink("..", w / "home/t/up");
    const std::string home = w / "home", target = w / "home/t";
    const std::string pack = w.pack("p.zip", {{"Data/in/x.bin", bytesOf("x")},
                                              {"Data/up/y.bin", bytesOf("y")},
                                              {"Data/z.txt", bytesOf("z")}});
    PackResult during;
    const PackResult result = installWatched(pack, target, [&](uint64_t, InstallStepKind kind) {
        if (kind == InstallStepKind::CreateFile && during.error.empty()) {
            std::atomic<bool> stop{false};
            during = savePack(home, w / "home.zip", "home", {}, stop);
        }
        return 0;
    });
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(during.error, "An install into " + home + " is running.");
    EXPECT_EQ(treeSnapshot(home), (Snapshot{{"t/sub/mine.txt", bytesOf("mine")},
                                            {"t/sub/x.bin", bytesOf("x")},
                                            {"y.bin", bytesOf("y")},
                                            {"t/z.txt", bytesOf("z")},
                                            {"t/in", bytesOf("-> sub")},
                                            {"t/up", bytesOf("-> ..")}}));
}

TEST(InstallNeighbours, AnInstallRefusedAtTheLockLeavesTheTargetItMade) {
    // B makes the target and, before it locks it, A locks it: the target is A's to work in now,
    // empty as it still is, and B must not take it away.
    TempDir dir;
    ZipBuilder zipA, zipB;
    zipA.deflated("Data/a.txt", bytesOf("a"));
    zipB.deflated("Data/b.txt", bytesOf("b"));
    const std::string packA = dir.write("a.zip", zipA.bytes()), packB = dir.write("b.zip", zipB.bytes());
    const std::string target = dir / "made/target";

    std::mutex mutex;
    std::condition_variable changed;
    bool aHolds = false, aEnded = false, bReturned = false;
    PackResult a;
    std::thread installA;
    const auto aWatcher = [&, locked = false](uint64_t, InstallStepKind kind) mutable {
        if (kind == InstallStepKind::TakeLock) {
            locked = true;
        } else if (locked && !aHolds) {
            std::unique_lock<std::mutex> lock(mutex);
            aHolds = true;
            changed.notify_all();
            changed.wait(lock, [&] { return bReturned; });
        }
        return 0;
    };
    const PackResult b = installWatched(packB, target, [&](uint64_t, InstallStepKind kind) {
        if (kind != InstallStepKind::TakeLock || installA.joinable()) return 0;
        installA = std::thread([&] {
            a = installWatched(packA, target, aWatcher);
            std::lock_guard<std::mutex> lock(mutex);
            aEnded = true;
            changed.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return aHolds || aEnded; });
        return 0;
    });
    {
        std::lock_guard<std::mutex> lock(mutex);
        bReturned = true;
        changed.notify_all();
    }
    ASSERT_TRUE(installA.joinable());
    installA.join();
    EXPECT_TRUE(aHolds);
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.error, "Another install into " + target + " is running.");
    EXPECT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(fs::is_directory(target));
    EXPECT_EQ(treeSnapshot(target), (Snapshot{{"a.txt", bytesOf("a")}}));
}

TEST(InstallNeighbours, AStagingFolderNameTakenBySomethingElseStopsTheInstall) {
    struct Case {
        const char* title;
        void (*make)(const OwnFolder& w);
    };
    const Case cases[] = {
        {"a file", [](const OwnFolder& w) { w.write("target/.varnu-install", "mine"); }},
        {"a folder holding a user's file and no record",
         [](const OwnFolder& w) { w.write("target/.varnu-install/notes.txt", "mine"); }},
        {"a link to a folder elsewhere",
         [](const OwnFolder& w) {
             w.write("elsewhere/notes.txt", "mine");
             fs::create_symlink("../elsewhere", w / "target/.varnu-install");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        OwnFolder w;
        w.write("target/keep.txt", "kept");
        c.make(w);
        const std::string pack = w.pack("p.zip", keepAndMore(2));
        const std::string target = w / "target";
        const Snapshot before = treeSnapshot(w / "");

        const PackResult result = installWatched(pack, target);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, target + "/.varnu-install is in the way: an install keeps its files there while it "
                                         "works, and this is not an install's. Move it elsewhere to install into " +
                                    target + ".");
        EXPECT_EQ(treeSnapshot(w / ""), before);
    }
}

TEST(InstallNeighbours, TheRoomCheckCountsTheInstallsOwnFilesToTheLastInode) {
    // The target is a small file system's root; it holds the user's keep.txt, which the pack
    // replaces, and a folder of theirs. Staged on one thread, so that the inodes in use at once
    // do not depend on how threads ran (a tmpfs counts every second name as an inode).
    TempDir dir;
    ZipBuilder zip;
    zip.deflated("Data/keep.txt", bytesOf("replaced"));
    zip.deflated("Data/sub/a.bin", patternBytes(3000, 1));
    zip.deflated("Data/sub/b.bin", bytesOf("b"));
    zip.deflated("Data/sub/deeper/c.bin", bytesOf("c"));
    const std::string pack = dir.write("p.zip", zip.bytes());
    int mounts = 0;
    const auto mountTarget = [&](uint64_t inodes) {
        const std::string relative = "world" + std::to_string(mounts++) + "/target";
        const std::string options = "size=1m,nr_inodes=" + std::to_string(inodes);
        auto small = std::make_unique<SmallFileSystem>(dir.mkdir(relative), options);
        if (small->mounted()) {
            dir.write(relative + "/keep.txt", "kept");
            dir.write(relative + "/mine/notes.txt", "mine");
        }
        return std::make_pair(dir / relative, std::move(small));
    };
    const auto message = [](const std::string& target, uint64_t needed, uint64_t room) {
        return "Not enough free space in " + target + ": installing that pack makes " + std::to_string(needed) +
               " files and folders, and there is room for " + std::to_string(room) + " more.";
    };

    const auto [probe, probeMount] = mountTarget(8);
    if (!probeMount->mounted()) GTEST_SKIP() << probeMount->whyNot();
    const uint64_t used = usedInodes(probe);  // its root, keep.txt, mine and notes.txt
    const PackResult tooFew = installWatched(pack, probe);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(tooFew.error, found, std::regex("makes ([0-9]+) files and folders"))) << tooFew.error;
    const uint64_t needed = std::stoull(found[1]);
    EXPECT_EQ(tooFew.error, message(probe, needed, 8 - used));

    {
        const auto [target, mount] = mountTarget(used + needed);
        ASSERT_EQ(freeInodes(target), needed);
        const PackResult result = installWatched(pack, target);
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.files, 4u);
    }
    const auto [target, mount] = mountTarget(used + needed - 1);
    ASSERT_EQ(freeInodes(target), needed - 1);
    const Snapshot before = treeSnapshot(target);
    EXPECT_EQ(installWatched(pack, target).error, message(target, needed, needed - 1));
    EXPECT_EQ(treeSnapshot(target), before);
}
