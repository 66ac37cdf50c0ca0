/*
 * A TempDir owns one folder made by mkdtemp, whose random suffix keeps concurrent tests apart; the
 * other methods join paths to it. The destructor first gives the owner full rights on every nested
 * folder, then removes the whole tree, ignoring every error so it never throws.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace varnu::test {

TempDir::TempDir() : TempDir(fs::temp_directory_path().string()) {}

// mkdtemp makes the folder with mode 0700 and writes the suffix into pattern, which then becomes
// the path.
TempDir::TempDir(const std::string& parent) {
    std::string pattern = (fs::path(parent) / "varnu-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder in " + parent);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // A folder gets its rights when reached, before the iterator descends into it, so a
        // read-only folder's contents are still reached; links are skipped so nothing outside the
        // tree changes.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string TempDir::operator/(const std::string& relative) const { return (fs::path(path_) / relative).string(); }

std::string TempDir::write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
    const fs::path full = fs::path(path_) / relative;
    fs::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failure to open or to write both throw.
    if (!out) throw std::runtime_error("cannot write fixture " + full.string());
    return full.string();
}

std::string TempDir::write(const std::string& relative, const std::string& text) const {
    return write(relative, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string TempDir::mkdir(const std::string& relative) const {
    const fs::path full = fs::path(path_) / relative;
    fs::create_directories(full);
    return full.string();
}

// Folders get 0777, everything else 0666, losing any execute bit; unlike the destructor, errors
// here throw.
void TempDir::openToEveryone() const {
    fs::permissions(path_, fs::perms::all);
    for (const auto& entry : fs::recursive_directory_iterator(path_)) {
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all
                                                           : fs::perms::owner_read | fs::perms::owner_write |
                                                                 fs::perms::group_read | fs::perms::group_write |
                                                                 fs::perms::others_read | fs::perms::others_write);
    }
}

}  // namespace varnu::test
