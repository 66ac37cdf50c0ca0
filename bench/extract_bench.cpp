// Times the extraction of a synthetic archive set against a plain single-threaded StormLib loop.
//
//   extract_bench [file count, default 20000]
//
// Writes a Wrath of the Lich King style archive set (four archives) of compressible files of 1 to
// 64 KiB into a temporary folder, then, on the same archives, times a plain loop that opens, sizes,
// reads and writes each file on one thread, and Extractor::run at 1, 2, 4 and all threads. Each
// run writes into a fresh output folder; the archives are in the page cache for all of them.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <StormLib.h>

#include "core/file_bytes.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/temp_dir.h"
#include "tools/extractor.h"
#include "tools/output_paths.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kMinFileSize = 1024;
constexpr size_t kMaxFileSize = 64 * 1024;
constexpr size_t kWordCount = 512;
constexpr uint32_t kSeed = 20240612;

// Archive names in load order and the share of the files each holds.
struct ArchivePart {
    const char* relative;
    unsigned share;  // in eighths
};
const ArchivePart kParts[] = {
    {"Data/common.mpq", 4}, {"Data/enUS/locale-enUS.MPQ", 2}, {"Data/patch.mpq", 1}, {"Data/enUS/patch-enUS.MPQ", 1}};

struct ArchiveSet {
    std::vector<std::string> archives;  // full paths in load order
    std::vector<std::string> names;     // every file name, each in exactly one archive
    uint64_t bytes = 0;
    uint64_t onDisk = 0;
};

// Text-like content: words of a fixed vocabulary, so it compresses about as well as game data.
class ContentMaker {
public:
    ContentMaker() : random_(kSeed) {
        std::uniform_int_distribution<int> length(3, 10), letter('a', 'z');
        for (size_t i = 0; i < kWordCount; ++i) {
            std::string word;
            for (int n = length(random_); n > 0; --n) word += static_cast<char>(letter(random_));
            words_.push_back(word);
        }
    }

    std::vector<uint8_t> next() {
        const size_t size = std::uniform_int_distribution<size_t>(kMinFileSize, kMaxFileSize)(random_);
        std::uniform_int_distribution<size_t> pick(0, kWordCount - 1);
        std::vector<uint8_t> bytes;
        bytes.reserve(size + 16);
        while (bytes.size() < size) {
            const std::string& word = words_[pick(random_)];
            bytes.insert(bytes.end(), word.begin(), word.end());
            bytes.push_back(bytes.size() % 61 == 0 ? '\n' : ' ');
        }
        bytes.resize(size);
        return bytes;
    }

private:
    std::mt19937 random_;
    std::vector<std::string> words_;
};

std::string nameOf(size_t index) {
    std::ostringstream name;
    name << "World\\Zone" << std::setw(2) << std::setfill('0') << index % 40 << "\\Part" << index % 7 << "\\File_"
         << std::setw(5) << std::setfill('0') << index << ".Dat";
    return name.str();
}

ArchiveSet writeArchiveSet(const std::string& root, size_t fileCount) {
    ArchiveSet set;
    ContentMaker maker;
    size_t next = 0;
    for (size_t part = 0; part < std::size(kParts); ++part) {
        const bool last = part + 1 == std::size(kParts);
        const size_t count = last ? fileCount - next : fileCount * kParts[part].share / 8;
        varnu::test::MpqBuilder builder;
        for (size_t i = 0; i < count; ++i, ++next) {
            std::vector<uint8_t> bytes = maker.next();
            set.bytes += bytes.size();
            set.names.push_back(nameOf(next));
            builder.add(set.names.back(), bytes);
        }
        const std::string path = builder.write((fs::path(root) / kParts[part].relative).string());
        set.onDisk += fs::file_size(path);
        set.archives.push_back(path);
    }
    return set;
}

