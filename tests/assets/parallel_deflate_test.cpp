#include "assets/parallel_deflate.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/deflate_pieces.h"
#include "core/crc32.h"
#include "tests/support/byte_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace varnu::assets;
using varnu::test::TempDir;

namespace {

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

TEST(ParallelDeflate, EndsAtAFileThatCannotBeReadOrAPieceRefused) {
    TempDir dir;
    const std::string good = dir.write("good", std::string(5000, 'g'));
    const std::string big = dir.write("big", varnu::test::patternBytes(3 * kDeflatePieceBytes, 1));
    struct Case {
        const char* name;
        DeflateSource bad;
    };
    const Case cases[] = {{"missing", {dir / "missing", 10}},
                          {"shrank", {good, 6000}},    // listed larger than it is now
                          {"grew", {good, 4000}},      // listed smaller than it is now
                          {"folder", {dir.path(), 10}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t taken = 0;
        const std::vector<DeflateSource> sources = {{good, 5000}, {big, 3 * kDeflatePieceBytes}, c.bad, {good, 5000}};
        const DeflateOutcome outcome = deflateInOrder(sources, 3, [&](const DeflatedPiece&) {
            ++taken;
            return true;
        });
        EXPECT_EQ(outcome.kind, DeflateOutcome::Kind::Unreadable);
        EXPECT_EQ(outcome.source, 2u);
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
