#pragma once

// Browser: the window's own chooser of a folder or a file, drawn with PaperUI as a modal sheet
// over the wizard page. It shows one folder at a time, directories first, and lets the user go
// up, go into a directory by double-clicking it, and choose: in Folder mode the folder shown, in
// File mode a listed file.
//
// It only reads: directory listings and file status, never on a timer or per frame, only when
// the folder changes. Paths are kept and returned as the start rules and the navigation made
// them (joined with one "/"), never normalised and never made absolute. No file-system call
// throws; a folder that cannot be read shows "Cannot read this folder." on the folder line.
//
//   if (!browser.open(Browser::Kind::Folder, "Choose a folder", field, "", &path)) target = ...;
//   ...each frame, after the page:
//   std::string chosen;
//   if (browser.draw(ui, &chosen)) apply(chosen);
//
// UI thread only.

#include <cstdint>
#include <string>
#include <vector>

namespace varnu::ui {
class PaperUI;
struct TextField;
}  // namespace varnu::ui

namespace varnu::assets {

struct Browser {
    enum class Kind : int32_t {
        Folder = 0,  // choose a folder; files are not listed; "Use this folder"
        File = 1,    // choose a file that passes the filter; "Open"
    };

    /// One listed row.
    struct Entry {
        std::string name;          // the last path component, bytes as the file system gives them
        bool isDirectory = false;  // also for a symbolic link that leads to a directory
    };

    bool isOpen = false;
    Kind kind = Kind::Folder;
    std::string title;
    std::string filter;  // File mode: the extension with its dot, lower case (".zip"), of the
                         // regular files listed (links followed); empty lists every file
    std::string folder;  // the folder shown
    std::vector<Entry> entries;  // the listing of `folder`, in entryLess order
    int32_t selected = -1;       // the highlighted row, -1 for none
    std::string error;           // empty, or "Cannot read this folder."

    /// Offers the choice to the platform's native chooser when there is one (true when it chose:
    /// the path is then in *out); else opens the in-window browser and returns false, and the
    /// choice comes later from draw.
    bool open(Kind kind, const std::string& title, const ui::TextField& startField, const std::string& filter,
              std::string* out);
    /// Opens the in-window browser: the start folder is the field's text when that names a
    /// directory, else HOME, else USERPROFILE, else the working directory.
    void start(Kind kind, std::string title, const ui::TextField& startField, std::string filter);
    /// Lists `folder` into `entries` again and clears the selection and the error.
    void refresh();
    /// Draws the open browser and handles its input; true only in the frame a path is chosen
    /// (written into *out when out is given), which also closes it. False, drawing nothing,
    /// while closed.
    bool draw(ui::PaperUI& ui, std::string* out);
};

/// The row order: directories first, then names compared byte by byte after ASCII lowering.
bool entryLess(const Browser::Entry& a, const Browser::Entry& b);

/// Whether the platform offers a native chooser; none does on this platform.
bool nativeDialogAvailable();

/// Shows the platform's native chooser; true with the path in *out when the user chose. Without
/// one (as on this platform) it returns false and does nothing.
bool runNativeDialog(Browser::Kind kind, const std::string& title, const ui::TextField& startField,
                     const std::string& filter, std::string* out);

}  // namespace varnu::assets
