#include "assets/parallel_deflate.h"

#include <cerrno>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "assets/deflate_pieces.h"
#include "core/crc32.h"
#include "tests/support/byte_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace varnu::assets;
using varnu::test::TempDir;

namespace {

struct stat statusOf(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status;
}

bool sameChangeTime(const struct stat& a, const struct stat& b) {
    return a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

struct Received {
    std::vector<std::vector<uint8_t>> deflated;  // per source, its pieces joined
    std::vector<uint32_t> crcs;                  // per source, combined
    std::vector<std::string> order;              // "source:first:last" per piece
};

}  // namespace

TEST(ParallelDeflate, HandsOverEveryPieceInOrderWhateverTheWorkers) {
    TempDir dir;
    const std::vector<size_t> sizes = {0, 700, 2 * kDeflatePieceBytes + 5000, 30, kDeflatePieceBytes};
    std::vector<DeflateSource> sources;
    std::vector<std::vector<uint8_t>> contents;
    for (size_t i = 0; i < sizes.size(); ++i) {
        contents.push_back(varnu::test::patternBytes(sizes[i], static_cast<uint8_t>(i)));
        sources.push_back({dir.write("f" + std::to_string(i), contents.back()), sizes[i]});
    }
    const std::vector<std::string> expectedOrder = {"0:1:1", "1:1:1", "2:1:0", "2:0:0", "2:0:1", "3:1:1", "4:1:1"};

    for (unsigned workers : {0u, 1u, 4u}) {
        SCOPED_TRACE(workers);
        Received got;
        got.deflated.resize(sources.size());
        got.crcs.resize(sources.size());
        const DeflateOutcome outcome = deflateInOrder(sources, workers, [&](const DeflatedPiece& piece) {
            got.order.push_back(std::to_string(piece.source) + ":" + std::to_string(piece.first) + ":" +
                                std::to_string(piece.last));
            std::vector<uint8_t>& joined = got.deflated[piece.source];
            joined.insert(joined.end(), piece.bytes->begin(), piece.bytes->end());
            uint32_t& crc = got.crcs[piece.source];
            crc = piece.first ? piece.crc : varnu::crc32Combine(crc, piece.crc, piece.inputSize);
            return true;
        });
        EXPECT_EQ(outcome.kind, DeflateOutcome::Kind::Done);
        EXPECT_EQ(got.order, expectedOrder);
        for (size_t i = 0; i < sources.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(varnu::test::rawInflateForTest(got.deflated[i], sizes[i]), contents[i]);
            EXPECT_EQ(got.crcs[i], varnu::test::crc32ForTest(contents[i]));
        }
    }
}

TEST(ParallelDeflate, EndsAtAFileThatCannotBeReadHasChangedOrAPieceRefused) {
    TempDir dir;
    const std::string good = dir.write("good", std::string(5000, 'g'));
    const std::string big = dir.write("big", varnu::test::patternBytes(3 * kDeflatePieceBytes, 1));
    using Kind = DeflateOutcome::Kind;
    struct Case {
        const char* name;
        DeflateSource bad;
        Kind kind;
        int reason;  // for Unreadable
    };
    // Found as another file of its size: the one the walk found was replaced since.
    DeflateSource replaced{good, 5000, true, false, fileStampOf(statusOf(good))};
    replaced.found.inode += 1;
    const Case cases[] = {{"missing", {dir / "missing", 10}, Kind::Unreadable, ENOENT},
                          {"shrank", {good, 6000}, Kind::Changed, 0},  // listed larger than it is now
                          {"grew", {good, 4000}, Kind::Changed, 0},    // listed smaller than it is now
                          {"folder", {dir.path(), 10}, Kind::Unreadable, EISDIR},
                          {"replaced", replaced, Kind::Changed, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t taken = 0;
        const std::vector<DeflateSource> sources = {{good, 5000}, {big, 3 * kDeflatePieceBytes}, c.bad, {good, 5000}};
        const DeflateOutcome outcome = deflateInOrder(sources, 3, [&](const DeflatedPiece&) {
            ++taken;
            return true;
        });
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.source, 2u);
        EXPECT_EQ(c.kind == Kind::Unreadable ? outcome.reason : 0, c.reason);
        EXPECT_EQ(taken, 4u);  // the pieces before it
    }

    // A refusal ends the run at once, with the workers still far ahead joined.
    std::vector<DeflateSource> many(200, {big, 3 * kDeflatePieceBytes});
    size_t taken = 0;
    const DeflateOutcome refused = deflateInOrder(many, 4, [&](const DeflatedPiece&) { return ++taken < 2; });
    EXPECT_EQ(refused.kind, DeflateOutcome::Kind::Refused);
    EXPECT_EQ(refused.source, 0u);
    EXPECT_EQ(taken, 2u);
}

TEST(ParallelDeflate, AFileRewrittenBetweenItsPiecesIsNeverHandedOverMixed) {
    // No workers: the calling thread reads each piece only after the one before was handed over,
    // so the file can be rewritten in place between the two reads.
    const size_t size = 3 * kDeflatePieceBytes + 5000;
    // Each piece then starts with matches into the bytes before it, its window.
    const std::vector<uint8_t> before = varnu::test::repeatedPatternBytes(size, 3000, 1);
    const std::vector<uint8_t> after = varnu::test::repeatedPatternBytes(size, 3000, 2);
    for (const bool waitForTheChangeTime : {false, true}) {
        SCOPED_TRACE(waitForTheChangeTime ? "rewritten once its change time moved" : "rewritten at once");
        TempDir dir;
        const std::string path = dir.write("f", before);
        const struct stat written = statusOf(path);
        std::vector<uint8_t> joined;
        uint32_t crc = 0;
        uint64_t length = 0;
        const DeflateOutcome outcome = deflateInOrder({{path, size}}, 0, [&](const DeflatedPiece& piece) {
            joined.insert(joined.end(), piece.bytes->begin(), piece.bytes->end());
            crc = piece.first ? piece.crc : varnu::crc32Combine(crc, piece.crc, piece.inputSize);
            length += piece.inputSize;
            if (piece.first) {
                do varnu::test::overwriteInPlace(path, after);
                while (waitForTheChangeTime && sameChangeTime(statusOf(path), written));
            }
            return true;
        });
        if (waitForTheChangeTime) {
            EXPECT_EQ(outcome.kind, DeflateOutcome::Kind::Changed);
            EXPECT_EQ(length, kDeflatePieceBytes);  // the first piece alone went out
        } else if (outcome.kind == DeflateOutcome::Kind::Done) {
            // Too quick for the file system's clock: the member is then whatever its reads gave,
            // but its stream inflates to exactly the bytes its CRC-32 covers.
            const auto inflated = varnu::test::rawInflateForTest(joined, size);
            ASSERT_TRUE(inflated.has_value());
            EXPECT_EQ(varnu::test::crc32ForTest(*inflated), crc);
        } else {
            EXPECT_EQ(outcome.kind, DeflateOutcome::Kind::Changed);
        }
    }
}
