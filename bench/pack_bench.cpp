// Times saving and installing packs against Debian's zip and unzip on the same tree.
//
//   pack_bench [small file count, default 20000] [--big MiB, default 1024] [--folders N, default 280]
//       a tree of that many small files (1 to 16 KiB) spread over N folders, four large ones (64
//       MiB each) and one of the --big size (none for 0): savePack with a worker per core and with
//       one worker (the writing thread compresses too whenever the next piece has no taker)
//       against `zip -r -q -6` (the same deflate level), each in a process of its own so that its
//       wall time and peak memory are its own; then installPack against `unzip -q` of the same pack
//   pack_bench --install [runs, default 5] [--in FOLDER] [--files N] [--tree tiny|mixed] [--replace]
//       the install alone, against `unzip -o -q` of the same pack, on two trees: 30,000 tiny files
//       (10 bytes each) and about 490 MB (3,000 small files, four of 64 MiB and one of 200 MiB).
//       Each run installs into a fresh folder after the page cache's dirty pages were written
//       out, the two taking turns; the ratio is the median install time over unzip's. The install
//       syncs what it staged before it moves it into place, and its moves before it clears what
//       they moved aside; unzip syncs nothing.
//         --in FOLDER   install into a fresh folder made in FOLDER (a mounted drive) rather than
//                       in the bench's own temporary folder, where the trees and packs are still
//                       made: the runs time the writing on FOLDER's file system only
//         --files N     N tiny files rather than 30,000 (to fit a small drive)
//         --tree NAME   only the tiny or only the mixed tree
//         --replace     each run installs over a tree that already holds every file of the pack
//                       (installed once before the timed runs), so each file is replaced; unzip
//                       writes over its own such tree
//   pack_bench --make-pack tiny|mixed PACK [--files N]
//       writes the pack of one of those trees to PACK, and
//   pack_bench --install-once PACK FOLDER
//       installs it into FOLDER once and does nothing else: the install alone under strace or perf.
//   pack_bench --large [member count, default 70000]
//       a tree of that many 64 KiB files of random bytes, so the pack passes both 4 GiB and
//       65,535 members and takes the ZIP64 forms; saved, inspected, read back whole by Python's
//       zipfile (every CRC checked) and installed, again beside zip and unzip. Needs about 15 GB
//       of temporary space.
//
// The save on every core must stay within its memory budget (64 MiB and a few MiB per worker,
// whatever the file sizes) and write the same bytes as the save with one worker; the bench fails
// otherwise. Every folder and pack lives in one temporary folder that is removed at the end (the
// installs of --in in a folder of their own, removed too).
// Files are in the page cache for every run, so the figures are compression and file-system work.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "assets/pack_inspector.h"
#include "assets/pack_installer.h"
#include "assets/pack_saver.h"
#include "core/file_bytes.h"
#include "tests/support/byte_writer.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using varnu::assets::PackResult;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kLargeFiles = 4;
constexpr size_t kLargeFileSize = size_t(64) << 20;
constexpr size_t kRandomFileSize = 64 * 1024;
constexpr size_t kBigFileDefaultMiB = 1024;
constexpr size_t kWriteChunk = size_t(8) << 20;
constexpr size_t kTinyFiles = 30000;
// What a save may hold at its peak: a base and so much per worker (pieces in work and waiting).
constexpr double kSaveBudgetBaseMiB = 64;
constexpr double kSaveBudgetPerWorkerMiB = 5;

struct Tree {
    uint64_t files = 0;
    uint64_t bytes = 0;
};

// Manifest-like text lines: compresses about as well as the game's text and tables.
std::vector<uint8_t> textContent(size_t size, uint64_t seed) {
    std::vector<uint8_t> bytes;
    bytes.reserve(size + 128);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    while (bytes.size() < size) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const std::string line = "    {\"path\": \"world/maps/zone" + std::to_string(x % 97) + "/tile_" +
                                 std::to_string(x % 64) + "_" + std::to_string((x >> 8) % 64) +
                                 ".adt\", \"size\": " + std::to_string((x >> 16) % 400000) + "},\n";
        bytes.insert(bytes.end(), line.begin(), line.end());
    }
    bytes.resize(size);
    return bytes;
}

