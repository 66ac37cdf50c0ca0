/*
 * Tests for openFollowingOwnLinks, which opens a folder path while following only symbolic links
 * made by the running user or by root, and for unfollowedLinkMessage, which explains a refused
 * link. Each walk case builds links with chosen owners in a fresh TempDir, opens a path below it,
 * and checks either the folder reached or the errno and the refused link that were reported. Tests
 * that give links to another user, or run as one, skip unless run as root. The message test checks
 * escaped control characters and the advice for root and for other users.
 */
#include "assets/install/trusted_path.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assets/install/install_failure.h"
#include "assets/install/staging_owner.h"
#include "core/unique_fd.h"
#include "tests/support/owned_files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::UniqueFd;
using varnu::test::linkOf;
using varnu::test::TempDir;

namespace {

// A user who made links the tests' installs do not follow.
constexpr uid_t kStranger = 4100000;

/// Whether the open `fd` is the folder at `path`.
bool isFolder(int fd, const std::string& path) {
    // The opened descriptor's path is not known, so identity is checked by inode and device; both
    // stat calls must succeed.
    struct stat opened {}, standing {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &standing) == 0 && opened.st_ino == standing.st_ino &&
           opened.st_dev == standing.st_dev;
}

// One walk: layout runs after real/sub exists, then the path is opened; an empty reaches means a
// refusal, with error as the expected errno.
struct WalkCase {
    const char* title;
    std::function<void(const TempDir&)> layout;  // dir holds the folder real/ and its sub/
    std::string path;                            // below dir
    std::string reaches;                         // below dir; "" when refused
    int error;
    std::string unfollowed;                      // below dir, for kLinkNotFollowed
};

}  // namespace

TEST(TrustedPath, FollowsOnlyLinksOfItsOwnUserOrRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give links to another user";
    const WalkCase cases[] = {
        {"no link", [](const TempDir&) {}, "real/sub", "real/sub", 0, ""},
        {"root's link, relative", [](const TempDir& d) { linkOf(0, "real", d / "l"); }, "l/sub", "real/sub", 0, ""},
        {"root's link, absolute, as the last name",
         [](const TempDir& d) { linkOf(0, d / "real/sub", d / "l"); }, "l", "real/sub", 0, ""},
        {"\"..\" after a link leads above where it leads, not above the link",
         [](const TempDir& d) {
             // The link's text is resolved from a/b, so ../../real/sub reaches dir/real/sub; the
             // following ".." then gives real, not a.
             fs::create_directories(d / "a/b");
             linkOf(0, "../../real/sub", d / "a/b/l");
         },
         "a/b/l/..", "real", 0, ""},
        {"another user's link", [](const TempDir& d) { linkOf(kStranger, "real", d / "l"); }, "l/sub", "",
         kLinkNotFollowed, "l"},
        {"another user's link as the last name", [](const TempDir& d) { linkOf(kStranger, "real/sub", d / "l"); },
         "l", "", kLinkNotFollowed, "l"},
        {"another user's link in the text of root's",
         [](const TempDir& d) {
             // Root's link l is followed, but its text passes through the stranger's link, so the
             // refusal names real/theirs rather than l.
             linkOf(kStranger, "sub", d / "real/theirs");
             linkOf(0, "real/theirs", d / "l");
         },
         "l", "", kLinkNotFollowed, "real/theirs"},
        {"a loop", [](const TempDir& d) {
             // Each link leads to the other, so the walk never ends on a folder and must stop with
             // ELOOP.
             linkOf(0, "b", d / "a");
             linkOf(0, "a", d / "b");
         }, "a", "", ELOOP, ""},
        {"a link to a file", [](const TempDir& d) {
             // The walk ends only on a folder, so a link to a plain file gives ENOTDIR.
             d.write("f", "f");
             linkOf(0, "f", d / "l");
         }, "l", "", ENOTDIR, ""},
        {"a link that leads nowhere", [](const TempDir& d) { linkOf(0, "missing", d / "l"); }, "l", "", ENOENT, ""},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        dir.mkdir("real/sub");
        c.layout(dir);
        UnfollowedLink unfollowed;
        // Cleared so a value left by an earlier call cannot pass the errno check.
        errno = 0;
        const UniqueFd fd(openFollowingOwnLinks(AT_FDCWD, dir / c.path, O_RDONLY, unfollowed));
        if (!c.reaches.empty()) {
            ASSERT_TRUE(fd.valid()) << std::strerror(errno);
            EXPECT_TRUE(isFolder(fd.get(), dir / c.reaches));
            continue;
        }
        EXPECT_FALSE(fd.valid());
        EXPECT_EQ(errno, c.error);
        if (c.error == kLinkNotFollowed) {
            // The reported path is the resolved one, so the temporary folder's own path is made
            // canonical before comparing.
            EXPECT_EQ(unfollowed.path, fs::canonical(dir.path()).string() + "/" + c.unfollowed);
            EXPECT_EQ(unfollowed.owner, kStranger);
        }
    }
}

