#include "tools/listing_guard.h"

#include <optional>
#include <unordered_set>
#include <vector>

#include <StormLib.h>

#include "storage/mpq_bet_check.h"
#include "storage/mpq_file_check.h"
#include "storage/mpq_patch_check.h"
#include "storage/mpq_tables.h"

namespace varnu::tools {

namespace {

constexpr char kListfileName[] = "(listfile)";
constexpr DWORD kListfileChunk = 64 * 1024;
// The game's listfiles take a few MiB; a longer one (a damaged size) is not counted.
constexpr uint64_t kMaxCountedListfileBytes = 256u << 20;

bool endsName(char c) { return c == ';' || c == '\r' || c == '\n'; }

// Calls `take` with each name of the archive's own "(listfile)", split where StormLib splits
// them. False, having taken what it read, when there is none or it cannot be read to its end.
template <typename Take>
bool forEachListfileName(void* archive, Take&& take) {
    HANDLE file = nullptr;
    if (!SFileOpenFileEx(archive, kListfileName, SFILE_OPEN_FROM_MPQ, &file) || file == nullptr) return false;
    const DWORD size = SFileGetFileSize(file, nullptr);
    uint64_t done = 0;
    if (size != SFILE_INVALID_SIZE && size <= kMaxCountedListfileBytes) {
        std::vector<char> chunk(kListfileChunk);
        std::string name;
        while (done < size) {
            DWORD got = 0;
            SFileReadFile(file, chunk.data(), kListfileChunk, &got, nullptr);
            if (got == 0) break;
            for (DWORD i = 0; i < got; ++i) {
                if (!endsName(chunk[i])) {
                    name += chunk[i];
                } else if (!name.empty()) {
                    take(name);
                    name.clear();
                }
            }
            done += got;
        }
        if (!name.empty()) take(name);
    }
    SFileCloseFile(file);
    return size != SFILE_INVALID_SIZE && done == size;
}

// Counts the names of the archive's own listfile that `finds` does not find, each once: two
// spellings that differ only in the case of ASCII letters are one name to the archive's hash.
// Those of them that `lost` gives a lost file for are not counted but added to `lostFiles`.
template <typename Finds, typename Lost>
uint32_t countUnfoundNames(void* archive, Finds&& finds, Lost&& lost, std::vector<LostMember>& lostFiles) {
    std::unordered_set<std::string> unfound;
    std::unordered_set<std::string> lostKeys;
    forEachListfileName(archive, [&](const std::string& name) {
        if (finds(name)) return;
        const std::string key = lostMemberKey(name);
        if (const std::optional<MpqLostFile> file = lost(name)) {
            if (lostKeys.insert(key).second) {
                lostFiles.push_back({name, file->reason, isIncrementalUpdate(file->flags)});
            }
            return;
        }
        unfound.insert(key);
    });
    return static_cast<uint32_t>(unfound.size());
}

}  // namespace

bool addCheckedListfile(void* archive, const PositionedFile& file, const MpqArchiveLayout& layout, std::string* reason) {
    HANDLE listfile = nullptr;
    if (!SFileOpenFileEx(archive, kListfileName, SFILE_OPEN_FROM_MPQ, &listfile) || listfile == nullptr) return true;
    std::vector<uint8_t> scratch;
    std::string why;
    const bool sound = checkOpenedMpqFile(listfile, file, layout, scratch, &why);
    SFileCloseFile(listfile);
    if (!sound) {
        if (reason) *reason = "its (listfile): " + why;
        return false;
    }
    // No path: the archive's own listfile.
    SFileAddListFile(archive, nullptr);
    return true;
}

bool checkBeforeListing(const ArchiveHandle& archive, ListingFindings& findings, std::string& reason) {
    MpqTables tables;
    if (!tables.read(archive.file(), archive.layout())) {
        // StormLib finds the files through tables of another kind: only it can say what it finds.
        findings.unfoundNames = countUnfoundNames(
            archive.get(), [&archive](const std::string& name) { return SFileHasFile(archive.get(), name.c_str()); },
            [](const std::string&) { return std::optional<MpqLostFile>(); }, findings.lost);
        const MpqArchiveLayout& layout = archive.layout();
        if (layout.betAt != 0) {
            findings.betHeldFiles = betHeldFiles(archive.file(), layout.start, layout.betAt, layout.betStored);
        }
        return true;
    }
    const uint32_t held = tables.heldFiles();
    const std::vector<uint32_t> reachable = tables.reachableFiles();
    if (held > 0 && reachable.empty()) {
        reason = "its hash table finds none of the " + std::to_string(held) + " files its block table holds";
        return false;
    }

    std::vector<uint32_t> named;
    findings.unfoundNames = countUnfoundNames(
        archive.get(), [&tables, &named](const std::string& name) { return tables.findName(name, named); },
        [&tables](const std::string& name) { return tables.lostFile(name); }, findings.lost);
    for (const char* internal : kNamedByListing) tables.findName(internal, named);
    std::vector<bool> isNamed(tables.blockCount(), false);
    for (uint32_t block : named) isNamed[block] = true;
    // StormLib reads the first bytes of every member no name leads to, to guess its kind.
    for (uint32_t index : reachable) {
        std::string damage;
        if (isNamed[index] || memberStartIsSafe(archive.file(), archive.layout(), tables.block(index), &damage)) continue;
        reason = "a file without a name has " + damage;
        return false;
    }
    return true;
}

bool checkAfterListing(const ListingFindings& findings, uint64_t listedFiles, std::string& reason) {
    if (findings.betHeldFiles == 0 || listedFiles > 0) return true;
    reason = "its listing finds none of the " + std::to_string(findings.betHeldFiles) + " files its BET table holds";
    return false;
}

}  // namespace varnu::tools
