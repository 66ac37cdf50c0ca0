/*
 * Checks the three conversion jobs: texture to PNG, model to WOM and building to WOB. Each job
 * takes a source path and an output path and returns whether it wrote the output. The cases write
 * sample sources into a TempDir, run a job, and read the result back through stb_image, WOMLoader
 * or WOBLoader. Every refusal is checked twice: once for the false return, and once for the
 * absence of any output file. One case runs in a child process as another user, so that permission
 * and file-size limits force writes to fail.
 */
#include "openformats/conversion_jobs.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "core/file_bytes.h"
#include "openformats/wob_loader.h"
#include "openformats/wom_loader.h"
#include "tests/support/blp_builder.h"
#include "tests/support/open_format_sources.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using varnu::DecodedImage;
using varnu::readFileBytes;
using varnu::tools::convertBLPToPNG;
using varnu::tools::convertM2ToWOM;
using varnu::tools::convertWMOToWOB;
using varnu::tools::writeImageAsPNG;
using varnu::test::TempDir;

namespace {

// A decode failure leaves this at 0x0 with no pixels, so comparisons against expected pixels then
// fail instead of reading garbage.
struct DecodedPng {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

// stb_image is asked for 4 channels whatever the file stores, so rgba always holds width*height*4
// bytes; for example, a 2x2 image gives 16 bytes.
DecodedPng decodePng(const std::string& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    DecodedPng png;
    int channels = 0;
    unsigned char* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &png.width, &png.height, &channels, 4);
    if (pixels == nullptr) return png;
    // The pixels are copied before stbi_image_free releases the buffer on the next line.
    png.rgba.assign(pixels, pixels + size_t(png.width) * size_t(png.height) * 4);
    stbi_image_free(pixels);
    return png;
}

// The buffer length is set apart from the dimensions, so a case can build pixels that disagree
// with width*height*4.
DecodedImage imageOf(int32_t width, int32_t height, size_t bytes) {
    DecodedImage image;
    image.width = width;
    image.height = height;
    image.rgba.assign(bytes, 0x7F);
    return image;
}

// Counts files and folders directly inside `folder`, without descending, so a stray temporary file
// or subfolder changes the count.
size_t entriesIn(const std::string& folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
}

}  // namespace

// The folders new/folder do not exist beforehand, so success also shows that the job creates the
// target's folders.
TEST(BlpToPng, WritesTheDecodedTopLevel) {
    TempDir dir;
    const std::string blp = dir.write("tex/Foo.blp", varnu::test::sampleTextureBlp());
    const std::string png = dir / "new/folder/Foo.png";
    ASSERT_TRUE(convertBLPToPNG(blp, png));
    const DecodedPng decoded = decodePng(png);
    EXPECT_EQ(decoded.width, 2);
    EXPECT_EQ(decoded.height, 2);
    EXPECT_EQ(decoded.rgba, varnu::test::sampleTexturePixels());
}

TEST(BlpToPng, RefusesUnusableSourcesWithoutWriting) {
    TempDir dir;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"not a BLP", {'B', 'L', 'P', '9', 0, 0, 0, 0, 0, 0}},
        {"JPEG BLP1", varnu::test::BlpBuilder(1).compression(0).bytes()},
    };
    // Every case rewrites the same t.blp, and each must leave no t.png behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string blp = dir.write("t.blp", c.bytes);
        EXPECT_FALSE(convertBLPToPNG(blp, dir / "t.png"));
        EXPECT_FALSE(fs::exists(dir / "t.png"));
    }
    EXPECT_FALSE(convertBLPToPNG(dir / "missing.blp", dir / "missing.png"));
    EXPECT_FALSE(fs::exists(dir / "missing.png"));
}

