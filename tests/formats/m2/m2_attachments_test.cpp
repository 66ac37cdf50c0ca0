/*
 * Loads built M2 files through M2Loader::load and checks the attachment and camera arrays. Records
 * are read in both the older layout (256) and the later layout (264). Header counts above a sanity
 * cap are clamped with a warning, and the count actually loaded is logged at DEBUG.
 */
#include "formats/m2/m2_attachments.h"

#include <gtest/gtest.h>

#include "formats/m2/m2_cameras.h"
#include "formats/m2/m2_header.h"
#include "formats/m2/m2_loader.h"
#include "tests/support/capture.h"
#include "tests/support/m2_builder.h"
#include "tests/support/m2_effect_builder.h"

using namespace varnu;
using namespace varnu::test;

TEST(M2Attachments, ReadsRecordsOfEitherForm) {
    // b.vanilla() picks the record layout for the version, so each pass of the loop covers one
    // layout.
    for (uint32_t version : {256u, 264u}) {
        SCOPED_TRACE(version);
        M2Builder b(version);
        M2AttachmentFixture hand{7, 12, {1.5f, -2.0f, 3.25f}};
        // A default record comes first, so reading index 1 also checks the stride between records.
        b.records(M2Header::kAttachments, {m2AttachmentRecord({}, b.vanilla()), m2AttachmentRecord(hand, b.vanilla())});
        LogCapture log;
        const M2Model m = M2Loader::load(b.bytes());
        ASSERT_EQ(m.attachments.size(), 2u);
        EXPECT_EQ(m.attachments[1].id, 7u);
        EXPECT_EQ(m.attachments[1].bone, 12);
        EXPECT_EQ(m.attachments[1].position, (M2Vec3{1.5f, -2.0f, 3.25f}));
        EXPECT_TRUE(log.has("DEBUG", "  Attachments: 2"));
    }
}

TEST(M2Attachments, ClampsTheCountAndReadsNoneWhenTheArrayDoesNotFit) {
    // With 4096 records placed and 5000 stated, the count is clamped to the cap and all 4096 are
    // read. With 3 placed and 4 stated, the count is under the cap but the array overruns the
    // file, so none are read and nothing is warned.
    const struct {
        const char* name;
        uint32_t placed;
        uint32_t stated;
        size_t expected;
        bool warned;
    } cases[] = {
        {"clamped to what is held", 4096, 5000, 4096, true},
        {"one more than held", 3, 4, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        M2Builder b(264);
        b.records(M2Header::kAttachments, std::vector<std::vector<uint8_t>>(c.placed, m2AttachmentRecord({}, false)));
        // The header count is overwritten after the records are placed, so the stated count can
        // differ from what the file holds.
        b.headerU32(M2Header::kAttachments, c.stated);
        LogCapture log;
        const M2Model m = M2Loader::load(b.bytes());
        EXPECT_EQ(m.attachments.size(), c.expected);
        // The expected warning names 5000, so it can only appear in the clamped case.
        EXPECT_EQ(log.has("WARN", "M2: header field nAttachments=5000 exceeds sanity cap 4096, clamping"), c.warned);
        EXPECT_TRUE(log.has("DEBUG", "  Attachments: " + std::to_string(c.expected)));
    }
}

TEST(M2Cameras, ReadsRecordsOfEitherForm) {
    for (uint32_t version : {256u, 264u}) {
        SCOPED_TRACE(version);
        M2Builder b(version);
        M2CameraFixture portrait{1, 0.95f, 27.5f, 0.25f, {0.5f, 0.25f, 2.0f}, {-1.0f, 0.0f, 1.5f}};
        b.records(M2Header::kCameras, {m2CameraRecord(portrait, b.vanilla())});
        LogCapture log;
        const M2Model m = M2Loader::load(b.bytes());
        ASSERT_EQ(m.cameras.size(), 1u);
        const M2Camera& c = m.cameras[0];
        EXPECT_EQ(c.type, 1u);
        EXPECT_EQ(c.fieldOfView, 0.95f);
        EXPECT_EQ(c.farClip, 27.5f);
        EXPECT_EQ(c.nearClip, 0.25f);
        EXPECT_EQ(c.position, (M2Vec3{0.5f, 0.25f, 2.0f}));
        EXPECT_EQ(c.target, (M2Vec3{-1.0f, 0.0f, 1.5f}));
        EXPECT_TRUE(log.has("DEBUG", "  Cameras: 1"));
    }
}

TEST(M2Cameras, ClampsTheCountTo64) {
    M2Builder b(264);
    // The 64 records fill the cap exactly, and the header's 65 is one above it.
    b.records(M2Header::kCameras, std::vector<std::vector<uint8_t>>(64, m2CameraRecord({}, false)));
    b.headerU32(M2Header::kCameras, 65);
    LogCapture log;
    const M2Model m = M2Loader::load(b.bytes());
    EXPECT_EQ(m.cameras.size(), 64u);
    EXPECT_TRUE(log.has("WARN", "M2: header field nCameras=65 exceeds sanity cap 64, clamping"));
    EXPECT_TRUE(log.has("DEBUG", "  Cameras: 64"));
}
