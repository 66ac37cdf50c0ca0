/*
 * Turns the game's '|'-coded interface text into styled runs, then lays those runs into lines by
 * measured width. parseMarkup walks the text once and keeps one current run whose style is changed
 * by the codes. It flushes that run whenever colour or link changes and emits icon runs on their
 * own. layoutMarkup feeds each run to a MarkupLayout, which tracks the width used on the current
 * line and starts a new line at a line feed or when a word would pass the wrap width. All text
 * enters a line through appendMarkupText, which merges it into the previous run when the style
 * matches.
 */
#include "ui/markup_text.h"

#include <cfloat>
#include <cstdlib>

#include <imgui.h>

#include "ui/font_registry.h"
#include "ui/platform_layer.h"

namespace varnu::ui {

namespace {

// The check p + kColorCodeLength <= n makes every index up to p + 9 valid; only the pairs at p +
// 4, p + 6 and p + 8 are tested and read.
constexpr size_t kColorCodeLength = 10;  // "|c" and AARRGGBB

// Returns -1 for any non-hex character, so hexPair can reject a pair with one test.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// The two hexadecimal digits at `at` as 0..255, or -1.
int hexPair(const std::string& s, size_t at) {
    // The caller must ensure at + 1 is inside s; for example "f0" gives 15 * 16 + 0 = 240.
    const int high = hexValue(s[at]);
    const int low = hexValue(s[at + 1]);
    return (high < 0 || low < 0) ? -1 : high * 16 + low;
}

bool isCountByte(char c) { return (c >= '0' && c <= '9') || c == '.'; }

/// The number written just before `pipe` in the source: blanks skipped backwards, then the
/// longest run of digits and points.
std::string countBefore(const std::string& s, size_t pipe) {
    // For "got 3 |4coin:coins;" with pipe at the '|', the blank is skipped and the scan stops
    // before 't', giving "3"; "1.0" is returned as written and so does not count as singular.
    size_t end = pipe;
    while (end > 0 && s[end - 1] == ' ') --end;
    size_t begin = end;
    while (begin > 0 && isCountByte(s[begin - 1])) --begin;
    return s.substr(begin, end - begin);
}

/// The icon that the text between "|T" and "|t" names: path up to the first ':', then height and
/// width.
bool parseIcon(const std::string& iconText, const MarkupRun& style, MarkupRun& icon) {
    // "a:16:20:x" gives path "a", height 16 and width 20, with anything after the third field
    // ignored; without a ':' both sizes stay 0, and a field strtod cannot read also gives 0.
    const size_t colon = iconText.find(':');
    const std::string path = iconText.substr(0, colon);
    if (path.empty()) return false;
    // The icon takes the surrounding colour and link, so an icon inside a link carries its target.
    icon = style;
    icon.text.clear();
    icon.texture = path;
    icon.height = icon.width = 0.0f;
    if (colon == std::string::npos) return true;
    const std::string fields = iconText.substr(colon + 1);
    const size_t second = fields.find(':');
    icon.height = static_cast<float>(std::strtod(fields.substr(0, second).c_str(), nullptr));
    if (second != std::string::npos) {
        const std::string rest = fields.substr(second + 1);
        icon.width = static_cast<float>(std::strtod(rest.substr(0, rest.find(':')).c_str(), nullptr));
    }
    return true;
}

}  // namespace

std::vector<MarkupRun> parseMarkup(const std::string& s) {
    std::vector<MarkupRun> runs;
    MarkupRun current;
    // Only non-empty text is pushed, so codes with nothing between them produce no empty runs.
    const auto flush = [&] {
        if (current.text.empty()) return;
        runs.push_back(current);
        current.text.clear();
    };

    const size_t n = s.size();
    size_t p = 0;
    while (p < n) {
        // A '|' that is the last character has no code after it and stays as text.
        if (s[p] != '|' || p + 1 >= n) {
            current.text.push_back(s[p++]);
            continue;
        }
        const char k = s[p + 1];
        if (k == '|') {
            current.text.push_back('|');
            p += 2;
        } else if ((k == 'c' || k == 'C') && p + kColorCodeLength <= n && hexPair(s, p + 4) >= 0 &&
                   hexPair(s, p + 6) >= 0 && hexPair(s, p + 8) >= 0) {
            flush();
            current.hasColor = true;
            current.color[0] = static_cast<float>(hexPair(s, p + 4)) / 255.0f;
            current.color[1] = static_cast<float>(hexPair(s, p + 6)) / 255.0f;
            current.color[2] = static_cast<float>(hexPair(s, p + 8)) / 255.0f;
            current.color[3] = 1.0f;
            p += kColorCodeLength;
        } else if (k == 'r' || k == 'R') {
            flush();
            current.hasColor = false;
            p += 2;
        } else if (k == 'n' || k == 'N') {
            current.text.push_back('\n');
            p += 2;
        } else if (k == 'H') {
            // The target runs up to the next "|h"; that "|h" is consumed here, and a later "|h"
            // reaches the 'h' branch, which clears the link.
            const size_t close = s.find("|h", p + 2);
            if (close == std::string::npos) break;  // an open link drops the rest of the text
            flush();
            current.link = s.substr(p + 2, close - (p + 2));
            p = close + 2;
        } else if (k == 'h') {
            flush();
            current.link.clear();
            p += 2;
        } else if (k == 'T') {
            const size_t close = s.find("|t", p + 2);
            const size_t iconEnd = close == std::string::npos ? n : close;
            MarkupRun icon;
            if (parseIcon(s.substr(p + 2, iconEnd - (p + 2)), current, icon)) {
                flush();
                runs.push_back(std::move(icon));
            }
            p = close == std::string::npos ? n : close + 2;
        } else if (k == 't') {
            p += 2;
        } else if (k == '4' && s.find(';', p + 2) != std::string::npos) {
            const size_t semicolon = s.find(';', p + 2);
            const std::string forms = s.substr(p + 2, semicolon - (p + 2));
            const size_t colon = forms.find(':');
            const std::string singular = forms.substr(0, colon);
            const std::string plural = colon == std::string::npos ? forms : forms.substr(colon + 1);
            // The count is read from the source, so a number produced by an earlier code is not
            // seen.
            current.text += countBefore(s, p) == "1" ? singular : plural;
            p = semicolon + 1;
        } else {
            // Not a code: the '|' is text, and what follows is read as ordinary text.
            current.text.push_back('|');
            p += 1;
        }
    }
    flush();
    return runs;
}

void appendMarkupText(std::vector<MarkupLine>& lines, const MarkupRun& style, const std::string& text) {
    // `lines` must not be empty; MarkupLayout starts with one line, so this always has a line to
    // add to.
    MarkupLine& line = lines.back();
    if (!line.empty()) {
        MarkupRun& last = line.back();
        bool same = last.link == style.link && last.texture.empty() && style.texture.empty() &&
                    last.hasColor == style.hasColor;
        // Colours are compared only when a colour is in effect, because a run without one keeps
        // whatever values were left in color.
        if (same && style.hasColor) {
            for (int i = 0; i < 4; ++i) same = same && last.color[i] == style.color[i];
        }
        if (same) {
            last.text += text;
            return;
        }
    }
    MarkupRun run = style;
    run.text = text;
    line.push_back(std::move(run));
}

namespace {

/// Lays runs out line by line; holds what the steps share.
class MarkupLayout {
public:
    // lines_ starts with one empty line, so lines_.back() always exists for appendMarkupText and
    // addIcon.
    MarkupLayout(const std::string& fontName, bool breakLongWords, float size, float wrapWidth)
        : font_(findFontOrDefault(fontName)), size_(resolveFontSize(size)), wrap_(wrapWidth),
          breakLongWords_(breakLongWords), lines_(1) {}

