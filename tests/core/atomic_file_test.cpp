/*
 * Checks AtomicFile and its helpers, which write a file under a temporary name and rename it into
 * place on commit. By default the temporary name is derived from the final path; a caller may
 * instead give a fixed name, even one on another file system. The tests cover parent creation,
 * abandonment, replacing a symlink rather than writing through it, and error texts for failed
 * opens and full writes. They also cover leftovers at a fixed temporary name, the pattern that
 * marks unfinished names, removal of stale temporaries from dead processes, and the
 * finish-then-commit order.
 */
#include "core/atomic_file.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "tests/support/byte_writer.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using varnu::AtomicFile;
using varnu::isUnfinishedFileName;
using varnu::readFileBytes;
using varnu::writeFileAtomically;
using varnu::test::TempDir;

namespace {

// Counts the entries of a folder, used to prove that no temporary is left beside the final file.
size_t entriesIn(const std::string& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}  // namespace

TEST(AtomicFile, CommitPutsTheWholeFileInPlaceWithParents) {
    TempDir dir;
    // Neither a nor a/b exists yet, so the AtomicFile must create both parent folders.
    const std::string path = dir / "a/b/c.bin";
    AtomicFile file(path);
    ASSERT_TRUE(file.isOpen());
    EXPECT_TRUE(file.write(std::string("hello ")));
    EXPECT_FALSE(fs::exists(path));  // nothing under the final name until it is whole
    EXPECT_TRUE(file.write(std::vector<uint8_t>{'w', 'o', 'r', 'l', 'd'}));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(readFileBytes(path), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}));
    // One entry in a/b: the temporary became c.bin and did not remain beside it.
    EXPECT_EQ(entriesIn(dir / "a/b"), 1u);
}

TEST(AtomicFile, AbandonedFileLeavesTheOldOneAndNoTemporary) {
    TempDir dir;
    const std::string path = dir.write("keep.txt", std::string("old"));
    {
        AtomicFile file(path);
        // The object goes out of scope without commit, which must discard the temporary and keep
        // "old".
        file.write(std::string("new, but never committed"));
    }
    EXPECT_EQ(readFileBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(AtomicFile, ReplacesALinkInsteadOfWritingThroughIt) {
    TempDir dir;
    const std::string target = dir.write("outside.txt", std::string("untouched"));
    const std::string link = dir / "link.txt";
    fs::create_symlink(target, link);
    // The final name is a symlink to another file; commit must put a regular file in place of the
    // link.
    ASSERT_TRUE(writeFileAtomically(link, std::string("mine")));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(readFileBytes(link), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    // The link's target keeps its 9 bytes, so nothing was written through the link.
    EXPECT_EQ(readFileBytes(target), (std::vector<uint8_t>{'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'}));
}

TEST(AtomicFile, FailedOpenReportsTheReason) {
    TempDir dir;
    dir.write("file", std::string("x"));
    std::string error;
    // A parent that is a file cannot hold anything.
    EXPECT_FALSE(writeFileAtomically(dir / "file/child.bin", std::string("data"), &error));
    // The error text is the system message for ENOTDIR.
    EXPECT_EQ(error, "Not a directory");
}

TEST(AtomicFile, AWriteThatHitsTheSizeLimitIsAFailureAndLeavesNothing) {
    TempDir dir;
    const std::string path = dir.write("pack.zip", std::string("earlier pack"));
    // A file-size limit stands in for a full disk: the write fails with EFBIG, as it would with
    // ENOSPC, and the earlier file must survive.
    std::string error;
    bool ok = true;
    {
        varnu::test::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        // 10000 bytes of 7 exceed the 4096-byte limit, so a write inside writeFileAtomically
        // fails.
        ok = writeFileAtomically(path, std::vector<uint8_t>(10000, 7), &error);
    }
    EXPECT_FALSE(ok);
    // The system message for EFBIG, and the 12-byte "earlier pack" stays in place.
    EXPECT_EQ(error, "File too large");
    EXPECT_EQ(readFileBytes(path).size(), 12u);
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(AtomicFile, FixedTemporaryNameReplacesWhatAStoppedWriteLeft) {
    TempDir dir;
    const std::string path = dir / "a/b.bin";
    const std::string outside = dir.write("outside.txt", std::string("untouched"));
    // First pass: a cut regular file sits at the fixed temporary name. Second pass: a symlink to
    // outside.txt sits there.
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link);
        // What a killed run left under the temporary name: a cut file, or a link planted there.
        if (link) {
            fs::create_symlink(outside, path + ".PART");
        } else {
            dir.write("a/b.bin.PART", std::string("cut sh"));
        }
        // The second argument fixes the temporary path, so the constructor meets whatever a
        // stopped run left there and must replace it.
        AtomicFile file(path, path + ".PART");
        ASSERT_TRUE(file.write(std::string("whole")));
        ASSERT_TRUE(file.commit());
        EXPECT_EQ(readFileBytes(path), (std::vector<uint8_t>{'w', 'h', 'o', 'l', 'e'}));
        // Only b.bin remains in a, so the .PART name is gone after commit in both passes.
        EXPECT_EQ(entriesIn(dir / "a"), 1u);
        // outside.txt still has its 9 bytes, so the planted link was replaced, not followed.
        EXPECT_EQ(readFileBytes(outside).size(), 9u);
    }
    // A folder that cannot be made is the reason given, not the missing folder it leaves.
    dir.write("file", std::string("x"));
    // Two folder levels are missing below a regular file; the reported error is ENOTDIR, not the
    // "No such file" that the missing sub folder would give.
    AtomicFile blocked(dir / "file/sub/c.bin", dir / "file/sub/c.bin.PART");
    EXPECT_FALSE(blocked.isOpen());
    EXPECT_EQ(blocked.error(), "Not a directory");
}

TEST(AtomicFile, UnfinishedNamesAreExactlyItsTemporaries) {
    TempDir dir;
    AtomicFile made(dir / "model.m2");
    // The default temporary name of a fresh AtomicFile must itself count as unfinished.
    EXPECT_TRUE(isUnfinishedFileName(fs::path(made.temporaryPath()).filename().string()));

    struct Case {
        const char* name;
        bool unfinished;
    };
    // The cases fit a name whose stem is not empty and that ends in ".tmp-" followed by two digit
    // runs joined by a dash, or in ".PART", matched case-sensitively. "x.tmp-1-2.tmp-3-4" counts
    // because only the end matters, while "a.tmp-1-2.blp" and "a.PART.blp" do not.
    const Case cases[] = {
        {"a.blp.tmp-123-0", true},  {"pack.zip.tmp-4-17", true}, {"b.blp.PART", true},
        {"x.tmp-1-2.tmp-3-4", true}, {".tmp-1-2", false},         {".PART", false},
        {"a.tmp-12", false},         {"a.tmp-1-2x", false},       {"a.tmp--2", false},
        {"a.tmp-1-", false},         {"a.tmp-x-2", false},        {"a.part", false},
        {"a.tmp-1-2.blp", false},    {"a.PART.blp", false},       {"a.TMP-1-2", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isUnfinishedFileName(c.name), c.unfinished) << c.name;
}

TEST(AtomicFile, StaleTemporariesOfDeadRunsGoAndOthersStay) {
    // A process id that no process has any more: a child that has ended and been waited for.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child), alive = std::to_string(::getpid());

    TempDir dir;
    const std::string pack = dir / "p.zip";
    // The temporary of the dead pid and the one with a number too large for any pid go. The
    // temporaries of this process, of pid 1, and of another file q.zip stay, as does p.zip itself.
    for (const std::string& name : std::vector<std::string>{"p.zip.tmp-" + dead + "-0", "p.zip.tmp-99999999999-3", "p.zip.tmp-" + alive + "-1",
                                    "p.zip.tmp-1-0", "q.zip.tmp-" + dead + "-0", "p.zip"}) {
        dir.write(name, name);
    }
    // Only temporaries of p.zip whose process is gone are removed, as the sorted list below shows.
    varnu::removeStaleTemporaries(pack);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"p.zip", "p.zip.tmp-1-0", "p.zip.tmp-" + alive + "-1",
                                              "q.zip.tmp-" + dead + "-0"}));
}

