// Our packs against the ZIP tools of the system: Python's zipfile module and Debian's zip and
// unzip read what we write, and we read what they write, classic and ZIP64 alike, and what
// bsdtar, jar and 7-Zip write (a test whose tool is missing is skipped). The ZIP64 forms are
// reached with lowered limits (ours through ZipLimits, Python's through its module constants,
// zip's through -fz), so the archives stay small. Packs these tools read another way than the
// end records' offsets or the headers' names say are refused.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "assets/deflate_pieces.h"
#include "assets/pack_format.h"
#include "assets/pack_installer.h"
#include "assets/pack_saver.h"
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
using varnu::test::ProcessResult;
using varnu::test::TempDir;
using varnu::test::ZipBuilder;

namespace {

// Checks every CRC, then unpacks into the folder given second.
const char* const kPythonRead = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit('bad member: ' + bad)
    z.extractall(sys.argv[2])
    print(len(z.infolist()))
)";

// Writes a pack to the file given first, or to standard output for "-" (a pipe, where zipfile
// cannot go back to a header and puts each member's sizes in a data descriptor). The form given
// second: "classic"; "zip64", Python's own limits lowered so that it uses ZIP64 throughout; or
// "forced", every member written through a stream opened with force_zip64.
const char* const kPythonWrite = R"(
import sys, zipfile
out, form = sys.argv[1], sys.argv[2]
if form == 'zip64':
    zipfile.ZIP64_LIMIT = 100
    zipfile.ZIP_FILECOUNT_LIMIT = 2
with zipfile.ZipFile(sys.stdout.buffer if out == '-' else out, 'w', zipfile.ZIP_DEFLATED) as z:
    def put(name, data, method=zipfile.ZIP_DEFLATED):
        info = zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0))
        info.compress_type = method
        if form == 'forced':
            with z.open(info, 'w', force_zip64=True) as member:
                member.write(data)
        else:
            z.writestr(info, data)
    put('pack.json', b'{\n  "name": "from-python"\n}\n')
    z.writestr('Data/', '')
    put('Data/text.txt', b'python ' * 500)
    put('Data/stored.bin', bytes(range(256)) * 4, zipfile.ZIP_STORED)
    put('Data/empty', b'')
)";

FileTree pythonTree() {
    std::string text;
    for (int i = 0; i < 500; ++i) text += "python ";
    std::vector<uint8_t> stored;
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 256; ++i) stored.push_back(static_cast<uint8_t>(i));
    return {{"text.txt", bytesOf(text)}, {"stored.bin", stored}, {"empty", {}}};
}

// Prints each member's name and the Unix mode its external attributes give, one member a line.
const char* const kPythonModes = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        print(i.filename, oct(i.external_attr >> 16))
)";

// Lists the names of the archive as stored, one a line, as UTF-8.
const char* const kPythonNames = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    sys.stdout.buffer.write(''.join(n + '\n' for n in z.namelist()).encode('utf-8'))
)";

FileTree sampleTree() {
    return {{"expansions/wotlk/manifest.json", bytesOf("{\"fileCount\": 3}\n")},
            {"expansions/wotlk/world/tree.m2", varnu::test::patternBytes(70000, 4)},
            // Deflated in several pieces, its header filled in afterwards.
            {"expansions/wotlk/world/large.blp", varnu::test::patternBytes(2 * kDeflatePieceBytes + 4000, 5)},
            {"expansions/wotlk/empty.dat", {}},
            {"fonts/frizqt__.ttf", bytesOf(std::string(3000, 'f'))}};
}

// Debian's own Python first: the one the build installs, and a wrapper found along PATH (pyenv)
// can take seconds to start.
std::string requireProgram(const std::string& name) {
    if (name == "python3" && ::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
    return varnu::test::findProgram(name);
}

#define REQUIRE_PROGRAM(var, name)                                    \
    const std::string var = requireProgram(name);                     \
    if (var.empty()) GTEST_SKIP() << name << " is not installed"

ProcessResult run(std::vector<std::string> args, const std::string& workingDirectory = "") {
    varnu::test::ProcessOptions options;
    options.args = std::move(args);
    options.workingDirectory = workingDirectory;
    // Names are printed as UTF-8 whatever the machine's locale.
    options.env["LC_ALL"] = "C.UTF-8";
    return varnu::test::runProcess(options);
}

std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) lines.push_back(text.substr(at, end - at));
    std::sort(lines.begin(), lines.end());
    return lines;
}