// Texture-like content: stretches of noise between runs of repeated blocks.
std::vector<uint8_t> binaryContent(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes = varnu::test::patternBytes(size, seed);
    for (size_t at = 0; at + 256 <= size; at += 256) std::fill(bytes.begin() + at, bytes.begin() + at + 160, bytes[at]);
    return bytes;
}

std::vector<uint8_t> randomContent(size_t size, uint64_t& state) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i + 8 <= size; i += 8) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        for (int b = 0; b < 8; ++b) bytes[i + b] = static_cast<uint8_t>(state >> (8 * b));
    }
    return bytes;
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes, Tree& tree) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    tree.files += 1;
    tree.bytes += bytes.size();
}

// Folders the small files are spread over unless asked otherwise: 40 zones of 7 parts.
constexpr size_t kSmallFileFolders = 280;

/// Where small file `i` of a tree goes: in one of `folders` folders, seven to a zone.
fs::path memberPath(const fs::path& root, uint64_t i, size_t folders = kSmallFileFolders) {
    const uint64_t folder = i % folders;
    return root / "expansions/wotlk" / ("zone" + std::to_string(folder / 7)) / ("part" + std::to_string(folder % 7)) /
           ("file_" + std::to_string(i) + ".dat");
}

/// One file of `mib` MiB of texture-like content, written a chunk at a time.
void writeBigFile(const fs::path& path, size_t mib, Tree& tree) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    for (size_t written = 0, chunk = 0; written < (mib << 20); written += kWriteChunk, ++chunk) {
        const std::vector<uint8_t> bytes = binaryContent(std::min(kWriteChunk, (mib << 20) - written), uint8_t(chunk));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        tree.bytes += bytes.size();
    }
    tree.files += 1;
}

Tree writeSmallTree(const fs::path& root, size_t count, size_t bigMiB, size_t folders = kSmallFileFolders) {
    Tree tree;
    if (bigMiB > 0) writeBigFile(root / "expansions/wotlk/large/huge.blp", bigMiB, tree);
    for (size_t i = 0; i < count; ++i) {
        const size_t size = 1024 + (i * 7919) % (15 * 1024);
        writeFile(memberPath(root, i, folders), i % 2 ? textContent(size, i) : binaryContent(size, uint8_t(i)), tree);
    }
    for (size_t i = 0; i < kLargeFiles; ++i) {
        const fs::path path = root / "expansions/wotlk/large" / ("big_" + std::to_string(i) + ".blp");
        writeFile(path, i % 2 ? textContent(kLargeFileSize, 1000 + i) : binaryContent(kLargeFileSize, uint8_t(i)), tree);
    }
    return tree;
}

Tree writeRandomTree(const fs::path& root, size_t count) {
    Tree tree;
    uint64_t state = 0x243F6A8885A308D3ull;
    for (size_t i = 0; i < count; ++i) writeFile(memberPath(root, i), randomContent(kRandomFileSize, state), tree);
    return tree;
}

