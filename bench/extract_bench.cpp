// Times the extraction of a synthetic archive set against plain loops over the same archives, and
// measures the memory each needs.
//
//   extract_bench [file count, default 20000] [large file MiB, default 1024; 0 for none]
//
// Writes a Wrath of the Lich King style archive set of compressible files of 1 to 64 KiB (four
// archives) and one large file in an archive of its own into a temporary folder. Then, on the
// same archives: a plain loop that opens, sizes, reads and writes each file through StormLib on
// one thread; and at 1, 2, 4 and all threads, beside Extractor::run at the same thread count, two
// loops of N threads that each hold their own read-only handles of every archive and take the
// files in the extraction's order (no CRC, no checks, no manifest): one reads each file through
// StormLib, the other only asks StormLib where the file lies, reads its sectors itself and
// inflates them with libdeflate (the ceiling of the decompression); and the extractor's
// enumeration alone (each archive listed in a child process of its own, then the names checked
// and deduplicated), which comes before any file is read and which the loops, handed the names, do
// not do. Each run writes into a fresh output folder; the archives are in the page cache for all
// of them. Every figure is the best of a few runs, taken in turns with the figures it is compared
// with, so that a moment of other load on the machine moves neither the figure nor the ratio.
// Peak memory is the process's resident peak during the run (reset before each), with what was
// resident at its start beside it (the archive set's names, the test kit); the extractor's
// short-lived listing child is not in it. Last, the peak of one run at all threads over an
// archive of a few KB whose members each claim 256 MiB, against the run's usual bound.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <StormLib.h>
#include <libdeflate.h>

#include "core/byte_reader.h"
#include "core/file_bytes.h"
#include "storage/positioned_file.h"
#include "tests/support/memory_use.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_edit.h"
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
constexpr double kMiB = 1024.0 * 1024.0;

// Archive names in load order and the share of the small files each holds.
struct ArchivePart {
    const char* relative;
    unsigned share;  // in eighths
};
const ArchivePart kParts[] = {
    {"Data/common.mpq", 4}, {"Data/enUS/locale-enUS.MPQ", 2}, {"Data/patch.mpq", 1}, {"Data/enUS/patch-enUS.MPQ", 1}};
const char kLargeArchive[] = "Data/patch-2.mpq";
const char kLargeName[] = "World\\Large\\Everything.bin";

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

    std::vector<uint8_t> next(size_t size) {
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

    std::vector<uint8_t> next() { return next(std::uniform_int_distribution<size_t>(kMinFileSize, kMaxFileSize)(random_)); }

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

ArchiveSet writeArchiveSet(const std::string& root, size_t fileCount, size_t largeMiB) {
    ArchiveSet set;
    ContentMaker maker;
    size_t next = 0;
    std::vector<std::vector<std::string>> namesByArchive;
    const auto keep = [&](const std::string& path) {
        set.onDisk += fs::file_size(path);
        set.archives.push_back(path);
    };
    for (size_t part = 0; part < std::size(kParts); ++part) {
        const bool last = part + 1 == std::size(kParts);
        const size_t count = last ? fileCount - next : fileCount * kParts[part].share / 8;
        varnu::test::MpqBuilder builder;
        std::vector<std::string>& names = namesByArchive.emplace_back();
        for (size_t i = 0; i < count; ++i, ++next) {
            std::vector<uint8_t> bytes = maker.next();
            set.bytes += bytes.size();
            names.push_back(nameOf(next));
            builder.add(names.back(), bytes);
        }
        keep(builder.write((fs::path(root) / kParts[part].relative).string()));
    }
    if (largeMiB > 0) {
        std::vector<uint8_t> large = maker.next(largeMiB << 20);
        set.bytes += large.size();
        namesByArchive.push_back({kLargeName});
        keep(varnu::test::MpqBuilder().add(kLargeName, large).write((fs::path(root) / kLargeArchive).string()));
    }
    // The loops take the files in the order the extraction takes them, the highest-priority
    // archive's first, so that every kind of run meets the large file at the same point.
    for (auto names = namesByArchive.rbegin(); names != namesByArchive.rend(); ++names) {
        set.names.insert(set.names.end(), names->begin(), names->end());
    }
    return set;
}

// --- the loops -----------------------------------------------------------------------------------

std::vector<HANDLE> openAll(const ArchiveSet& set) {
    std::vector<HANDLE> archives;
    for (const std::string& path : set.archives) {
        HANDLE handle = nullptr;
        if (SFileOpenArchive(path.c_str(), 0, MPQ_OPEN_READ_ONLY, &handle)) archives.push_back(handle);
    }
    return archives;
}

// Reads one file from the highest-priority archive that has it and writes it; true when written.
bool copyOne(const std::vector<HANDLE>& archives, const std::string& name, const std::string& output,
             std::vector<uint8_t>& buffer) {
    HANDLE file = nullptr;
    for (auto archive = archives.rbegin(); archive != archives.rend() && !file; ++archive) {
        if (!SFileOpenFileEx(*archive, name.c_str(), SFILE_OPEN_FROM_MPQ, &file)) file = nullptr;
    }
    if (!file) return false;
    const DWORD size = SFileGetFileSize(file, nullptr);
    buffer.resize(size);
    DWORD read = 0;
    const bool ok = SFileReadFile(file, buffer.data(), size, &read, nullptr);
    SFileCloseFile(file);
    if (!ok) return false;
    const fs::path target = fs::path(output) / varnu::tools::outputRelativePath(name);
    return varnu::writeFileBytes(target.string(), buffer.data(), read);
}

// The baseline: one thread, StormLib called directly, no manifest, no CRC.
bool plainLoop(const ArchiveSet& set, const std::string& output) {
    const std::vector<HANDLE> archives = openAll(set);
    uint64_t written = 0;
    std::vector<uint8_t> buffer;
    for (const std::string& name : set.names) written += copyOne(archives, name, output, buffer);
    for (HANDLE archive : archives) SFileCloseArchive(archive);
    return written == set.names.size();
}

// N threads, each with its own read-only handles of every archive, taking files from one atomic
// index. `makeCopier` makes each thread's copier from its handles: a callable that copies the
// named file and says whether it was written. True when every file was.
template <typename MakeCopier>
bool onThreads(const ArchiveSet& set, unsigned threads, MakeCopier makeCopier) {
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> written{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            const std::vector<HANDLE> archives = openAll(set);
            auto copy = makeCopier(archives);
            for (size_t i = next++; i < set.names.size(); i = next++) written += copy(set.names[i]);
            for (HANDLE archive : archives) SFileCloseArchive(archive);
        });
    }
    for (std::thread& worker : pool) worker.join();
    return written == set.names.size();
}