// As these cases show, both sides must lie within 1..8192 and the buffer must hold width*height*4
// bytes; a 3x3 image needs 36 bytes, so 35 is refused. Accepted images must decode back to the
// same bytes.
TEST(BlpToPng, RefusesImagesOutsideItsLimits) {
    TempDir dir;
    const struct {
        const char* name;
        DecodedImage image;
        bool written;
    } cases[] = {
        {"no pixels", imageOf(1, 1, 0), false},
        {"zero wide", imageOf(0, 1, 4), false},
        {"negative high", imageOf(1, -1, 4), false},
        {"8193 wide", imageOf(8193, 1, 8193 * 4), false},
        {"8193 high", imageOf(1, 8193, 8193 * 4), false},
        {"pixels short by a byte", imageOf(3, 3, 35), false},
        {"8192 wide", imageOf(8192, 1, 8192 * 4), true},
        {"8192 high", imageOf(1, 8192, 8192 * 4), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string png = dir / (std::string(c.name) + ".png");
        EXPECT_EQ(writeImageAsPNG(c.image, png), c.written);
        EXPECT_EQ(fs::exists(png), c.written);
        if (c.written) {
            EXPECT_EQ(decodePng(png).rgba, c.image.rgba);
        }
    }
}

// In the child, the sealed folder is readable by others but not writable, so converting into it
// fails and must leave only t.blp there. A 1000-byte file-size limit then makes the PNG write fail
// partway, and the open folder must stay empty, which shows that no partial or temporary file
// remains.
TEST(BlpToPng, AFailedWriteLeavesNoFile) {
    TempDir dir;
    const std::string blp = dir.write("sealed/t.blp", varnu::test::sampleTextureBlp());
    // Noise does not compress: its PNG is far above the size limit below.
    DecodedImage noise = imageOf(64, 64, 64 * 64 * 4);
    // A fixed seed gives the same noise on every run; each byte comes from the top 8 bits of the
    // state.
    uint32_t state = 12345;
    for (uint8_t& byte : noise.rgba) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    dir.mkdir("open");
    dir.openToEveryone();
    fs::permissions(dir / "sealed", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);

    // Each failing step returns its own code, so a nonzero result names the step that went wrong;
    // only 0 passes.
    const int code = varnu::test::runAsOtherUser([&] {
        if (convertBLPToPNG(blp, dir / "sealed/t.png")) return 1;
        if (entriesIn(dir / "sealed") != 1) return 2;
        // Ignoring SIGXFSZ turns a write past the limit into a write error instead of killing the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
        if (writeImageAsPNG(noise, dir / "open/noise.png")) return 4;
        return entriesIn(dir / "open") == 0 ? 0 : 5;
    });
    EXPECT_EQ(code, 0);
}

// The skin is found beside the model as Tree00.skin. The output path has no extension, and
// WOMLoader::load reads it back by that same path.
TEST(M2ToWomJob, WritesTheModelWithItsSkin) {
    TempDir dir;
    const std::string m2 = dir.write("World/Tree.m2", varnu::test::sampleModelM2());
    dir.write("World/Tree00.skin", varnu::test::sampleModelSkin());
    ASSERT_TRUE(convertM2ToWOM(m2, dir / "out/Tree"));
    const varnu::WOMModel model = varnu::WOMLoader::load(dir / "out/Tree");
    EXPECT_EQ(model.vertices.size(), 3u);
    EXPECT_EQ(model.indices, (std::vector<uint32_t>{0, 1, 2}));
}

// The three refusals are a model with no skin beside it, a missing source, and a junk body with a
// valid skin present. None of them may leave a .wom.
TEST(M2ToWomJob, WritesNothingWithoutGeometry) {
    TempDir dir;
    const std::string skinless = dir.write("Model.m2", varnu::test::sampleModelM2());
    EXPECT_FALSE(convertM2ToWOM(skinless, dir / "Model"));
    EXPECT_FALSE(convertM2ToWOM(dir / "missing.m2", dir / "missing"));
    const std::string junk = dir.write("Junk.m2", std::string("MD21 not a model"));
    dir.write("Junk00.skin", varnu::test::sampleModelSkin());
    EXPECT_FALSE(convertM2ToWOM(junk, dir / "Junk"));
    EXPECT_FALSE(fs::exists(dir / "Model.wom"));
    EXPECT_FALSE(fs::exists(dir / "missing.wom"));
    EXPECT_FALSE(fs::exists(dir / "Junk.wom"));
}

// The root declares 3 groups, but only 000 and 002 exist. The missing 001 still takes its slot as
// an empty group, so group i keeps matching file _00i.
TEST(WmoToWobJob, LoadsTheGroupFilesThatExist) {
    TempDir dir;
    const std::string root = dir.write("castle.wmo", varnu::test::sampleBuildingRoot(3));
    dir.write("castle_000.wmo", varnu::test::sampleBuildingGroup());
    dir.write("castle_002.wmo", varnu::test::sampleBuildingGroup());
    ASSERT_TRUE(convertWMOToWOB(root, dir / "castle"));
    const varnu::WOBBuilding building = varnu::WOBLoader::load(dir / "castle");
    EXPECT_EQ(building.name, "castle");
    ASSERT_EQ(building.groups.size(), 3u);
    EXPECT_FALSE(building.groups[0].vertices.empty());
    EXPECT_TRUE(building.groups[1].vertices.empty());
    EXPECT_FALSE(building.groups[2].vertices.empty());
}

// A root with zero groups, a missing root and an empty file are all refused. The folder then holds
// only hut.wmo and empty.wmo, so the count is 2.
TEST(WmoToWobJob, RefusesARootWithoutGroups) {
    TempDir dir;
    const std::string none = dir.write("hut.wmo", varnu::test::sampleBuildingRoot(0));
    EXPECT_FALSE(convertWMOToWOB(none, dir / "hut"));
    EXPECT_FALSE(convertWMOToWOB(dir / "gone.wmo", dir / "gone"));
    const std::string empty = dir.write("empty.wmo", std::vector<uint8_t>{});
    EXPECT_FALSE(convertWMOToWOB(empty, dir / "empty"));
    EXPECT_EQ(entriesIn(dir.path()), 2u);
}