/// Every entry of the archive read with our reader, by name.
FileTree readWithOurs(const std::string& zip) {
    FileTree tree;
    for (auto& [name, data] : varnu::test::zipMembers(zip)) tree[name] = std::move(data);
    return tree;
}

/// Writes the sample tree below dir/source and saves it as dir/p.zip; true when saved.
bool saveSample(const TempDir& dir, const ZipLimits& limits) {
    varnu::test::writeTree(dir / "source", sampleTree());
    std::atomic<bool> stop{false};
    return savePack(dir / "source", dir / "p.zip", "interop", {}, stop, limits).ok;
}

/// Installs dir/p.zip into dir/target and finds `tree` there; the install's result.
PackResult expectInstalls(const TempDir& dir, const FileTree& tree) {
    std::atomic<bool> stop{false};
    const PackResult installed = installPack(dir / "p.zip", dir / "target", {}, stop);
    EXPECT_TRUE(installed.ok) << installed.error;
    EXPECT_EQ(varnu::test::readTree(dir / "target"), tree);
    return installed;
}

struct Form {
    const char* name;
    ZipLimits limits;
};
const Form kForms[] = {{"classic", ZipLimits{}}, {"zip64", ZipLimits{1000, 3}}};

}  // namespace

TEST(ZipInterop, PythonReadsOurPacks) {
    REQUIRE_PROGRAM(python, "python3");
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        TempDir dir;
        ASSERT_TRUE(saveSample(dir, form.limits));
        const ProcessResult r = run({python, "-c", kPythonRead, dir / "p.zip", dir / "unpacked"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "6\n");
        EXPECT_EQ(varnu::test::readTree(dir / "unpacked/Data"), sampleTree());
    }
}

