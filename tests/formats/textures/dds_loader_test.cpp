/*
 * Checks DDSLoader::load, which validates a DDS header and keeps the block-compressed levels as
 * raw bytes rather than decoding them. Files are built with DdsBuilder and cut with prefixOf. Each
 * refusal shows as an empty image plus exactly one WARN line seen through LogCapture. The tests
 * cover every refusal message, the FourCC and DX10 routes to DXT1, DXT3 and DXT5, the side limits,
 * and how a mip chain is read when its count and the file length disagree.
 */
#include "formats/textures/dds_loader.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/capture.h"
#include "tests/support/dds_builder.h"
#include "tests/support/texture_checks.h"

using varnu::BLPVersion;
using varnu::DDSLoader;
using varnu::DecodedImage;
using varnu::TextureFormat;
using varnu::test::DdsBuilder;
using varnu::test::expectEmptyImage;
using varnu::test::LogCapture;
using varnu::test::prefixOf;

TEST(DdsLoader, RefusesWithTheirLines) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    // Four magic bytes plus the standard 124-byte header make 128, so 127 is one short.
    // Non-printable FourCC bytes print as '?': 0x1F and 0x7F are replaced while 'A' and '~' are
    // kept. A DX10 header adds 20 bytes, so such a file needs 148. An 8 x 8 DXT5 level is 2 x 2
    // blocks of 16 bytes, 64 in all, so 128 + 63 bytes is one short.
    const Case cases[] = {
        {"127 bytes", prefixOf(DdsBuilder().levels(8, 1).bytes(), 127), "DDS too small: 127 bytes"},
        {"wrong magic", DdsBuilder().magic("DDS_").levels(8, 1).bytes(), "DDS header not recognised"},
        {"header size 128", DdsBuilder().headerSize(128).levels(8, 1).bytes(), "DDS header not recognised"},
        {"width 8193", DdsBuilder().size(8193, 4).levels(8, 1).bytes(), "DDS dimensions out of range: 8193x4"},
        {"height 0", DdsBuilder().size(4, 0).levels(8, 1).bytes(), "DDS dimensions out of range: 4x0"},
        {"width written signed", DdsBuilder().size(0x80000000, 4).bytes(),
         "DDS dimensions out of range: -2147483648x4"},
        {"no FourCC flag", DdsBuilder().pixelFlags(0x40).levels(8, 1).bytes(),
         "DDS is not block compressed; use a .png sidecar instead"},
        {"ATI2", DdsBuilder().fourCc("ATI2").levels(16, 1).bytes(), "DDS format 'ATI2' is not DXT1/DXT3/DXT5"},
        {"FourCC of zeros", DdsBuilder().fourCc(std::string(4, '\0')).levels(16, 1).bytes(),
         "DDS format '" + std::string(4, '?') + "' is not DXT1/DXT3/DXT5"},
        {"FourCC with bytes 0x1F and 0x7F", DdsBuilder().fourCc(std::string{'\x1F', 'A', '~', '\x7F'}).bytes(),
         "DDS format '?A~?' is not DXT1/DXT3/DXT5"},
        {"DX10 under 148 bytes", prefixOf(DdsBuilder().dx10(71).bytes(), 147),
         "DDS claims a DX10 header but is too small to hold one"},
        {"DXGI 98", DdsBuilder().dx10(98).levels(16, 1).bytes(), "DDS DXGI format 98 is not BC1/BC2/BC3"},
        {"1 x 1 header without data", DdsBuilder().size(1, 1).bytes(), "DDS is shorter than its own level 0 (1x1)"},
        {"DXT5 level 0 one byte short",
         prefixOf(DdsBuilder().fourCc("DXT5").size(8, 8).levels(16, 1).bytes(), 128 + 63),
         "DDS is shorter than its own level 0 (8x8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case makes the one-line count cover only this load.
        LogCapture log;
        expectEmptyImage(DDSLoader::load(c.bytes));
        ASSERT_EQ(log.lines().size(), 1u) << testing::PrintToString(log.messages());
        EXPECT_EQ(log.lines()[0].level, "WARN");
        EXPECT_EQ(log.lines()[0].message, c.message);
    }
}

TEST(DdsLoader, ReadsEveryBlockFormatByFourCcOrDxgi) {
    struct Case {
        const char* name;
        DdsBuilder builder;
        TextureFormat format;
        size_t blockBytes;
        size_t dataStart;
    };
    // DXGI values come in pairs, each pair naming one format, and the DX10 header moves the data
    // start from 128 to 148.
    const Case cases[] = {
        {"DXT1", DdsBuilder().fourCc("DXT1"), TextureFormat::DXT1, 8, 128},
        {"DXT3", DdsBuilder().fourCc("DXT3"), TextureFormat::DXT3, 16, 128},
        {"DXT5", DdsBuilder().fourCc("DXT5"), TextureFormat::DXT5, 16, 128},
        {"DXGI 71", DdsBuilder().dx10(71), TextureFormat::DXT1, 8, 148},
        {"DXGI 72", DdsBuilder().dx10(72), TextureFormat::DXT1, 8, 148},
        {"DXGI 74", DdsBuilder().dx10(74), TextureFormat::DXT3, 16, 148},
        {"DXGI 75", DdsBuilder().dx10(75), TextureFormat::DXT3, 16, 148},
        {"DXGI 77", DdsBuilder().dx10(77), TextureFormat::DXT5, 16, 148},
        {"DXGI 78", DdsBuilder().dx10(78), TextureFormat::DXT5, 16, 148},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case is const, so its builder is copied into a local before the chained calls.
        DdsBuilder builder = c.builder;
        // 8 x 4 is two blocks across and one down, so exactly two blocks follow the header.
        const std::vector<uint8_t> bytes = builder.size(8, 4).levels(c.blockBytes, 1).bytes();
        ASSERT_EQ(bytes.size(), c.dataStart + 2 * c.blockBytes);
        const DecodedImage image = DDSLoader::load(bytes);
        EXPECT_EQ(image.format, c.format);
        EXPECT_EQ(image.width, 8);
        EXPECT_EQ(image.height, 4);
        EXPECT_EQ(image.version, BLPVersion::BLP2);
        EXPECT_EQ(image.channels, 4u);
        // DDS levels stay compressed: rgba is empty and mips[0] is the level's bytes exactly as
        // they appear in the file.
        EXPECT_TRUE(image.rgba.empty());
        ASSERT_EQ(image.mips.size(), 1u);
        EXPECT_EQ(image.mips[0], std::vector<uint8_t>(bytes.begin() + long(c.dataStart), bytes.end()));
    }
}

