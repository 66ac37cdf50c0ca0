// Installs into the empty root of a drive whose kind does not tell whether it tells case apart (an
// overlay, NTFS through ntfs-3g, exFAT through exfat-fuse): no name there to ask about case with,
// so the install asks the drive with a name it makes in a scratch folder of its own, and holds
// the names that drive holds. Nothing of the question is left behind, also when the install is
// cut off while it asks.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/assets/install/install_world.h"
#include "tests/support/exfat_disk.h"
#include "tests/support/mounted_disk.h"
#include "tests/support/ntfs_disk.h"
#include "tests/support/overlay_file_system.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::cutOffWhen;
using varnu::test::ExfatDisk;
using varnu::test::installWatched;
using varnu::test::kOneName;
using varnu::test::packOf;
using varnu::test::NtfsDisk;
using varnu::test::OverlayFileSystem;
using varnu::test::Snapshot;
using varnu::test::stagingFoldersBelow;
using varnu::test::TempDir;
using varnu::test::treeSnapshot;
using varnu::test::ZipBuilder;

namespace {

/// Where the empty root of a drive is mounted, while the object lives; empty when it could not be.
struct EmptyRoot {
    std::string folder;
    std::string whyNot;
    std::unique_ptr<OverlayFileSystem> overlay;
    std::unique_ptr<varnu::test::MountedDisk> disk;
};

EmptyRoot overlayRoot(const TempDir& dir) {
    EmptyRoot root;
    root.overlay = std::make_unique<OverlayFileSystem>(dir.mkdir("layers"), OverlayFileSystem::Layers::OnOneFileSystem);
    if (root.overlay->mount(dir.mkdir("overlay"))) root.folder = dir / "overlay";
    root.whyNot = root.overlay->whyNot();
    return root;
}

template <typename Disk>
EmptyRoot diskRoot(const TempDir& dir, const std::string& name) {
    EmptyRoot root;
    root.disk = std::make_unique<Disk>(dir.mkdir(name));
    if (root.disk->mounted()) root.folder = root.disk->folder();
    root.whyNot = root.disk->whyNot();
    return root;
}

}  // namespace

TEST(InstallAtAnEmptyRoot, HoldsTheNamesTheDriveHoldsAsItSaysWhenAsked) {
    TempDir dir;
    struct Case {
        const char* title;
        std::function<EmptyRoot()> root;
        bool caseBlind;  // the drive takes A.txt and a.txt for one, and holds no what?.txt
    };
    const Case cases[] = {
        {"an overlay", [&] { return overlayRoot(dir); }, false},
        {"NTFS through ntfs-3g", [&] { return diskRoot<NtfsDisk>(dir, "ntfs"); }, false},
        {"exFAT through exfat-fuse", [&] { return diskRoot<ExfatDisk>(dir, "exfat"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const EmptyRoot root = c.root();
        if (root.folder.empty()) GTEST_SKIP() << root.whyNot;
        const std::string twoCases = packOf(dir, "cases.zip", {"Data/A.txt", "Data/a.txt"});
        const std::string question = packOf(dir, "question.zip", {"Data/what?.txt"});
        const PackResult cases = installWatched(twoCases, root.folder);
        const PackResult what = installWatched(question, root.folder);
        if (c.caseBlind) {
            EXPECT_EQ(cases.error, kOneName + root.folder + "/A.txt and " + root.folder + "/a.txt");
            EXPECT_EQ(what.error, "Cannot write " + root.folder + "/what?.txt: that drive takes no name with ? in it");
            EXPECT_TRUE(treeSnapshot(root.folder).empty());
        } else {
            EXPECT_TRUE(cases.ok) << cases.error;
            EXPECT_TRUE(what.ok) << what.error;
            EXPECT_EQ(treeSnapshot(root.folder), (Snapshot{{"A.txt", bytesOf("Data/A.txt")},
                                                           {"a.txt", bytesOf("Data/a.txt")},
                                                           {"what?.txt", bytesOf("Data/what?.txt")}}));
        }
        EXPECT_TRUE(stagingFoldersBelow(root.folder).empty());
    }
}

TEST(InstallAtAnEmptyRoot, CutOffWhileItAsksTheDriveLeavesWhatTheNextInstallClears) {
    TempDir dir;
    const EmptyRoot root = overlayRoot(dir);
    if (root.folder.empty()) GTEST_SKIP() << root.whyNot;
    const std::string pack = packOf(dir, "cases.zip", {"Data/A.txt", "Data/a.txt"});
    // The name it asked with is made, not yet removed: the first step that removes a file.
    ASSERT_TRUE(cutOffWhen(pack, root.folder, [](InstallStepKind kind) { return kind == InstallStepKind::Unlink; }));
    ASSERT_EQ(stagingFoldersBelow(root.folder), std::vector<std::string>{root.folder + "/.varnu-install"});
    EXPECT_FALSE(fs::is_empty(root.folder + "/.varnu-install"));
    const PackResult result = installWatched(pack, root.folder);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.notice, "");
    EXPECT_EQ(treeSnapshot(root.folder),
              (Snapshot{{"A.txt", bytesOf("Data/A.txt")}, {"a.txt", bytesOf("Data/a.txt")}}));
}
