// The folder and file browser: start folder, listing and row order, and the modal sheet.

#include "ui/browser.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/ascii_case.h"
#include "ui/paper_ui.h"
#include "ui/text_field.h"

namespace varnu::assets {

namespace fs = std::filesystem;

namespace {

const char* const kCannotRead = "Cannot read this folder.";

/// The variable's value when it is set and not empty.
bool environmentValue(const char* name, std::string& value) {
    const char* found = std::getenv(name);
    if (found == nullptr || *found == '\0') return false;
    value = found;
    return true;
}

/// The field's text when it names a directory (links followed), else HOME, else USERPROFILE,
/// else the working directory (empty when it cannot be had).
std::string startFolder(const std::string& fieldText) {
    std::error_code ec;
    if (!fieldText.empty() && fs::is_directory(fs::path(fieldText), ec)) return fieldText;
    std::string value;
    if (environmentValue("HOME", value) || environmentValue("USERPROFILE", value)) return value;
    const fs::path cwd = fs::current_path(ec);
    return ec ? std::string() : cwd.string();
}

/// The name's extension from its last dot on, dot included; empty without a dot.
std::string extensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string joined(const std::string& folder, const std::string& name) { return (fs::path(folder) / name).string(); }

}  // namespace

bool entryLess(const Browser::Entry& a, const Browser::Entry& b) {
    if (a.isDirectory != b.isDirectory) return a.isDirectory;
    // Byte by byte after ASCII lowering, as unsigned char, so UTF-8 lead bytes sort after every
    // ASCII one; lowered here rather than copied, since the sort calls this for every pair.
    const auto lowered = [](char c) {
        const unsigned char byte = static_cast<unsigned char>(c);
        return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
    };
    return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                        [&](char x, char y) { return lowered(x) < lowered(y); });
}

bool nativeDialogAvailable() { return false; }

bool runNativeDialog(Browser::Kind, const std::string&, const ui::TextField&, const std::string&, std::string*) {
    return false;
}

bool Browser::open(Kind openKind, const std::string& openTitle, const ui::TextField& startField,
                   const std::string& openFilter, std::string* out) {
    if (nativeDialogAvailable()) return runNativeDialog(openKind, openTitle, startField, openFilter, out);
    start(openKind, openTitle, startField, openFilter);
    return false;
}

void Browser::start(Kind startKind, std::string startTitle, const ui::TextField& startField, std::string startFilter) {
    kind = startKind;
    title = std::move(startTitle);
    filter = toLower(std::move(startFilter));
    folder = startFolder(startField.text);
    selected = -1;
    isOpen = true;
    refresh();
}

void Browser::refresh() {
    entries.clear();
    error.clear();
    selected = -1;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(folder), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // The cached type unless it is a link; a link is followed, and a status that fails
        // counts as a file.
        std::error_code statusError;
        const bool isDirectory = it->is_directory(statusError);
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        if (!isDirectory) {
            if (kind == Kind::Folder) continue;
            if (!filter.empty() && toLower(extensionOf(name)) != filter) continue;
            // A chosen file is opened: a named pipe, a device or a link that leads nowhere is
            // none to choose, however it is named.
            if (!filter.empty() && !it->is_regular_file(statusError)) continue;
        }
        entries.push_back(Entry{std::move(name), isDirectory});
    }
    if (ec) error = kCannotRead;  // the rows read before a failure stay
    std::sort(entries.begin(), entries.end(), entryLess);
}