// The baseline: one thread, StormLib called directly, no manifest, no CRC.
uint64_t plainLoop(const ArchiveSet& set, const std::string& output) {
    std::vector<HANDLE> archives;
    for (const std::string& path : set.archives) {
        HANDLE handle = nullptr;
        if (SFileOpenArchive(path.c_str(), 0, MPQ_OPEN_READ_ONLY, &handle)) archives.push_back(handle);
    }
    uint64_t written = 0;
    std::vector<uint8_t> buffer;
    for (const std::string& name : set.names) {
        HANDLE file = nullptr;
        for (auto archive = archives.rbegin(); archive != archives.rend() && !file; ++archive) {
            if (!SFileOpenFileEx(*archive, name.c_str(), SFILE_OPEN_FROM_MPQ, &file)) file = nullptr;
        }
        if (!file) continue;
        const DWORD size = SFileGetFileSize(file, nullptr);
        buffer.resize(size);
        DWORD read = 0;
        const bool ok = SFileReadFile(file, buffer.data(), size, &read, nullptr);
        SFileCloseFile(file);
        if (!ok) continue;
        const fs::path target = fs::path(output) / varnu::tools::outputRelativePath(name);
        if (varnu::writeFileBytes(target.string(), buffer.data(), read)) ++written;
    }
    for (HANDLE archive : archives) SFileCloseArchive(archive);
    return written;
}

// Drops everything written to it; keeps no state, so workers may write to it at once.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

struct Timing {
    double seconds = 0;
    bool ok = true;
};

template <typename Work>
Timing timed(Work&& work) {
    const Clock::time_point start = Clock::now();
    Timing timing;
    timing.ok = work();
    timing.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return timing;
}

void printRow(const std::string& label, const Timing& timing, const ArchiveSet& set, double baselineSeconds) {
    const double files = static_cast<double>(set.names.size()) / timing.seconds;
    const double megabytes = static_cast<double>(set.bytes) / (1024.0 * 1024.0) / timing.seconds;
    std::cout << std::left << std::setw(34) << label << std::right << std::fixed << std::setprecision(2)
              << std::setw(8) << timing.seconds << " s  " << std::setw(8) << std::setprecision(0) << files
              << " files/s  " << std::setw(7) << std::setprecision(1) << megabytes << " MB/s  x"
              << std::setprecision(2) << baselineSeconds / timing.seconds << (timing.ok ? "" : "  (run failed)")
              << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    const size_t fileCount = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
    if (fileCount == 0) {
        std::cerr << "usage: extract_bench [file count]\n";
        return 2;
    }
    varnu::test::TempDir dir;
    const Clock::time_point makeStart = Clock::now();
    const ArchiveSet set = writeArchiveSet(dir / "game", fileCount);
    const double makeSeconds = std::chrono::duration<double>(Clock::now() - makeStart).count();
    std::cout << "Archive set: " << set.names.size() << " files, " << std::fixed << std::setprecision(1)
              << static_cast<double>(set.bytes) / (1024.0 * 1024.0) << " MB in " << set.archives.size()
              << " archives (" << static_cast<double>(set.onDisk) / (1024.0 * 1024.0) << " MB compressed), made in "
              << makeSeconds << " s\n";

    const Timing baseline = timed([&]() { return plainLoop(set, dir / "plain") == set.names.size(); });
    fs::remove_all(dir / "plain");
    printRow("plain StormLib loop, 1 thread", baseline, set, baseline.seconds);

    const unsigned hardware = std::thread::hardware_concurrency();
    std::vector<int32_t> threadCounts = {1, 2, 4};
    threadCounts.push_back(hardware == 0 ? 4 : static_cast<int32_t>(hardware));
    for (int32_t threads : threadCounts) {
        varnu::tools::Extractor::Options options;
        options.dataDir = dir / "game";
        options.outputDir = dir / "out";
        options.expansion = "wotlk";
        options.perExpansionLayout = true;
        options.threads = threads;
        // The run's own lines would bury the figures.
        NullBuffer quiet;
        std::streambuf* out = std::cout.rdbuf(&quiet);
        std::streambuf* err = std::cerr.rdbuf(&quiet);
        const Timing timing = timed([&]() { return varnu::tools::Extractor::run(options); });
        std::cout.rdbuf(out);
        std::cerr.rdbuf(err);
        fs::remove_all(dir / "out");
        printRow("Extractor::run, " + std::to_string(threads) + " thread(s)", timing, set, baseline.seconds);
    }
    return 0;
}