    void addIcon(const MarkupRun& icon) {
        // Width falls back to the height, so the icon is square, and then to the width of a "W".
        const float w = icon.width > 0 ? icon.width : icon.height > 0 ? icon.height : width("W");
        // An icon wraps only when something is already on the line, so an icon wider than the wrap
        // still gets a line of its own.
        if (wrap_ > 0 && x_ > 0 && x_ + w > wrap_) newLine();
        lines_.back().push_back(icon);
        x_ += w;
    }

    void addText(const MarkupRun& run) {
        const std::string& t = run.text;
        size_t i = 0;
        while (i < t.size()) {
            if (t[i] == '\n') {
                newLine();
                ++i;
            } else if (wrap_ <= 0) {
                // With no wrap width, each stretch up to a line feed is added whole and never
                // measured.
                size_t end = t.find('\n', i);
                if (end == std::string::npos) end = t.size();
                appendMarkupText(lines_, run, t.substr(i, end - i));
                i = end;
            } else {
                i = addPiece(run, i);
            }
        }
    }

    std::vector<MarkupLine> take() { return std::move(lines_); }

private:
    float width(const std::string& s) const {
        // Without a font, each byte is estimated at half the size: "abcd" at size 12 is 24 wide.
        if (font_ == nullptr) return static_cast<float>(s.size()) * size_ * 0.5f;
        return platform::calcTextSize(font_, size_, FLT_MAX, 0.0f, s.data(), s.data() + s.size()).x;
    }