TEST(AtomicFile, FinishedFileWaitsUnderItsTemporaryNameUntilCommitted) {
    TempDir dir;
    dir.mkdir("staging");
    const std::string path = dir.write("out/x.bin", std::string("old"));
    {
        // The temporary lives in a different folder, staging, from the final path in out.
        AtomicFile abandoned(path, dir / "staging/x.tmp");
        ASSERT_TRUE(abandoned.write(std::string("never")));
        // finish completes the bytes but leaves them under the temporary name, and destruction
        // without commit then removes them from staging.
        ASSERT_TRUE(abandoned.finish());
        EXPECT_TRUE(fs::exists(dir / "staging/x.tmp"));
    }
    EXPECT_EQ(entriesIn(dir / "staging"), 0u);  // gone with the object that was never committed
    EXPECT_EQ(readFileBytes(path).size(), 3u);

    AtomicFile file(path, dir / "staging/x.tmp");
    ASSERT_TRUE(file.write(std::string("new")) && file.finish());
    // After finish, the final path still holds "old" until commit renames the temporary over it.
    EXPECT_EQ(readFileBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(readFileBytes(path), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(entriesIn(dir / "staging"), 0u);
}

TEST(AtomicFile, CommitsFromATemporaryNameOnAnotherFileSystem) {
    // /dev/shm is a memory file system of its own wherever it exists: a rename cannot leave it.
    TempDir dir;
    struct stat here {}, there {};
    // The test needs the temporary and the final path on different devices; if st_dev matches or
    // /dev/shm is missing, it skips.
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    const std::string staged = "/dev/shm/varnu-atomic-" + std::to_string(::getpid());
    const std::string path = dir.write("x.bin", std::string("old"));
    // 3 MiB of patterned bytes, more than a single piece of the cross-device transfer.
    const std::vector<uint8_t> content = varnu::test::patternBytes(3 << 20, 5);  // several copy pieces
    AtomicFile file(path, staged);
    ASSERT_TRUE(file.write(content));
    // A rename cannot cross devices, so commit has to bring the bytes across another way. The
    // final file must match exactly, the staged file must be gone, and nothing else may be left in
    // the folder.
    ASSERT_TRUE(file.commit()) << file.error();
    EXPECT_EQ(readFileBytes(path), content);
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}