bool Browser::draw(ui::PaperUI& ui, std::string* out) {
    if (!isOpen) return false;
    const float s = ui.scale;
    const ui::PaperUI::Palette& colours = ui.palette;
    const ImVec2 display = ui.displaySize();

    ui.setLayer(ui::PaperUI::Layer::Foreground);
    ui.dimScreen(0.35f);
    const ImVec2 p0(0.10f * display.x, 0.13f * display.y);
    const ImVec2 p1(0.90f * display.x, 0.87f * display.y);
    ui.paperPanel(false, p0, p1);
    ui.claimHover(p0, p1);
    const float left = p0.x + 30 * s;
    const float right = p1.x - 30 * s;
    const float top = p0.y + 24 * s;
    ui.text(title.c_str(), colours.ink, true, ImVec2(left, top), 21 * s);
    const float navY = top + ui.fontLineHeight(true, 21 * s) + 10 * s;
    const float buttonsY = p1.y - 30 * s - 32 * s;
    const float buttonHeight = 32 * s;
    const auto labelWidth = [&](const char* label) { return ui.textSize(label, false, 0.44f * buttonHeight).x; };

    // Up: the path's parent, when there is one that differs from the folder itself.
    const fs::path current(folder);
    const fs::path parent = current.parent_path();
    const bool canGoUp = !parent.empty() && parent != current;
    const float upRight = left + labelWidth("Up") + 40 * s;
    if (ui.button("browser.up", "Up", true, canGoUp, ImVec2(left, navY), ImVec2(upRight, navY + buttonHeight))) {
        folder = parent.string();
        refresh();
    }

    const std::string line = error.empty() ? folder : folder + "   - " + error;
    ui.text(line.c_str(), error.empty() ? colours.inkSoft : colours.accent, false,
            ImVec2(upRight + 12 * s, navY + (buttonHeight - 14 * s) / 2 - s), 14 * s);

    const ui::RowDrawer drawRow = [&](int i, ImVec2 rowMin, ImVec2 rowMax, bool, bool) {
        const Entry& entry = entries[static_cast<size_t>(i)];
        const std::string label = entry.isDirectory ? entry.name + "/" : entry.name;
        const float size = 15 * s;
        ui.text(label.c_str(), entry.isDirectory ? colours.ink : colours.inkSoft, false,
                ImVec2(rowMin.x + 10 * s, rowMin.y + (rowMax.y - rowMin.y - size) / 2 - s), size);
    };
    const ui::ListBoxResult list =
        ui.listBox("browser.entries", static_cast<int>(entries.size()), selected, drawRow,
                   ImVec2(left, navY + buttonHeight + 10 * s), ImVec2(right, buttonsY - 12 * s), 26 * s);
    bool picked = false;
    if (list.clicked >= 0) selected = list.clicked;
    if (list.doubleClicked >= 0) {
        const Entry entry = entries[static_cast<size_t>(list.doubleClicked)];  // refresh replaces the rows
        const std::string path = joined(folder, entry.name);
        if (entry.isDirectory) {
            folder = path;
            refresh();
        } else {
            if (out != nullptr) *out = path;
            picked = true;
        }
    }

    const bool fileMode = kind == Kind::File;
    const bool fileSelected = selected >= 0 && static_cast<size_t>(selected) < entries.size() &&
                              !entries[static_cast<size_t>(selected)].isDirectory;
    const char* chooseLabel = fileMode ? "Open" : "Use this folder";
    const float chooseWidth = labelWidth(chooseLabel) + 48 * s;
    const bool chose = ui.button("browser.choose", chooseLabel, false, !fileMode || fileSelected,
                                 ImVec2(right - chooseWidth, buttonsY), ImVec2(right, buttonsY + buttonHeight));
    if (chose && !picked && (!fileMode || fileSelected)) {
        const std::string path = fileMode ? joined(folder, entries[static_cast<size_t>(selected)].name) : folder;
        if (out != nullptr) *out = path;
        picked = true;
    }

    const float cancelRight = right - chooseWidth - 12 * s;
    const float cancelWidth = labelWidth("Cancel") + 48 * s;
    if (ui.button("browser.cancel", "Cancel", true, true, ImVec2(cancelRight - cancelWidth, buttonsY),
                  ImVec2(cancelRight, buttonsY + buttonHeight))) {
        isOpen = false;
    }

    ui.setLayer(ui::PaperUI::Layer::Background);
    if (picked) isOpen = false;
    return picked;
}

}  // namespace varnu::assets