TEST(ZipInterop, UnzipReadsOurPacks) {
    REQUIRE_PROGRAM(unzip, "unzip");
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        TempDir dir;
        ASSERT_TRUE(saveSample(dir, form.limits));
        const ProcessResult test = run({unzip, "-tq", dir / "p.zip"});
        EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
        const ProcessResult r = run({unzip, "-q", dir / "p.zip", "-d", dir / "unpacked"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(varnu::test::readTree(dir / "unpacked/Data"), sampleTree());
    }
}

TEST(ZipInterop, MembersAreRegularFilesEveryoneMayRead) {
    REQUIRE_PROGRAM(python, "python3");
    TempDir dir;
    ASSERT_TRUE(saveSample(dir, {}));
    const ProcessResult r = run({python, "-c", kPythonModes, dir / "p.zip"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = sortedLines(r.out);
    ASSERT_EQ(lines.size(), sampleTree().size() + 1);
    for (const std::string& line : lines) EXPECT_EQ(line.substr(line.rfind(' ') + 1), "0o100644") << line;
}

TEST(ZipInterop, UnzipAsAnOrdinaryUserGivesFilesThatUserCanRead) {
    REQUIRE_PROGRAM(unzip, "unzip");
    TempDir dir;
    ASSERT_TRUE(saveSample(dir, {}));
    dir.mkdir("unpacked");
    dir.openToEveryone();
    varnu::test::ProcessOptions options;
    options.args = {unzip, "-q", dir / "p.zip", "-d", dir / "unpacked"};
    options.asOtherUser = true;
    const ProcessResult r = varnu::test::runProcess(options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const auto& [path, content] : sampleTree()) {
        SCOPED_TRACE(path);
        const fs::path unpacked = dir / ("unpacked/Data/" + path);
        EXPECT_EQ(fs::status(unpacked).permissions(), fs::perms(0644));
    }
    // As root every file reads whatever its mode; the user who unpacked them must manage too.
    const int code = varnu::test::runAsOtherUser(
        [&] { return varnu::test::readTree(dir / "unpacked/Data") == sampleTree() ? 0 : 1; });
    EXPECT_EQ(code, 0);
}

TEST(ZipInterop, OtherToolsReadUtf8NamesExactly) {
    REQUIRE_PROGRAM(python, "python3");
    REQUIRE_PROGRAM(unzip, "unzip");
    TempDir dir;
    const std::string bar = "b\xC3\xA4r", model = "\xD0\xBC\xD0\xBE\xD0\xB4\xD0\xB5\xD0\xBB\xD1\x8C";
    varnu::test::writeTree(dir / "source", {{bar, bytesOf("umlaut")}, {model + "/x.m2", bytesOf("cyrillic")}});
    std::atomic<bool> stop{false};
    ASSERT_TRUE(savePack(dir / "source", dir / "p.zip", "names", {}, stop).ok);
    const std::vector<std::string> names = {"Data/" + bar, "Data/" + model + "/x.m2", "pack.json"};

    const ProcessResult py = run({python, "-c", kPythonNames, dir / "p.zip"});
    ASSERT_EQ(py.exitCode, 0) << py.err;
    EXPECT_EQ(sortedLines(py.out), names);
    const ProcessResult listed = run({unzip, "-Z1", dir / "p.zip"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(sortedLines(listed.out), names);
}

TEST(ZipInterop, WeReadAndInstallPythonPacks) {
    REQUIRE_PROGRAM(python, "python3");
    REQUIRE_PROGRAM(sh, "sh");
    for (const char* form : {"classic", "zip64", "forced"}) {
        for (const bool piped : {false, true}) {
            SCOPED_TRACE(std::string(form) + (piped ? ", into a pipe" : ", into a file"));
            TempDir dir;
            const std::string script = dir.write("write.py", kPythonWrite);
            const ProcessResult r =
                piped ? run({sh, "-c", "'" + python + "' write.py - " + form + " | cat > p.zip"}, dir.path())
                      : run({python, script, dir / "p.zip", form});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(expectInstalls(dir, pythonTree()).files, 3u);
        }
    }
}

TEST(ZipInterop, WeReadWhatZipWrites) {
    REQUIRE_PROGRAM(zip, "zip");
    const FileTree tree = sampleTree();
    for (const char* form : {"classic", "zip64"}) {
        SCOPED_TRACE(form);
        TempDir dir;
        varnu::test::writeTree(dir / "Data", tree);
        std::vector<std::string> args = {zip, "-q", "-r"};
        if (std::string(form) == "zip64") args.push_back("-fz");
        args.push_back(dir / "p.zip");
        args.push_back("Data");
        const ProcessResult r = run(args, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        FileTree members;
        for (const auto& [name, data] : readWithOurs(dir / "p.zip")) {
            if (name.back() != '/') members[name.substr(5)] = data;
        }
        EXPECT_EQ(members, tree);
    }
}

TEST(ZipInterop, OurPacksAndZipsInstall) {
    REQUIRE_PROGRAM(sh, "sh");
    REQUIRE_PROGRAM(zip, "zip");
    // Ours: classic, and ZIP64, where the large member is written in pieces under a ZIP64 local
    // header filled in afterwards.
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        TempDir dir;
        ASSERT_TRUE(saveSample(dir, form.limits));
        expectInstalls(dir, sampleTree());
    }
    // zip's: classic; with data descriptors; with ZIP64 local headers throughout; and written
    // into a pipe, where zip cannot go back to a header, so the CRC and sizes follow each file's
    // data in a descriptor. (-fz into a pipe marks the directory's offset for a ZIP64 record it
    // never writes: no reader reads that.)
    const std::string quoted = "'" + zip + "'";
    for (const std::string& command :
         {quoted + " -q -r p.zip Data", quoted + " -q -r -fd p.zip Data", quoted + " -q -r -fz p.zip Data",
          quoted + " -q -r - Data | cat > p.zip"}) {
        SCOPED_TRACE(command);
        TempDir dir;
        varnu::test::writeTree(dir / "Data", sampleTree());
        const ProcessResult r = run({sh, "-c", command}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        expectInstalls(dir, sampleTree());
    }
}

TEST(ZipInterop, WeReadAStreamedZipWithDataDescriptors) {
    REQUIRE_PROGRAM(sh, "sh");
    REQUIRE_PROGRAM(zip, "zip");
    TempDir dir;
    // From a pipe zip knows no sizes in advance: it writes data descriptors and ZIP64 headers.
    const ProcessResult r = run({sh, "-c", "printf 'streamed content' | '" + zip + "' -q '" + (dir / "s.zip") + "' -"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readWithOurs(dir / "s.zip"), (FileTree{{"-", bytesOf("streamed content")}}));
}

namespace {

/// A pack one more archiver writes: the sample tree in Data/ of the working folder, packed as p.zip
/// by `command` run by sh, "{tool}" standing for the program's path.
struct ToolPack {
    const char* name;
    const char* program;
    const char* command;
};

class OtherToolPacks : public ::testing::TestWithParam<ToolPack> {};

}  // namespace

TEST_P(OtherToolPacks, Install) {
    const ToolPack& pack = GetParam();
    REQUIRE_PROGRAM(sh, "sh");
    REQUIRE_PROGRAM(tool, pack.program);
    TempDir dir;
    varnu::test::writeTree(dir / "Data", sampleTree());
    std::string command = pack.command;
    command.replace(command.find("{tool}"), 6, "'" + tool + "'");
    const ProcessResult r = run({sh, "-c", command}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    expectInstalls(dir, sampleTree());
}

INSTANTIATE_TEST_SUITE_P(
    ZipInterop, OtherToolPacks,
    ::testing::Values(ToolPack{"bsdtar", "bsdtar", "{tool} -a -cf p.zip Data"},
                      ToolPack{"bsdtar_into_a_pipe", "bsdtar", "{tool} --format zip -cf - Data | cat > p.zip"},
                      ToolPack{"jar", "jar", "{tool} cMf p.zip Data"},
                      ToolPack{"p7zip", "7z", "{tool} a -tzip -bd p.zip Data > /dev/null"}),
    [](const ::testing::TestParamInfo<ToolPack>& info) { return std::string(info.param.name); });

TEST(ZipInterop, PacksOtherToolsReadAnotherWayAreRefused) {
    // Each pack shows zipfile or unzip a member that a reader going by the end record's offsets, or
    // by the header's name, does not see: the reader refuses it rather than pick one reading.
    struct Case {
        const char* name;
        ZipBuilder zip;
        const char* program;    // the tool that reads it another way
        const char* otherName;  // what it lists
    };
    std::vector<Case> cases;
    {
        // The end record names a directory of a.txt; b.txt's record ends right before it.
        ZipBuilder zip;
        zip.deflated("Data/a.txt", bytesOf("a"));
        zip.deflated("Data/b.txt", bytesOf("b"));
        zip.totalRecords = 1;
        zip.directorySize = static_cast<uint32_t>(zip.centralRecord(0).size());
        cases.push_back({"two directories", zip, "unzip", "Data/b.txt"});
    }
    {
        // The locator names a record of a directory of a.txt; right before it stands one of both.
        ZipBuilder zip;
        zip.deflated("Data/a.txt", bytesOf("a"));
        zip.deflated("Data/b.txt", bytesOf("b"));
        zip.zip64.emplace();
        zip.totalRecords = 0xFFFF;
        zip.directorySize = zip.directoryOffset = 0xFFFFFFFFu;
        const uint64_t planted = zip.realDirectoryOffset();
        zip.beforeDirectory = zip.centralRecord(0);
        const std::vector<uint8_t> away = varnu::test::zip64EndRecord(1, zip.beforeDirectory.size(), planted);
        zip.zip64->recordOffset = planted + zip.beforeDirectory.size();
        zip.beforeDirectory.insert(zip.beforeDirectory.end(), away.begin(), away.end());
        cases.push_back({"locator naming a record away from it", zip, "python3", "Data/b.txt"});
    }
    {
        ZipBuilder zip;
        zip.deflated("Data/a.txt", bytesOf("a")).centralExtra = varnu::test::unicodePathExtra("Data/a.txt", "keep.txt");
        cases.push_back({"Unicode path naming another file", zip, "unzip", "keep.txt"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string pack = dir.write("p.zip", c.zip.bytes());
        std::vector<ZipEntry> entries;
        std::string error;
        std::ifstream in(pack, std::ios::binary);
        EXPECT_FALSE(readZipDirectory(in, entries, error));
        EXPECT_NE(error, "");

        const std::string program = requireProgram(c.program);
        if (program.empty()) continue;
        const ProcessResult listed = std::string(c.program) == "unzip" ? run({program, "-Z1", pack})
                                                                        : run({program, "-c", kPythonNames, pack});
        const std::vector<std::string> names = sortedLines(listed.out);
        EXPECT_NE(std::find(names.begin(), names.end(), c.otherName), names.end()) << listed.out << listed.err;
    }
}