template <typename Work>
double seconds(Work&& work) {
    const Clock::time_point start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void printRow(const std::string& label, double secs, uint64_t bytes, double baseline, bool ok, double peakMiB = -1,
              double cpuSeconds = -1) {
    std::cout << std::left << std::setw(30) << label << std::right << std::fixed << std::setprecision(2) << std::setw(8)
              << secs << " s  " << std::setw(7) << std::setprecision(1)
              << static_cast<double>(bytes) / (1024.0 * 1024.0) / secs << " MB/s";
    if (peakMiB >= 0) std::cout << "  peak " << std::setw(6) << std::setprecision(1) << peakMiB << " MiB";
    if (cpuSeconds >= 0) std::cout << "  cpu " << std::setw(6) << std::setprecision(1) << cpuSeconds << " s";
    if (baseline > 0) std::cout << "  x" << std::setprecision(2) << baseline / secs;
    std::cout << (ok ? "" : "  (FAILED)") << "\n";
}

/// A program run in a process of its own: its wall time and its own peak resident memory.
struct Measured {
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
    double cpuSeconds = 0;  // user and system time of all its threads
};

double secondsOf(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

Measured measure(const std::vector<std::string>& args, const std::string& cwd = "") {
    Measured m;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    const pid_t child = ::fork();
    if (child < 0) return m;
    if (child == 0) {
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child) return m;
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // reported in KiB
    m.cpuSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

/// The save as the bench's child process runs it: pack_bench --save-child source pack threads.
int saveChild(const std::string& source, const std::string& pack, unsigned threads) {
    std::atomic<bool> stop{false};
    const PackResult saved = varnu::assets::savePack(source, pack, "bench", {}, stop, {}, threads);
    if (!saved.ok) std::cerr << "savePack: " << saved.error << "\n";
    return saved.ok ? 0 : 1;
}

varnu::test::ProcessResult run(std::vector<std::string> args, const std::string& cwd = "") {
    varnu::test::ProcessOptions options;
    options.args = std::move(args);
    options.workingDirectory = cwd;
    return varnu::test::runProcess(options);
}

std::string program(const std::string& name) {
    if (name == "python3" && ::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
    return varnu::test::findProgram(name);
}

double mb(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

const char* const kPythonCheck = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    infos = z.infolist()
    bad = z.testzip()
    print(len(infos), 'members', sum(i.file_size for i in infos), 'bytes', 'bad' if bad else 'all CRCs good')
    sys.exit(1 if bad else 0)
)";

/// Inspects the pack and has Python's zipfile read every member of it back.
bool checkLargePack(const std::string& pack) {
    varnu::assets::PackInfo info;
    const double inspectSeconds = seconds([&] { info = varnu::assets::inspectPack(pack); });
    const uint64_t packed = fs::file_size(pack);
    std::cout << "    pack " << info.fileCount + 1 << " members, " << packed << " bytes"
              << (packed > 0xFFFFFFFFull && info.fileCount >= 0xFFFF ? " (past both classic limits)" : "") << "\n";
    std::cout << "inspectPack: " << info.fileCount << " files, " << info.totalBytes << " bytes, name \"" << info.name
              << "\" in " << std::setprecision(2) << inspectSeconds << " s\n";
    const std::string python = program("python3");
    if (python.empty()) return true;
    varnu::test::ProcessResult r;
    const double pySeconds = seconds([&] { r = run({python, "-c", kPythonCheck, pack}); });
    std::cout << "Python zipfile: " << r.out.substr(0, r.out.find('\n')) << " in " << std::setprecision(1)
              << pySeconds << " s" << (r.exitCode == 0 ? "" : "  (FAILED) " + r.err) << "\n";
    return info.ok && r.exitCode == 0;
}

/// Saves the tree below dir/source beside `zip -r` at the same level, with a worker per core and
/// with one, each in a child process. False when a save failed, the two packs differ or the save
/// passed its memory budget.
bool compareSaves(const varnu::test::TempDir& dir, const Tree& tree) {
    const std::string zip = program("zip");
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    Measured zipped;
    if (!zip.empty()) {
        zipped = measure({zip, "-q", "-r", "-6", dir / "zip.zip", "."}, dir / "source");
        printRow("zip -r -q -6", zipped.seconds, tree.bytes, 0, zipped.ok, zipped.peakMiB, zipped.cpuSeconds);
        std::cout << "    archive " << std::setprecision(1) << mb(fs::file_size(dir / "zip.zip")) << " MB\n";
        fs::remove(dir / "zip.zip");
    }
    const Measured all = measure({self, "--save-child", dir / "source", dir / "pack.zip", std::to_string(workers)});
    printRow("savePack, " + std::to_string(workers) + " workers", all.seconds, tree.bytes, zipped.seconds, all.ok,
             all.peakMiB, all.cpuSeconds);
    const Measured one = measure({self, "--save-child", dir / "source", dir / "pack1.zip", "1"});
    printRow("savePack, 1 worker", one.seconds, tree.bytes, zipped.seconds, one.ok, one.peakMiB, one.cpuSeconds);
    if (!all.ok || !one.ok) return false;

    std::cout << "    pack " << std::setprecision(1) << mb(fs::file_size(dir / "pack.zip")) << " MB\n";
    const bool same = varnu::readFileBytes(dir / "pack.zip") == varnu::readFileBytes(dir / "pack1.zip");
    fs::remove(dir / "pack1.zip");
    const double budget = kSaveBudgetBaseMiB + kSaveBudgetPerWorkerMiB * workers;
    std::cout << "    packs of " << workers << " workers and of 1 worker " << (same ? "identical" : "DIFFER") << "\n"
              << "    peak memory " << std::setprecision(1) << all.peakMiB << " MiB of a budget of " << budget
              << " MiB" << (all.peakMiB <= budget ? "" : "  (OVER BUDGET)") << "\n";
    if (zipped.ok) {
        std::cout << "    ratio to zip -r: x" << std::setprecision(2) << zipped.seconds / all.seconds << " on "
                  << workers << " workers, x" << zipped.seconds / one.seconds << " on 1 worker\n";
    }
    return same && all.peakMiB <= budget;
}

/// Saves and installs the tree below dir/source, each beside Debian's zip or unzip on the same
/// input; `large` adds the read-back of the pack.
int compare(const varnu::test::TempDir& dir, const Tree& tree, bool large) {
    const bool saved = compareSaves(dir, tree);
    const bool checked = !saved || !large || checkLargePack(dir / "pack.zip");
    if (!saved) return 1;

    std::atomic<bool> stop{false};
    const std::string unzip = program("unzip");
    double unzipSeconds = 0;
    if (!unzip.empty()) {
        bool ok = false;
        unzipSeconds = seconds([&] { ok = run({unzip, "-q", dir / "pack.zip", "-d", dir / "unzipped"}).exitCode == 0; });
        printRow("unzip -q", unzipSeconds, tree.bytes, 0, ok);
        fs::remove_all(dir / "unzipped");
    }
    PackResult installed;
    const double installSeconds =
        seconds([&] { installed = varnu::assets::installPack(dir / "pack.zip", dir / "installed", {}, stop); });
    printRow("installPack", installSeconds, tree.bytes, unzipSeconds, installed.ok && installed.files == tree.files);
    return checked && installed.ok ? 0 : 1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// What `pack_bench --install` was asked for.
struct InstallOptions {
    int runs = 5;
    std::string in;           // the folder to install in; empty: the bench's temporary folder
    size_t tinyFiles = kTinyFiles;
    std::string tree;         // "tiny" or "mixed"; empty: both
    bool replace = false;     // install over a tree that holds every file already
};

/// Installs `pack` `runs` times into work/installed beside as many runs of `unzip -o -q` into
/// work/unzipped, taking turns; false when an install failed. Fresh runs start from no folder,
/// replacing runs from one that the same pack was put into before the first timed run.
bool compareInstallsOf(const std::string& pack, const fs::path& work, const Tree& tree, const InstallOptions& o) {
    const std::string unzip = program("unzip");
    const fs::path installed = work / "installed";
    const fs::path unzipped = work / "unzipped";
    std::atomic<bool> stop{false};
    const auto install = [&] {
        const PackResult r = varnu::assets::installPack(pack, installed, {}, stop);
        if (!r.ok) std::cerr << "installPack: " << r.error << "\n";
        return r.ok && r.files == tree.files;
    };
    const auto unzipInto = [&] { return run({unzip, "-o", "-q", pack, "-d", unzipped}).exitCode == 0; };
    bool ok = !o.replace || install();
    if (ok && o.replace && !unzip.empty() && !unzipInto()) {
        std::cerr << "unzip failed to fill " << unzipped << "\n";
        ok = false;
    }
    bool unzipOk = true;
    std::vector<double> ours, theirs;
    for (int turn = 0; ok && turn < o.runs; ++turn) {
        ::sync();
        if (!unzip.empty()) {
            theirs.push_back(seconds([&] { unzipOk = unzipInto() && unzipOk; }));
            if (!o.replace) fs::remove_all(unzipped);
            ::sync();
        }
        ours.push_back(seconds([&] { ok = install() && ok; }));
        if (!o.replace) fs::remove_all(installed);
    }
    std::error_code ignored;
    fs::remove_all(installed, ignored);
    fs::remove_all(unzipped, ignored);
    if (ours.empty()) return false;
    printRow("unzip -o -q", theirs.empty() ? 0 : median(theirs), tree.bytes, 0, !theirs.empty() && unzipOk);
    printRow("installPack", median(ours), tree.bytes, theirs.empty() ? 0 : median(theirs), ok);
    if (!theirs.empty()) {
        std::cout << "    installPack takes " << std::setprecision(2) << median(ours) / median(theirs)
                  << " of unzip's time (median of " << o.runs << " runs each)\n";
    }
    return ok;
}

Tree writeTinyTree(const fs::path& root, size_t count) {
    Tree tree;
    for (size_t i = 0; i < count; ++i) {
        std::string text = "tiny " + std::to_string(100000 + i).substr(1) + "\n";
        writeFile(memberPath(root, i), std::vector<uint8_t>(text.begin(), text.end()), tree);
    }
    return tree;
}

/// The install's trees: many tiny files, where the cost is one file's system calls, and a tree
/// weighted to large files, where it is inflating and writing. Empty for another name.
std::function<Tree(const fs::path&)> installTree(const std::string& name, size_t tinyFiles) {
    if (name == "tiny") return [tinyFiles](const fs::path& root) { return writeTinyTree(root, tinyFiles); };
    if (name == "mixed") return [](const fs::path& root) { return writeSmallTree(root, 3000, 200); };
    return {};
}

/// Writes the named tree below `scratch`, saves it as `pack` and removes the tree again.
bool makeInstallPack(const std::string& name, size_t tinyFiles, const fs::path& scratch, const std::string& pack,
                     Tree& tree) {
    tree = installTree(name, tinyFiles)(scratch);
    std::atomic<bool> stop{false};
    const PackResult saved = varnu::assets::savePack(scratch, pack, "bench", {}, stop);
    if (!saved.ok) std::cerr << "savePack: " << saved.error << "\n";
    fs::remove_all(scratch);
    return saved.ok;
}

/// The install's figures on its trees, installed below the bench's folder or `o.in`.
int compareInstalls(const varnu::test::TempDir& dir, const InstallOptions& o) {
    std::optional<varnu::test::TempDir> given;
    try {
        if (!o.in.empty()) given.emplace(o.in);
    } catch (const std::runtime_error& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    const fs::path work = given ? given->path() : dir.path();
    bool ok = true;
    for (const char* name : {"tiny", "mixed"}) {
        if (!o.tree.empty() && o.tree != name) continue;
        const std::string pack = dir / (std::string(name) + ".zip");
        Tree tree;
        if (!makeInstallPack(name, o.tinyFiles, dir / name, pack, tree)) return 1;
        std::cout << "\n" << (o.replace ? "Replacing " : "Installing ") << tree.files << " files, " << std::fixed
                  << std::setprecision(1) << mb(tree.bytes) << " MB" << (o.in.empty() ? "" : " in " + o.in) << "\n";
        ok = compareInstallsOf(pack, work, tree, o) && ok;
        fs::remove(pack);
    }
    return ok ? 0 : 1;
}

/// Reads the options after `pack_bench --install`; false on one it does not know.
bool parseInstallOptions(int argc, char** argv, int first, InstallOptions& o) {
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--in" && hasValue) {
            o.in = argv[++i];
        } else if (arg == "--files" && hasValue) {
            o.tinyFiles = std::strtoul(argv[++i], nullptr, 10);
            if (o.tinyFiles == 0) return false;
        } else if (arg == "--tree" && hasValue) {
            o.tree = argv[++i];
            if (!installTree(o.tree, 1)) return false;
        } else if (arg == "--replace") {
            o.replace = true;
        } else if (i == first && std::isdigit(static_cast<unsigned char>(arg[0]))) {
            o.runs = std::max(1, std::atoi(arg.c_str()));
        } else {
            return false;
        }
    }
    return true;
}

/// One install and nothing else, for counting its system calls: pack_bench --install-once.
int installOnce(const std::string& pack, const std::string& target) {
    std::atomic<bool> stop{false};
    const PackResult r = varnu::assets::installPack(pack, target, {}, stop);
    std::cout << (r.ok ? "installed " + std::to_string(r.files) + " files" : "installPack: " + r.error) << "\n";
    return r.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--save-child") {
        return saveChild(argv[2], argv[3], static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
    }
    if (argc > 1 && std::string(argv[1]) == "--install") {
        InstallOptions options;
        if (!parseInstallOptions(argc, argv, 2, options)) {
            std::cerr << "usage: pack_bench --install [runs] [--in FOLDER] [--files N] [--tree tiny|mixed] [--replace]\n";
            return 2;
        }
        varnu::test::TempDir dir;
        return compareInstalls(dir, options);
    }
    if (argc == 4 && std::string(argv[1]) == "--install-once") return installOnce(argv[2], argv[3]);
    if ((argc == 4 || argc == 6) && std::string(argv[1]) == "--make-pack") {
        const size_t files = argc == 6 && std::string(argv[4]) == "--files" ? std::strtoul(argv[5], nullptr, 10)
                                                                            : (argc == 4 ? kTinyFiles : 0);
        if (!installTree(argv[2], 1) || files == 0) {
            std::cerr << "usage: pack_bench --make-pack tiny|mixed PACK [--files N]\n";
            return 2;
        }
        varnu::test::TempDir dir;
        Tree tree;
        if (!makeInstallPack(argv[2], files, dir / "tree", fs::absolute(argv[3]), tree)) return 1;
        std::cout << "wrote " << argv[3] << ": " << tree.files << " files, " << tree.bytes << " bytes\n";
        return 0;
    }
    const bool large = argc > 1 && std::string(argv[1]) == "--large";
    size_t count = large ? 70000 : 20000;
    size_t bigMiB = large ? 0 : kBigFileDefaultMiB;
    size_t folders = kSmallFileFolders;
    for (int i = large ? 2 : 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--big" && i + 1 < argc && !large) {
            bigMiB = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--folders" && i + 1 < argc && !large) {
            folders = std::max<size_t>(1, std::strtoul(argv[++i], nullptr, 10));
        } else {
            count = std::strtoul(arg.c_str(), nullptr, 10);
            if (count == 0) {
                std::cerr << "usage: pack_bench [file count] [--big MiB] [--folders N] | pack_bench --install [runs] "
                             "[options] | pack_bench --large [member count] (see the top of pack_bench.cpp)\n";
                return 2;
            }
        }
    }
    varnu::test::TempDir dir;
    Tree tree;
    const double makeSeconds = seconds([&] {
        tree = large ? writeRandomTree(dir / "source", count) : writeSmallTree(dir / "source", count, bigMiB, folders);
    });
    std::cout << "Tree: " << tree.files << (large ? " files of random bytes, " : " files, ") << std::fixed
              << std::setprecision(1) << mb(tree.bytes) << " MB, made in " << makeSeconds << " s\n";
    return compare(dir, tree, large);
}