// The ceiling of StormLib's read: each thread copies files as the plain loop does.
bool perHandleLoop(const ArchiveSet& set, const std::string& output, unsigned threads) {
    return onThreads(set, threads, [&output](const std::vector<HANDLE>& archives) {
        return [&archives, &output, buffer = std::vector<uint8_t>()](const std::string& name) mutable {
            return copyOne(archives, name, output, buffer);
        };
    });
}

// What the libdeflate loop keeps from file to file.
struct InflateState {
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    std::vector<uint8_t> table;
    std::vector<uint8_t> stored;
    std::vector<uint8_t> content;
    ~InflateState() { libdeflate_free_decompressor(inflater); }
};

constexpr size_t kInflateRunBytes = size_t(1) << 20;  // stored bytes one read takes

// Reads one file the way the decompression itself allows at best: StormLib only says where it
// lies; its sector table and its sectors are read with pread, a run of sectors a read, and every
// sector inflated with libdeflate into the file's buffer, which is written as the other loops
// write. It knows the set's files are all zlib-packed in sectors, unencrypted, in archives whose
// header is at their start.
bool inflateOne(const std::vector<HANDLE>& archives, const std::vector<varnu::PositionedFile>& files,
                const std::string& name, const std::string& output, InflateState& state) {
    HANDLE file = nullptr;
    size_t at = archives.size();
    while (at > 0 && !file) {
        --at;
        if (!SFileOpenFileEx(archives[at], name.c_str(), SFILE_OPEN_FROM_MPQ, &file)) file = nullptr;
    }
    if (!file) return false;
    ULONGLONG offset = 0;
    DWORD size = 0, sectorSize = 0;
    const bool known = SFileGetFileInfo(file, SFileInfoByteOffset, &offset, sizeof offset, nullptr) &&
                       SFileGetFileInfo(file, SFileInfoFileSize, &size, sizeof size, nullptr) &&
                       SFileGetFileInfo(archives[at], SFileMpqSectorSize, &sectorSize, sizeof sectorSize, nullptr);
    SFileCloseFile(file);
    if (!known || sectorSize == 0) return false;
    const size_t sectors = (size + sectorSize - 1) / sectorSize;
    state.table.resize((sectors + 1) * 4);
    if (!files[at].readExact(offset, state.table.size(), state.table.data())) return false;
    const auto sectorStart = [&](size_t i) { return varnu::loadU32LE(state.table.data() + 4 * i); };
    state.content.resize(size);
    state.stored.resize(std::max<size_t>(kInflateRunBytes, sectorSize));
    uint64_t runStart = 0, runEnd = 0;  // the stored bytes in `stored`, counted from the file's data
    for (size_t i = 0; i < sectors; ++i) {
        const uint32_t begin = sectorStart(i), end = sectorStart(i + 1);
        if (end < begin || end - begin > state.stored.size()) return false;
        if (begin < runStart || end > runEnd) {
            runStart = begin;
            runEnd = std::min<uint64_t>(begin + state.stored.size(), sectorStart(sectors));
            if (!files[at].readExact(offset + runStart, runEnd - runStart, state.stored.data())) return false;
        }
        const uint8_t* in = state.stored.data() + (begin - runStart);
        const size_t expected = std::min<size_t>(sectorSize, size - i * sectorSize);
        uint8_t* out = state.content.data() + i * sectorSize;
        if (end - begin >= expected) {
            std::memcpy(out, in, expected);
        } else if (in[0] != MPQ_COMPRESSION_ZLIB ||
                   libdeflate_zlib_decompress(state.inflater, in + 1, end - begin - 1, out, expected, nullptr) !=
                       LIBDEFLATE_SUCCESS) {
            return false;
        }
    }
    const fs::path target = fs::path(output) / varnu::tools::outputRelativePath(name);
    return varnu::writeFileBytes(target.string(), state.content.data(), state.content.size());
}

