// Names folded as a case-blind drive folds them, names such a drive refuses, and paths taken in the
// case the drive stores.

#include "assets/install/drive_names.h"

#include <cstdint>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/install/drive_traits.h"
#include "core/folder_listing.h"
#include "core/unique_fd.h"
#include "tools/plain_text.h"

namespace varnu::assets {

namespace {

/// Small letters and their capitals, as Unicode's simple upper-case mapping has them, for the
/// scripts whose letters such drives fold. `Offset`: every code point in the range maps to itself
/// plus `delta`. `Pairs`: the range alternates capital, small, starting with a capital, and each
/// small letter maps to the capital before it.
struct FoldRange {
    enum Kind : uint8_t { Offset, Pairs };
    char32_t first;
    char32_t last;
    Kind kind;
    int32_t delta;
};

constexpr FoldRange kFoldRanges[] = {
    {0x00B5, 0x00B5, FoldRange::Offset, 0x039C - 0x00B5},  // micro sign: Greek capital mu
    {0x00E0, 0x00F6, FoldRange::Offset, -32},
    {0x00F8, 0x00FE, FoldRange::Offset, -32},
    {0x00FF, 0x00FF, FoldRange::Offset, 0x0178 - 0x00FF},
    {0x0100, 0x012F, FoldRange::Pairs, 0},
    {0x0131, 0x0131, FoldRange::Offset, 'I' - 0x0131},  // dotless i
    {0x0132, 0x0137, FoldRange::Pairs, 0},
    {0x0139, 0x0148, FoldRange::Pairs, 0},
    {0x014A, 0x0177, FoldRange::Pairs, 0},
    {0x0179, 0x017E, FoldRange::Pairs, 0},
    {0x017F, 0x017F, FoldRange::Offset, 'S' - 0x017F},  // long s
    {0x01CD, 0x01DC, FoldRange::Pairs, 0},
    {0x01DE, 0x01EF, FoldRange::Pairs, 0},
    {0x01F8, 0x021F, FoldRange::Pairs, 0},
    {0x0222, 0x0233, FoldRange::Pairs, 0},
    {0x0246, 0x024F, FoldRange::Pairs, 0},
    {0x03AC, 0x03AC, FoldRange::Offset, 0x0386 - 0x03AC},
    {0x03AD, 0x03AF, FoldRange::Offset, 0x0388 - 0x03AD},
    {0x03B1, 0x03C1, FoldRange::Offset, -32},
    {0x03C2, 0x03C2, FoldRange::Offset, 0x03A3 - 0x03C2},  // final sigma
    {0x03C3, 0x03CB, FoldRange::Offset, -32},
    {0x03CC, 0x03CC, FoldRange::Offset, 0x038C - 0x03CC},
    {0x03CD, 0x03CE, FoldRange::Offset, 0x038E - 0x03CD},
    {0x03D8, 0x03EF, FoldRange::Pairs, 0},
    {0x0430, 0x044F, FoldRange::Offset, -32},
    {0x0450, 0x045F, FoldRange::Offset, -80},
    {0x0460, 0x0481, FoldRange::Pairs, 0},
    {0x048A, 0x04BF, FoldRange::Pairs, 0},
    {0x04C1, 0x04CE, FoldRange::Pairs, 0},
    {0x04CF, 0x04CF, FoldRange::Offset, 0x04C0 - 0x04CF},
    {0x04D0, 0x052F, FoldRange::Pairs, 0},
    {0x0561, 0x0586, FoldRange::Offset, -48},
    {0x1E00, 0x1E95, FoldRange::Pairs, 0},
    {0x1EA0, 0x1EFF, FoldRange::Pairs, 0},
    {0x1F00, 0x1F07, FoldRange::Offset, 8},
    {0x1F10, 0x1F15, FoldRange::Offset, 8},
    {0x1F20, 0x1F27, FoldRange::Offset, 8},
    {0x1F30, 0x1F37, FoldRange::Offset, 8},
    {0x1F40, 0x1F45, FoldRange::Offset, 8},
    {0x1F60, 0x1F67, FoldRange::Offset, 8},
    {0x2170, 0x217F, FoldRange::Offset, -16},  // small Roman numerals
    {0x24D0, 0x24E9, FoldRange::Offset, -26},  // circled small letters
    {0xFF41, 0xFF5A, FoldRange::Offset, -32},  // fullwidth small letters
};

char32_t capitalOf(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
    for (const FoldRange& range : kFoldRanges) {
        if (c < range.first || c > range.last) continue;
        if (range.kind == FoldRange::Offset) return static_cast<char32_t>(static_cast<int32_t>(c) + range.delta);
        return (c - range.first) % 2 == 1 ? c - 1 : c;
    }
    return c;
}

void appendUtf8(std::string& text, char32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

/// The entry of the open folder `folderFd` that a case-blind drive takes `name` for: `name`
/// itself when an entry has it as typed, or nothing stands there, or the folder cannot be read.
std::string storedNameIn(int folderFd, const std::string& name) {
    struct stat status {};
    if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return name;
    FolderListing listing(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.isOpen()) return name;
    const std::string folded = driveFoldedName(name);
    std::string match;
    bool failed = false;
    while (const dirent* entry = listing.next(failed)) {
        if (name == entry->d_name) return name;
        if (match.empty() && driveFoldedName(entry->d_name) == folded) match = entry->d_name;
    }
    return failed || match.empty() ? name : match;
}

}  // namespace

std::string driveFoldedName(const std::string& name) {
    std::string folded;
    folded.reserve(name.size());
    for (size_t at = 0; at < name.size();) {
        uint32_t c = 0;
        const size_t length = tools::utf8SequenceAt(name, at, c);
        if (length == 0) {
            folded += name[at];
            at += 1;
            continue;
        }
        appendUtf8(folded, capitalOf(c));
        at += length;
    }
    while (!folded.empty() && (folded.back() == '.' || folded.back() == ' ')) folded.pop_back();
    return folded;
}

std::string windowsNameProblem(const std::string& name, bool asciiOnly) {
    constexpr std::string_view kRefused = "\"*:<>?\\|";
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) return "that drive takes no name with a control character in it";
        if (asciiOnly && static_cast<unsigned char>(c) >= 0x80) {
            return "that drive takes no name with a character past ASCII in it";
        }
        if (kRefused.find(c) != std::string_view::npos) {
            return std::string("that drive takes no name with ") + c + " in it";
        }
    }
    return {};
}

std::optional<size_t> utf16Length(const std::string& name) {
    size_t units = 0;
    for (size_t at = 0; at < name.size();) {
        uint32_t c = 0;
        const size_t length = tools::utf8SequenceAt(name, at, c);
        if (length == 0) return std::nullopt;
        units += c > 0xFFFF ? 2 : 1;
        at += length;
    }
    return units;
}

std::string storedCasePath(const std::string& path) {
    if (path.empty()) return path;
    const bool absolute = path[0] == '/';
    UniqueFd folder(::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string stored;
    stored.reserve(path.size());
    size_t start = 0;
    while (start < path.size() && folder.valid()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string name = path.substr(start, end - start);
        if (!name.empty() && name != "." && name != ".." && driveTraitsOf(folder.get()).caseBlind) {
            name = storedNameIn(folder.get(), name);
        }
        if (!name.empty() && name != ".") folder.reset(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        stored += name;
        if (end < path.size()) stored += '/';
        start = end + 1;
    }
    // From the first name that does not stand as a folder, as typed.
    if (start < path.size()) stored += path.substr(start);
    return stored;
}

}  // namespace varnu::assets
