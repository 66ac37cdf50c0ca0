// Installs run by a user who may write some folders of the target and not others: a folder is
// judged by itself, whatever its parent, so a file the user could replace by hand is installed;
// a folder to be made, and the folder a staging area goes in, need a parent or a host the user
// may write, and an install that lacks one is refused before anything is written.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "assets/pack_installer.h"
#include "core/file_bytes.h"
#include "tests/assets/install/install_world.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/process.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::SmallFileSystem;
using varnu::test::TempDir;
using varnu::test::ZipBuilder;

namespace {

const char* const kAreaHostWhy = ". The install must write there: it keeps the files it installs on that disk there "
                                 "while it works.";

/// Lays out a world below dir/world whose folders belong to root or to the user the install
/// runs as, with a second small file system at world/small when a case asks for one.
class World {
public:
    explicit World(const TempDir& dir) : root_(dir / "world"), user_(varnu::test::otherUserId()) {
        // The user must reach the world, and the pack beside it.
        dir.openToEveryone();
    }

    const std::string& root() const { return root_; }

    /// The folder `relative`, made, which only root may write; the user's own when `usersOwn`.
    void folder(const std::string& relative, bool usersOwn) {
        const fs::path path = fs::path(root_) / relative;
        fs::create_directories(path);
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        if (usersOwn && ::chown(path.c_str(), user_, user_) != 0) throw std::runtime_error("cannot chown " + path.string());
    }

    /// A file of the user's at `relative`, in a folder that stands.
    void usersFile(const std::string& relative) {
        const std::string path = root_ + "/" + relative;
        if (!varnu::writeFileBytes(path, "mine", 4) || ::chown(path.c_str(), user_, user_) != 0) {
            throw std::runtime_error("cannot write " + path);
        }
    }

    /// A small file system at world/small, its own root writable by everyone; false when it
    /// cannot be mounted.
    bool secondDisk() {
        fs::create_directories(root_ + "/small");
        small_ = std::make_unique<SmallFileSystem>(root_ + "/small", "size=1m,mode=0777");
        return small_->mounted();
    }
    std::string whyNot() const { return small_ ? small_->whyNot() : ""; }

    void link(const std::string& relative, const std::string& leadsTo) {
        fs::create_symlink(leadsTo, fs::path(root_) / relative);
    }

private:
    std::string root_;
    unsigned user_;
    std::unique_ptr<SmallFileSystem> small_;
};

struct PermissionCase {
    const char* title;
    std::function<void(World&)> layout;  // the target is world/target, which everyone may write
    std::vector<std::string> members;    // below Data/
    std::string error;                   // "" when it installs; "<target>" stands for the target
};

void runAsUser(const PermissionCase& c) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    World world(dir);
    fs::create_directories(world.root() + "/target");
    fs::permissions(world.root() + "/target", fs::perms::all);
    c.layout(world);
    if (!world.whyNot().empty()) GTEST_SKIP() << world.whyNot();
    ZipBuilder zip;
    for (const std::string& member : c.members) zip.deflated("Data/" + member, bytesOf("new " + member));
    const std::string pack = dir.write("p.zip", zip.bytes());
    fs::permissions(pack, fs::perms::all);
    const std::string target = world.root() + "/target";
    std::string error = c.error;
    if (!error.empty()) error.replace(error.find("<target>"), 8, target);
    const auto before = varnu::test::treeSnapshot(world.root());

    const int code = varnu::test::runAsOtherUser([&] {
        // A refused install takes no step that writes.
        uint64_t writes = 0;
        const PackResult result = varnu::test::installCountingWrites(pack, target, writes);
        if (result.ok == error.empty() && result.error == error && (result.ok || writes == 0)) return 0;
        std::cerr << "the install said: " << (result.ok ? "done" : result.error) << ", after " << writes << " writes\n";
        return 1;
    });
    EXPECT_EQ(code, 0);
    if (!error.empty()) {
        EXPECT_EQ(varnu::test::treeSnapshot(world.root()), before);
        return;
    }
    for (const std::string& member : c.members) {
        EXPECT_EQ(varnu::readFileBytes(target + "/" + member), bytesOf("new " + member)) << member;
    }
}

/// `at`/ro, which only root may write, holds w, the user's own, which holds the user's f.txt.
void usersFolderInRoots(World& w, const std::string& at = "target") {
    w.folder(at + "/ro", false);
    w.folder(at + "/ro/w", true);
    w.usersFile(at + "/ro/w/f.txt");
}

/// The same on a second disk, at world/small, and a link target/link that leads to `leadsTo`.
std::function<void(World&)> onASecondDisk(const std::string& leadsTo) {
    return [leadsTo](World& w) {
        if (!w.secondDisk()) return;
        usersFolderInRoots(w, "small");
        w.link("target/link", leadsTo);
    };
}

}  // namespace

TEST(InstallAsAUser, EachFolderIsJudgedByItself) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play another user";
    const PermissionCase cases[] = {
        {"the user's folder in one only root may write", [](World& w) { usersFolderInRoots(w); },
         {"ro/w/f.txt", "ro/w/made/g.txt"}, ""},
        {"a folder to make in one only root may write", [](World& w) { usersFolderInRoots(w); },
         {"ro/w/f.txt", "ro/made/g.txt"}, "Cannot write <target>/ro/made/g.txt: Permission denied"},
        {"a file in a folder only root may write, below the user's",
         [](World& w) {
             w.folder("target/mine", true);
             w.folder("target/mine/ro", false);
         },
         {"mine/a.txt", "mine/ro/b.txt"}, "Cannot write <target>/mine/ro/b.txt: Permission denied"},
    };
    for (const PermissionCase& c : cases) runAsUser(c);
}

TEST(InstallAsAUser, TheFolderAStagingAreaGoesInMustBeWritable) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to mount and to play another user";
    const PermissionCase cases[] = {
        {"a target only root may write, holding the user's folder",
         [](World& w) {
             w.folder("target", false);
             w.folder("target/w", true);
             w.usersFile("target/w/f.txt");
         },
         {"w/f.txt"}, std::string("Cannot write <target>: Permission denied") + kAreaHostWhy},
        {"a link onto another disk, into a folder only root may write", onASecondDisk("../small/ro"),
         {"link/w/f.txt"}, std::string("Cannot write <target>/link: Permission denied") + kAreaHostWhy},
        // The area lies in the outermost folder of that disk on the way, which the user may write.
        {"a link onto another disk, through a folder only root may write", onASecondDisk("../small"),
         {"link/ro/w/f.txt", "link/ro/w/made/g.txt", "here.txt"}, ""},
    };
    for (const PermissionCase& c : cases) runAsUser(c);
}
