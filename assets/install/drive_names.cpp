// Names folded as a case-blind drive folds them, names such a drive refuses, and paths taken in the
// case the drive stores.

#include "assets/install/drive_names.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include "assets/install/drive_traits.h"
#include "assets/install/name_questions.h"
#include "core/folder_listing.h"
#include "core/unique_fd.h"
#include "tools/plain_text.h"

namespace varnu::assets {

namespace {

// Past this no script has letters in two cases (the last are Adlam's, at U+1E900).
constexpr char32_t kLastCasedLetter = 0x1FFFF;
// What every letter past ASCII folds to where the system's case tables cannot be read: joining
// them all asks the drive about more names, and loses none.
constexpr char32_t kAnyLetter = 0xFFFD;

/// Each code point that Unicode's case mappings join with another, and the smallest of the class
/// they join (a letter, its capital, its small and title forms, and each of theirs), by code
/// point: as glibc's C.UTF-8 tables (towupper, towlower) give them. Every pair that the up-case
/// table of a drive joins is joined here, and many it keeps apart, which the drive is asked about.
class FoldClasses {
public:
    FoldClasses() {
        const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (utf8 == static_cast<locale_t>(nullptr)) return;
        std::vector<char32_t> parent(kLastCasedLetter + 1);
        std::iota(parent.begin(), parent.end(), char32_t{0});
        const auto root = [&](char32_t c) {
            while (parent[c] != c) c = parent[c] = parent[parent[c]];
            return c;
        };
        const auto join = [&](char32_t a, wint_t b) {
            if (b > kLastCasedLetter) return;
            const char32_t ra = root(a), rb = root(static_cast<char32_t>(b));
            if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
        };
        for (char32_t c = 0; c <= kLastCasedLetter; ++c) {
            join(c, ::towupper_l(static_cast<wint_t>(c), utf8));
            join(c, ::towlower_l(static_cast<wint_t>(c), utf8));
        }
        ::freelocale(utf8);
        for (char32_t c = 0; c <= kLastCasedLetter; ++c) {
            if (root(c) != c) smallest_.emplace_back(c, root(c));
        }
        read_ = true;
    }

    char32_t of(char32_t c) const {
        if (c < 0x80) return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
        if (!read_) return kAnyLetter;
        const auto at = std::lower_bound(smallest_.begin(), smallest_.end(), std::make_pair(c, char32_t{0}));
        return at != smallest_.end() && at->first == c ? at->second : c;
    }

private:
    bool read_ = false;
    std::vector<std::pair<char32_t, char32_t>> smallest_;  // sorted by the first
};

char32_t foldedLetter(char32_t c) {
    static const FoldClasses classes;
    return classes.of(c);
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

/// Whether the entry `entry` of the open folder `folderFd` is what the drive found at the name
/// whose status is `found`, told by identity where the drive keeps its inode numbers; else asked
/// of the drive (name_questions.h).
bool isFoundEntry(int folderFd, const std::string& entry, const std::string& name, const struct stat& found) {
    if (!driveTraitsOf(folderFd).inodeMayChange) {
        struct stat status {};
        return ::fstatat(folderFd, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
               status.st_dev == found.st_dev && status.st_ino == found.st_ino;
    }
    return oneNameAskedIn(folderFd, entry, name).value_or(false);
}

/// The entry of the open folder `folderFd` that a case-blind drive takes `name` for: `name`
/// itself when an entry has it as typed, or nothing stands there, or the folder cannot be read,
/// or the drive does not say which entry it found.
std::string storedNameIn(int folderFd, const std::string& name) {
    struct stat found {};
    if (::fstatat(folderFd, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) return name;
    FolderListing listing(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.isOpen()) return name;
    const std::string folded = driveFoldedName(name);
    std::vector<std::string> joined;  // the entries the broad fold joins with it
    bool failed = false;
    while (const dirent* entry = listing.next(failed)) {
        if (name == entry->d_name) return name;
        if (driveFoldedName(entry->d_name) == folded) joined.emplace_back(entry->d_name);
    }
    if (failed || joined.empty()) return name;
    // The drive found one of them: where the fold joins it with one alone, that one.
    if (joined.size() == 1) return joined.front();
    for (const std::string& entry : joined) {
        if (isFoundEntry(folderFd, entry, name, found)) return entry;
    }
    return name;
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
        appendUtf8(folded, foldedLetter(c));
        at += length;
    }
    while (!folded.empty() && (folded.back() == '.' || folded.back() == ' ')) folded.pop_back();
    return folded;
}

std::string driveNameShape(const std::string& name) {
    std::string shape;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || static_cast<unsigned>((byte | 0x20) - 'a') < 26u) {
            if (shape.empty() || shape.back() != '*') shape += '*';
        } else {
            shape += c;
        }
    }
    while (!shape.empty() && (shape.back() == '.' || shape.back() == ' ')) shape.pop_back();
    return shape;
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