// The ceiling of the decompression: each thread reads and inflates the sectors itself.
bool inflateLoop(const ArchiveSet& set, const std::string& output, unsigned threads) {
    return onThreads(set, threads, [&set, &output](const std::vector<HANDLE>& archives) {
        std::vector<varnu::PositionedFile> files;
        for (const std::string& path : set.archives) files.emplace_back(path);
        return [&archives, &output, files = std::move(files),
                state = std::make_shared<InflateState>()](const std::string& name) {
            return inflateOne(archives, files, name, output, *state);
        };
    });
}

// Drops everything written to it; keeps no state, so workers may write to it at once.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

varnu::tools::Extractor::Options extractorOptions(const std::string& game, const std::string& output,
                                                  unsigned threads) {
    varnu::tools::Extractor::Options options;
    options.dataDir = game;
    options.outputDir = output;
    options.expansion = "wotlk";
    options.perExpansionLayout = true;
    options.threads = static_cast<int32_t>(threads);
    return options;
}

// Runs `work` with the extractor's own lines dropped: they would bury the figures.
template <typename Work>
bool quietly(Work&& work) {
    NullBuffer quiet;
    std::streambuf* out = std::cout.rdbuf(&quiet);
    std::streambuf* err = std::cerr.rdbuf(&quiet);
    const bool ok = work();
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    return ok;
}

bool extractor(const std::string& game, const std::string& output, unsigned threads) {
    return quietly([&] { return varnu::tools::Extractor::run(extractorOptions(game, output, threads)); });
}

bool enumeration(const std::string& game, const std::string& output, size_t expected) {
    std::vector<std::string> names;
    return quietly([&] { return varnu::tools::Extractor::enumerateFiles(extractorOptions(game, output, 1), names); }) &&
           names.size() == expected;
}

// --- figures -------------------------------------------------------------------------------------

constexpr int kRunsPerFigure = 3;
constexpr int kClaimingMembers = 16;
constexpr uint32_t kClaimedBytes = 256u << 20;

struct Timing {
    double seconds = 0;
    double peakMiB = 0;  // resident peak of the whole process during the run
    double baseMiB = 0;  // resident before it
    bool ok = true;
};

template <typename Work>
Timing measure(const std::string& output, Work&& work) {
    Timing timing;
    timing.baseMiB = varnu::test::startPeakMemory();
    const Clock::time_point start = Clock::now();
    timing.ok = work();
    timing.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    timing.peakMiB = varnu::test::residentPeakMiB();
    fs::remove_all(output);
    return timing;
}

// The better of two timings of one kind of run: the shorter time, and the higher peak, as the
// memory a run may need is the most it was seen to take.
Timing better(const Timing& a, const Timing& b) {
    Timing best = a.seconds <= b.seconds ? a : b;
    best.ok = a.ok && b.ok;
    if (b.peakMiB - b.baseMiB > a.peakMiB - a.baseMiB) {
        best.peakMiB = b.peakMiB;
        best.baseMiB = b.baseMiB;
    } else {
        best.peakMiB = a.peakMiB;
        best.baseMiB = a.baseMiB;
    }
    return best;
}