TEST(DdsLoader, SidesAtTheirLimits) {
    // 8192 is the widest accepted side, since 8193 is refused; 8192 / 4 gives 2048 blocks of 8
    // bytes.
    const DecodedImage wide = DDSLoader::load(DdsBuilder().size(8192, 4).levels(8, 1).bytes());
    EXPECT_EQ(wide.width, 8192);
    ASSERT_EQ(wide.mips.size(), 1u);
    EXPECT_EQ(wide.mips[0].size(), 2048u * 8);

    // A 1 x 1, a 4 x 4 and a 5 x 5 DXT1 level take 8, 8 and 32 bytes.
    for (auto [side, expected] : {std::pair<uint32_t, size_t>{1, 8}, {4, 8}, {5, 32}}) {
        const DecodedImage image = DDSLoader::load(DdsBuilder().size(side, side).levels(8, 1).bytes());
        ASSERT_EQ(image.mips.size(), 1u) << side;
        EXPECT_EQ(image.mips[0].size(), expected) << side;
    }
}

TEST(DdsLoader, ReadsTheMipChain) {
    // Sides 256 down to 1 give nine levels; level 0 is 64 x 64 blocks of 16 bytes, 65536, and the
    // 1 x 1 level is a single block. The expectations show each level's bytes hold its number
    // counting from 1.
    const std::vector<uint8_t> bytes = DdsBuilder().fourCc("DXT5").size(256, 256).mipMapCount(9).levels(16, 9).bytes();
    const DecodedImage image = DDSLoader::load(bytes);
    ASSERT_EQ(image.mips.size(), 9u);
    EXPECT_EQ(image.mipCount, 9u);
    EXPECT_EQ(image.mips.front(), std::vector<uint8_t>(65536, 1));
    EXPECT_EQ(image.mips.back(), std::vector<uint8_t>(16, 9));

    // Cut inside the fifth level (16 x 16, 256 bytes at 128 + 65536 + 16384 + 4096 + 1024).
    LogCapture log;
    // Four whole levels remain; the loader keeps them, lowers mipCount to match, leaves the sides
    // as in the header and logs one warning.
    const DecodedImage cutShort = DDSLoader::load(prefixOf(bytes, 128 + 65536 + 16384 + 4096 + 1024 + 100));
    EXPECT_EQ(cutShort.mips.size(), 4u);
    EXPECT_EQ(cutShort.mipCount, 4u);
    EXPECT_EQ(cutShort.width, 256);
    EXPECT_TRUE(log.has("WARN", "DDS mip chain ends at level 4 of 9; the rest of the file is missing"));
}

TEST(DdsLoader, MipCountZeroReadsOneLevelAndLargeCountsReadOnlyWhatIsThere) {
    // The file holds four levels, but a count of 0 reads only level 0.
    const DecodedImage single = DDSLoader::load(DdsBuilder().size(8, 8).mipMapCount(0).levels(8, 4).bytes());
    EXPECT_EQ(single.mips.size(), 1u);

    // A count far beyond the chain reads further one-block levels while the file holds them;
    // nothing is sized from the count itself.
    LogCapture log;
    // 4 x 4 and every smaller side take one 8-byte block, so all six levels in the file are read
    // before the data runs out.
    const DecodedImage many = DDSLoader::load(DdsBuilder().size(4, 4).mipMapCount(0xFFFFFFFF).levels(8, 6).bytes());
    EXPECT_EQ(many.mips.size(), 6u);
    EXPECT_EQ(many.mips[5], std::vector<uint8_t>(8, 6));
    EXPECT_TRUE(log.has("WARN", "DDS mip chain ends at level 6 of 4294967295; the rest of the file is missing"));
}

TEST(DdsLoader, EveryTruncatedFileIsRefusedCleanly) {
    // One file uses a FourCC and one a DX10 header; the 5 x 5 DXT1 level is 2 x 2 blocks, 32 bytes
    // after the first 148.
    for (const std::vector<uint8_t>& bytes : {DdsBuilder().fourCc("DXT5").size(8, 8).levels(16, 1).bytes(),
                                              DdsBuilder().dx10(71).size(5, 5).levels(8, 1).bytes()}) {
        ASSERT_EQ(DDSLoader::load(bytes).mips.size(), 1u);
        // Every prefix from 0 bytes up to one short of the full file must give zero width and no
        // levels, while the full file reads exactly one level.
        for (size_t length = 0; length < bytes.size(); ++length) {
            const DecodedImage image = DDSLoader::load(prefixOf(bytes, length));
            ASSERT_EQ(image.width, 0) << "prefix of " << length << " bytes";
            ASSERT_TRUE(image.mips.empty());
        }
    }
}
