/*
 * Checks the plain byte-file helpers and buildMessage. writeFileBytes creates parent folders and
 * reports failure as false. The single-argument readFileBytes returns empty for a missing file, an
 * empty file or a folder, while the reporting form returns false on a failed read. Permission
 * cases run in a child process under another user, so that root's rights do not hide the refusal.
 */
#include "core/file_bytes.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/build_message.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

using varnu::readFileBytes;
using varnu::writeFileBytes;
using varnu::test::TempDir;

TEST(FileBytes, WritesWithParentsAndReadsBack) {
    TempDir dir;
    const std::vector<uint8_t> bytes = {0, 1, 2, 0xFF, 0, 'x'};
    const std::string path = dir / "a/b/c.bin";
    ASSERT_TRUE(writeFileBytes(path, bytes.data(), bytes.size()));
    EXPECT_EQ(readFileBytes(path), bytes);
    // A shorter second write replaces the content, and no byte of the first write remains.
    ASSERT_TRUE(writeFileBytes(path, "z", 1));  // replaces
    EXPECT_EQ(readFileBytes(path), std::vector<uint8_t>{'z'});
}

TEST(FileBytes, MissingAndEmptyFilesReadAsEmpty) {
    TempDir dir;
    EXPECT_TRUE(readFileBytes(dir / "missing").empty());
    EXPECT_TRUE(readFileBytes(dir.write("empty", std::string())).empty());
    // A folder also reads as empty rather than failing.
    EXPECT_TRUE(readFileBytes(dir.path()).empty());
}

TEST(FileBytes, WriteFailuresReturnFalse) {
    TempDir dir;
    const std::string blocker = dir.write("file", std::string("x"));
    // The parent is a regular file, the next path is a folder, and /dev/full fails every write
    // with ENOSPC.
    EXPECT_FALSE(writeFileBytes(blocker + "/below", "y", 1));
    EXPECT_FALSE(writeFileBytes(dir.path(), "y", 1));
    EXPECT_FALSE(writeFileBytes("/dev/full", "y", 1));  // a full disk
    dir.mkdir("locked");
    dir.openToEveryone();
    ::chmod((dir / "locked").c_str(), 0555);
    const std::string target = dir / "locked/f";
    // The write is tried as another user, for whom the 0555 folder refuses new files; 0 means
    // writeFileBytes returned false.
    EXPECT_EQ(varnu::test::runAsOtherUser([&] { return writeFileBytes(target, "y", 1) ? 1 : 0; }), 0);
}

TEST(BuildMessage, StreamsTextsAndDecimalNumbers) {
    const uint8_t small = 7;
    const int8_t negative = -3;
    // Narrow integer types such as uint8_t and int8_t come out as decimal numbers, not characters.
    EXPECT_EQ(varnu::buildMessage("a=", 12, " b=", small, " c=", negative, " d=", 4000000000u, " ", std::string("s"), 'x'),
              "a=12 b=7 c=-3 d=4000000000 sx");
    EXPECT_EQ(varnu::buildMessage(), "");
}

TEST(BuildMessage, HexIsUnpaddedLowerCaseAndLeavesLaterNumbersDecimal) {
    // Hex prints without padding in lower case, zero prints as "0", and the following 255 is
    // decimal again.
    EXPECT_EQ(varnu::buildMessage("0x", varnu::Hex{0x4D434E4B}, " ", 255, " 0x", varnu::Hex{0}), "0x4d434e4b 255 0x0");
}

TEST(FileBytes, ReportingReadTellsFailureFromEmpty) {
    TempDir dir;
    const std::vector<uint8_t> big = std::vector<uint8_t>(300000, 0x5A);
    const std::string bigPath = dir / "big.bin";
    ASSERT_TRUE(writeFileBytes(bigPath, big.data(), big.size()));
    // out starts non-empty to show that it is replaced, not appended to.
    std::vector<uint8_t> out{1};
    EXPECT_TRUE(readFileBytes(bigPath, out));
    EXPECT_EQ(out, big);
    EXPECT_TRUE(readFileBytes(dir.write("empty", std::string()), out));
    EXPECT_TRUE(out.empty());

    out = {1};
    // A missing file returns false, unlike an empty file, and still leaves out empty.
    EXPECT_FALSE(readFileBytes(dir / "missing", out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(readFileBytes(dir.path(), out));

    const std::string locked = dir.write("locked", std::string("secret"));
    dir.openToEveryone();
    ::chmod(locked.c_str(), 0);
    // The file with mode 0 cannot be read by the other user, so the reporting read returns false.
    EXPECT_EQ(varnu::test::runAsOtherUser([&] {
                  std::vector<uint8_t> bytes;
                  return readFileBytes(locked, bytes) ? 1 : 0;
              }),
              0);
}
