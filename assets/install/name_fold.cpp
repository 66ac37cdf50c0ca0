// Names folded as broadly as any case-blind drive may fold them, and their shapes.

#include "assets/install/name_fold.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include <locale.h>
#include <wctype.h>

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

}  // namespace varnu::assets