    void newLine() {
        lines_.emplace_back();
        x_ = 0;
    }

    /// A word with the blanks after it (never the line feed); returns where it ends.
    size_t addPiece(const MarkupRun& run, size_t i) {
        const std::string& t = run.text;
        size_t end = i;
        while (end < t.size() && t[end] != ' ' && t[end] != '\n') ++end;
        while (end < t.size() && t[end] == ' ') ++end;
        std::string piece = t.substr(i, end - i);
        float pw = width(piece);
        if (x_ > 0 && x_ + pw > wrap_) {
            newLine();
            const size_t firstWord = piece.find_first_not_of(' ');
            piece.erase(0, firstWord == std::string::npos ? piece.size() : firstWord);
            pw = width(piece);
        }
        // A piece is split only when it is wider than the wrap on its own, even after a line
        // break; otherwise it overflows whole.
        if (pw > wrap_ && breakLongWords_) {
            splitPiece(run, piece);
        } else {
            appendMarkupText(lines_, run, piece);
            x_ += pw;
        }
        return end;
    }

    /// Fills lines code point by code point; every line takes at least one.
    void splitPiece(const MarkupRun& run, const std::string& piece) {
        std::string chunk;
        size_t i = 0;
        while (i < piece.size()) {
            size_t next = i + 1;
            while (next < piece.size() && (static_cast<unsigned char>(piece[next]) & 0xC0) == 0x80) ++next;
            // Measured in place: the code point goes onto the chunk, and comes off with what
            // was before it when that breaks the line, so no string is built per code point.
            const size_t length = next - i;
            chunk.append(piece, i, length);
            // x_ holds the width already used on the current line; it is 0 after newLine, so only
            // the first chunk shares a line with earlier text.
            if (chunk.size() > length && x_ + width(chunk) > wrap_) {
                appendMarkupText(lines_, run, chunk.substr(0, chunk.size() - length));
                newLine();
                chunk.erase(0, chunk.size() - length);
            }
            i = next;
        }
        if (!chunk.empty()) {
            appendMarkupText(lines_, run, chunk);
            x_ += width(chunk);
        }
    }

    const ImFont* font_;
    float size_;
    float wrap_;
    bool breakLongWords_;
    std::vector<MarkupLine> lines_;
    float x_ = 0;  // width used on the current line
};

}  // namespace

std::vector<MarkupLine> layoutMarkup(const std::string& markup, const std::string& fontName,
                                     bool breakLongWords, float size, float wrapWidth) {
    // Any other markup yields at least one line, even when parsing produces no runs.
    if (markup.empty()) return {};
    MarkupLayout layout(fontName, breakLongWords, size, wrapWidth);
    for (const MarkupRun& run : parseMarkup(markup)) {
        if (!run.texture.empty()) layout.addIcon(run);
        else layout.addText(run);
    }
    return layout.take();
}

int countMarkupLines(const std::string& markup, const std::string& fontName, bool breakLongWords,
                     float size, float wrapWidth) {
    // The whole layout is built and measured just to count its lines.
    return static_cast<int>(layoutMarkup(markup, fontName, breakLongWords, size, wrapWidth).size());
}

}  // namespace varnu::ui
