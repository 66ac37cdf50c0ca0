#include "assets/pack_saver.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "assets/pack_format.h"
#include "assets/zip_reader.h"
#include "tests/assets/zip_members.h"
#include "tests/support/byte_writer.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::FileTree;
using varnu::test::TempDir;
using varnu::test::zipMembers;

namespace {

using Reports = std::vector<std::pair<uint64_t, uint64_t>>;

struct Saved {
    PackResult result;
    Reports reports;
};

Saved save(const std::string& source, const std::string& pack, const std::string& name = "wotlk",
           bool stopped = false) {
    Saved saved;
    std::atomic<bool> stop{stopped};
    saved.result = savePack(
        source, pack, name, [&](uint64_t done, uint64_t total) { saved.reports.emplace_back(done, total); }, stop);
    return saved;
}

std::vector<std::string> folderListing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(PackDescription, ExactBytes) {
    EXPECT_EQ(packDescription("wotlk", 3), "{\n  \"pack_format\": 1,\n  \"name\": \"wotlk\",\n  \"file_count\": 3\n}\n");
    EXPECT_EQ(packDescription("wotlk", 3).size(), 61u);
    EXPECT_EQ(packDescription("", 0).size(), 56u);
    EXPECT_EQ(packDescription("a\"b", 12), "{\n  \"pack_format\": 1,\n  \"name\": \"a\"b\",\n  \"file_count\": 12\n}\n");
}

TEST(PackSaver, NothingAtTheSourceWritesNothing) {
    TempDir dir;
    const std::string file = dir.write("file.txt", "x");
    for (const std::string& source : {dir / "missing", file}) {
        SCOPED_TRACE(source);
        const Saved saved = save(source, dir / "out.zip");
        EXPECT_FALSE(saved.result.ok);
        EXPECT_EQ(saved.result.error, "there is nothing at " + source);
        EXPECT_FALSE(fs::exists(dir / "out.zip"));
    }
}

TEST(PackSaver, EmptyFolderGivesTheDescriptionAlone) {
    TempDir dir;
    const std::string source = dir.mkdir("out");
    const Saved saved = save(source, dir / "p.zip", "");
    EXPECT_TRUE(saved.result.ok) << saved.result.error;
    EXPECT_EQ(saved.result.files, 1u);
    EXPECT_EQ(saved.result.bytes, 56u);
    EXPECT_EQ(saved.result.packedBytes, fs::file_size(dir / "p.zip"));
    EXPECT_TRUE(saved.reports.empty());
    const auto members = zipMembers(dir / "p.zip");
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].first, "pack.json");
    EXPECT_EQ(members[0].second, bytesOf(packDescription("", 0)));
}

TEST(PackSaver, NamesMembersUnderDataBehindTheDescription) {
    TempDir dir;
    const FileTree tree = {{"expansions/wotlk/manifest.json", bytesOf("{}")},
                           {"expansions/wotlk/world/a.blp", varnu::test::patternBytes(5000, 2)},
                           {".hidden", bytesOf("h")}};
    varnu::test::writeTree(dir / "out", tree);
    const Saved saved = save(dir / "out", dir / "p.zip");
    ASSERT_TRUE(saved.result.ok) << saved.result.error;
    EXPECT_EQ(saved.result.files, 4u);
    const auto members = zipMembers(dir / "p.zip");
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].first, "pack.json");
    EXPECT_EQ(members[0].second, bytesOf(packDescription("wotlk", 3)));
    FileTree packed;
    uint64_t bytes = members[0].second.size();
    for (size_t i = 1; i < members.size(); ++i) {
        ASSERT_EQ(members[i].first.rfind("Data/", 0), 0u) << members[i].first;
        packed[members[i].first.substr(5)] = members[i].second;
        bytes += members[i].second.size();
    }
    EXPECT_EQ(packed, tree);
    EXPECT_EQ(saved.result.bytes, bytes);

    std::ifstream in(dir / "p.zip", std::ios::binary);
    std::vector<ZipEntry> entries;
    std::string error;
    ASSERT_TRUE(readZipDirectory(in, entries, error));
    EXPECT_EQ(entries[0].localHeaderOffset, 0u);
}