TEST(TrustedPath, FollowsAsManyLinksAsTheSystemAndNoMore) {
    TempDir dir;
    dir.mkdir("real");
    // Each l<i> leads to l<i+1>, the last to real: reaching it from l1 takes 40 links, from l0 41.
    const int last = kMostLinksFollowed;
    fs::create_symlink("real", dir / ("l" + std::to_string(last)));
    for (int i = last - 1; i >= 0; --i) {
        fs::create_symlink("l" + std::to_string(i + 1), dir / ("l" + std::to_string(i)));
    }
    for (const char* start : {"l1", "l0"}) {
        SCOPED_TRACE(start);
        // errno is taken at once, before the walk below can change it.
        const UniqueFd system(::open((dir / start).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const int systemError = errno;
        UnfollowedLink unfollowed;
        errno = 0;
        const UniqueFd walked(openFollowingOwnLinks(AT_FDCWD, dir / start, O_PATH, unfollowed));
        // The walk must open l1 and fail on l0 just as the system does.
        EXPECT_EQ(walked.valid(), system.valid());
        if (!system.valid()) {
            EXPECT_EQ(errno, ELOOP);
            EXPECT_EQ(systemError, ELOOP);
        }
    }
}

TEST(TrustedPath, AUserFollowsTheirOwnLinksAndRootsAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play another user";
    TempDir dir;
    dir.mkdir("real/sub");
    // Lets the other user pass through the folder, so a refusal can only come from the links'
    // owners.
    dir.openToEveryone();
    const uid_t user = varnu::test::otherUserId();
    linkOf(user, "real", dir / "mine");
    linkOf(0, "real", dir / "roots");
    linkOf(kStranger, "real", dir / "theirs");
    const int code = varnu::test::runAsOtherUser([&] {
        UnfollowedLink unfollowed;
        const UniqueFd mine(openFollowingOwnLinks(AT_FDCWD, dir / "mine/sub", O_RDONLY, unfollowed));
        const UniqueFd roots(openFollowingOwnLinks(AT_FDCWD, dir / "roots/sub", O_RDONLY, unfollowed));
        const UniqueFd theirs(openFollowingOwnLinks(AT_FDCWD, dir / "theirs/sub", O_RDONLY, unfollowed));
        const bool refused = !theirs.valid() && errno == kLinkNotFollowed && unfollowed.owner == kStranger;
        // Each failed check sets its own bit: for example 6 means root's link was refused and the
        // stranger's link was not refused.
        return (mine.valid() ? 0 : 1) | (roots.valid() ? 0 : 2) | (refused ? 0 : 4);
    });
    EXPECT_EQ(code, 0);
}

TEST(TrustedPath, TheMessageSaysWhoseLinkItIsAndWhatToDo) {
    // The escape byte in the path must come back in the message as the text \x1b, never as a
    // control character.
    const UnfollowedLink link{"/games/wow/Da\x1b[2Jta", kStranger};
    const std::string opening = "/games/wow/Da\\x1b[2Jta is a link that " + userCalled(kStranger) + " made, and ";
    // Root is told to run as the link's maker; any other user is told to use the folder's own path
    // or remove the link.
    if (::geteuid() == 0) {
        EXPECT_EQ(unfollowedLinkMessage(link),
                  opening + "an install run by root follows only links that root made, so nothing was changed or "
                            "installed: run the install as " + userCalled(kStranger) + ".");
        // The lambda returns true, so the code is 1, when the other-user advice is missing; 0
        // means it was found.
        const int code = varnu::test::runAsOtherUser([&] {
            return unfollowedLinkMessage(link).find("reach the folder it leads to by that folder's own path, or have "
                                                    "the link removed.") == std::string::npos;
        });
        EXPECT_EQ(code, 0);
    } else {
        EXPECT_EQ(unfollowedLinkMessage(link),
                  opening + "an install follows only links that the user running it or root made, so nothing was "
                            "changed or installed: reach the folder it leads to by that folder's own path, or have "
                            "the link removed.");
    }
}
