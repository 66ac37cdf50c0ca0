/*
 * Checks AtomicFileStream, an output stream that collects bytes under a temporary name and puts
 * them under the final path only when commit succeeds. The tests track tellp through buffered and
 * oversized writes, seek back to patch bytes, and seek to the end to append. They also check that
 * an abandoned stream, a commit failing on a file-size limit, and a path below a regular file all
 * leave the earlier file unchanged and no stray entry behind.
 */
#include "core/atomic_file_stream.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using varnu::AtomicFileStream;
using varnu::readFileBytes;
using varnu::test::TempDir;

TEST(AtomicFileStream, WritesThroughTheBufferAndCountsPositions) {
    TempDir dir;
    const std::string path = dir / "pack.zip";
    AtomicFileStream out(path);
    ASSERT_TRUE(out.isOpen());
    EXPECT_EQ(out.tellp(), 0);
    out << "abc";
    // tellp counts bytes handed to the stream, whether or not they have reached the file yet.
    EXPECT_EQ(out.tellp(), 3);
    const std::string big(3u << 20, 'x');  // larger than the buffer: goes around it
    out.write(big.data(), static_cast<std::streamsize>(big.size()));
    out.put('!');
    // 3 bytes of "abc", then 3 << 20 = 3145728 bytes of 'x', then 1 for '!', so 3145732 in all.
    EXPECT_EQ(out.tellp(), static_cast<std::streamoff>(3 + big.size() + 1));
    // Before commit, nothing exists under the final name, even though more than 3 MiB has gone
    // past the buffer.
    EXPECT_FALSE(fs::exists(path));
    ASSERT_TRUE(out.commit());
    const std::vector<uint8_t> bytes = readFileBytes(path);
    ASSERT_EQ(bytes.size(), 3 + big.size() + 1);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "abcx");
    EXPECT_EQ(bytes.back(), '!');
}

TEST(AtomicFileStream, SeeksBackToFillInAndOnToTheEnd) {
    TempDir dir;
    const std::string path = dir / "pack.zip";
    AtomicFileStream out(path);
    ASSERT_TRUE(out.isOpen());
    out << "hello world";
    // Seeking back and writing overwrites "h" in place rather than inserting, and tellp then
    // reports 1, not the end.
    out.seekp(0);
    out << "J";
    EXPECT_EQ(out.tellp(), 1);
    // "hello world" is 11 bytes, so after seeking to the end the '!' lands at offset 11 and tellp
    // reads 12.
    out.seekp(0, std::ios::end);
    out << "!";
    EXPECT_EQ(out.tellp(), 12);
    ASSERT_TRUE(out.commit());
    const std::vector<uint8_t> bytes = readFileBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Jello world!");
}

TEST(AtomicFileStream, FailedOrAbandonedWriteKeepsTheEarlierFile) {
    TempDir dir;
    const std::string path = dir.write("pack.zip", std::string("earlier"));
    {
        AtomicFileStream abandoned(path);
        abandoned << "never committed";
    }
    // The abandoned stream was destroyed without commit, so the file still holds the 7 bytes of
    // "earlier".
    EXPECT_EQ(readFileBytes(path).size(), 7u);

    bool committed = true;
    {
        // With a 4096-byte file-size limit, the 10000-byte write cannot be stored, so commit must
        // report false; the limit ends with this scope, before the file is read back.
        varnu::test::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        AtomicFileStream out(path);
        const std::string data(10000, 'y');
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        committed = out.commit();
    }
    EXPECT_FALSE(committed);
    EXPECT_EQ(readFileBytes(path).size(), 7u);
    // Exactly one entry is left, the earlier file, so the failed temporary was removed as well.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // A regular file cannot hold a child, so the stream never opens, and commit on an unopened
    // stream fails too.
    AtomicFileStream blocked(dir / "pack.zip/inside");
    EXPECT_FALSE(blocked.isOpen());
    EXPECT_FALSE(blocked.commit());
}