TEST(PackSaver, ReportsProgressEvery200Files) {
    struct Case {
        int files;
        Reports reports;
    };
    const Case cases[] = {{1, {{1, 1}}},
                          {200, {{1, 200}, {200, 200}}},
                          {201, {{1, 201}, {201, 201}}},
                          {401, {{1, 401}, {201, 401}, {401, 401}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        TempDir dir;
        FileTree tree;
        for (int i = 0; i < c.files; ++i) tree["f" + std::to_string(i)] = bytesOf(std::to_string(i));
        varnu::test::writeTree(dir / "out", tree);
        const Saved saved = save(dir / "out", dir / "p.zip");
        EXPECT_TRUE(saved.result.ok);
        EXPECT_EQ(saved.reports, c.reports);
    }
}

TEST(PackSaver, StoppedOrFailedSaveKeepsTheEarlierPack) {
    TempDir dir;
    varnu::test::writeTree(dir / "out", {{"a", bytesOf("a")}});
    const std::string earlier = dir.write("p.zip", "an earlier pack");
    const Saved saved = save(dir / "out", earlier, "wotlk", true);
    EXPECT_FALSE(saved.result.ok);
    EXPECT_EQ(saved.result.error, "stopped");
    EXPECT_EQ(saved.result.files, 0u);
    EXPECT_EQ(saved.result.packedBytes, 0u);
    EXPECT_EQ(saved.result.bytes, 56u + 5);  // the description went to the writer
    EXPECT_EQ(varnu::test::readTree(dir.path()).at("p.zip"), bytesOf("an earlier pack"));
    EXPECT_EQ(folderListing(dir.path()), (std::vector<std::string>{"out", "p.zip"}));

    // A pack path that cannot be created.
    const Saved unwritable = save(dir / "out", dir / "p.zip/inside.zip");
    EXPECT_EQ(unwritable.result.error, "could not write " + (dir / "p.zip/inside.zip"));
}

TEST(PackSaver, LinksSaveTheirTargetsInsideAndNothingOutside) {
    TempDir dir;
    varnu::test::writeTree(dir / "out", {{"real/file.txt", bytesOf("inside")}});
    const std::string secret = dir.write("private/secret.txt", "private");
    fs::create_symlink(dir / "out/real/file.txt", dir / "out/link-to-file");
    fs::create_symlink(dir / "out/real", dir / "out/link-to-folder");
    fs::create_symlink(dir / "out/missing", dir / "out/broken");
    fs::create_symlink(secret, dir / "out/leads-out");
    fs::create_symlink(dir / "private", dir / "out/folder-out");

    const Saved saved = save(dir / "out", dir / "p.zip");
    ASSERT_TRUE(saved.result.ok) << saved.result.error;
    const auto members = zipMembers(dir / "p.zip");
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].second, bytesOf(packDescription("wotlk", 2)));
    EXPECT_EQ(members[1].first, "Data/real/file.txt");
    EXPECT_EQ(members[2].first, "Data/real/file.txt");
    EXPECT_EQ(members[2].second, bytesOf("inside"));
}

TEST(PackSaver, UnreadableFileOrFolderFailsTheSave) {
    TempDir dir;
    varnu::test::writeTree(dir / "a", {{"ok.txt", bytesOf("ok")}, {"locked.txt", bytesOf("no")}});
    varnu::test::writeTree(dir / "b", {{"ok.txt", bytesOf("ok")}, {"locked/x.txt", bytesOf("no")}});
    varnu::test::writeTree(dir / "c", {{"x.txt", bytesOf("no")}});
    dir.mkdir("packs");
    dir.openToEveryone();
    fs::permissions(dir / "a/locked.txt", fs::perms::none);
    fs::permissions(dir / "b/locked", fs::perms::none);
    fs::permissions(dir / "c", fs::perms::none);

    struct Case {
        const char* source;
        std::string error;
    };
    const Case cases[] = {{"a", "could not read " + (dir / "a/locked.txt")},
                          {"b", "could not read " + (dir / "b/locked")},
                          {"c", "could not read " + (dir / "c")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string pack = dir / "packs/p.zip";
        const int code = varnu::test::runAsOtherUser([&] {
            const Saved saved = save(dir / c.source, pack);
            if (saved.result.ok) return 1;
            if (saved.result.error != c.error) return 2;
            return fs::exists(pack) ? 3 : 0;
        });
        EXPECT_EQ(code, 0);
    }
}