void printRow(const std::string& label, const Timing& timing, const ArchiveSet& set, const std::string& ratio = "") {
    const double files = static_cast<double>(set.names.size()) / timing.seconds;
    const double megabytes = static_cast<double>(set.bytes) / kMiB / timing.seconds;
    std::cout << std::left << std::setw(34) << label << std::right << std::fixed << std::setprecision(2)
              << std::setw(8) << timing.seconds << " s  " << std::setw(8) << std::setprecision(0) << files
              << " files/s  " << std::setw(7) << std::setprecision(1) << megabytes << " MiB/s  peak " << std::setw(7)
              << timing.peakMiB << " MiB (" << std::setw(6) << timing.peakMiB - timing.baseMiB << " over the start)"
              << ratio << (timing.ok ? "" : "  (run failed)") << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    const size_t fileCount = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
    const size_t largeMiB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
    if (fileCount == 0) {
        std::cerr << "usage: extract_bench [file count] [large file MiB]\n";
        return 2;
    }
    varnu::test::TempDir dir;
    const Clock::time_point makeStart = Clock::now();
    const ArchiveSet set = writeArchiveSet(dir / "game", fileCount, largeMiB);
    const double makeSeconds = std::chrono::duration<double>(Clock::now() - makeStart).count();
    std::cout << "Archive set: " << set.names.size() << " files (" << largeMiB << " MiB of them in one), "
              << std::fixed << std::setprecision(1) << static_cast<double>(set.bytes) / kMiB << " MiB in "
              << set.archives.size() << " archives (" << static_cast<double>(set.onDisk) / kMiB
              << " MiB compressed), made in " << makeSeconds << " s\n";

    const std::string output = dir / "out";
    const auto plainOnce = [&] { return measure(output, [&] { return plainLoop(set, output); }); };
    Timing plain = plainOnce();
    for (int turn = 1; turn < kRunsPerFigure; ++turn) plain = better(plain, plainOnce());
    printRow("plain StormLib loop, 1 thread", plain, set);
    const auto enumerationOnce = [&] { return measure(output, [&] { return enumeration(dir / "game", output, set.names.size()); }); };
    Timing listing = enumerationOnce();
    for (int turn = 1; turn < kRunsPerFigure; ++turn) listing = better(listing, enumerationOnce());
    std::cout << std::left << std::setw(34) << "the extractor's enumeration alone" << std::right << std::fixed
              << std::setprecision(2) << std::setw(8) << listing.seconds << " s" << (listing.ok ? "" : "  (run failed)")
              << "\n";

    const unsigned hardware = std::thread::hardware_concurrency();
    std::vector<unsigned> threadCounts = {1, 2, 4};
    threadCounts.push_back(hardware == 0 ? 4 : hardware);
    for (unsigned threads : threadCounts) {
        const auto loopOnce = [&] { return measure(output, [&] { return perHandleLoop(set, output, threads); }); };
        const auto inflateOnce = [&] { return measure(output, [&] { return inflateLoop(set, output, threads); }); };
        const auto runOnce = [&] { return measure(output, [&] { return extractor(dir / "game", output, threads); }); };
        Timing loop = loopOnce();
        Timing inflate = inflateOnce();
        Timing run = runOnce();
        for (int turn = 1; turn < kRunsPerFigure; ++turn) {
            loop = better(loop, loopOnce());
            inflate = better(inflate, inflateOnce());
            run = better(run, runOnce());
        }
        const std::string count = std::to_string(threads) + " thread(s)";
        printRow("per-handle loop, " + count, loop, set);
        printRow("libdeflate loop, " + count, inflate, set);
        std::ostringstream ratio;
        ratio << std::fixed << std::setprecision(2) << "  x" << loop.seconds / run.seconds << " of the loop, x"
              << inflate.seconds / run.seconds << " of the libdeflate loop (x"
              << loop.seconds / (run.seconds - listing.seconds) << ", x"
              << inflate.seconds / (run.seconds - listing.seconds) << " without its enumeration)";
        printRow("Extractor::run, " + count, run, set, ratio.str());
    }

    // An archive of a few KB whose members each claim 256 MiB: the claims cost nothing, and the
    // run stays within its usual memory, 64 MiB and 8 MiB a worker.
    varnu::test::writeArchiveOfClaims(dir / "claims/common.mpq", kClaimingMembers, kClaimedBytes);
    varnu::test::MpqBuilder().add("Fine.txt", std::string("fine")).write(dir / "claims/patch.mpq");
    const unsigned threads = threadCounts.back();
    const Timing claims = measure(output, [&] { return extractor(dir / "claims", output, threads); });
    std::cout << std::left << std::setw(34) << ("claims of 256 MiB, " + std::to_string(threads) + " thread(s)")
              << std::right << std::fixed << std::setprecision(1) << "peak " << claims.peakMiB << " MiB ("
              << claims.peakMiB - claims.baseMiB << " over the start, of the " << 64 + 8 * threads
              << " the run may take)"
              << (claims.ok ? "" : "  (run failed)") << "\n";
    return 0;
}
