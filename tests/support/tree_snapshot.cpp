/*
 * Maps each path below folder, '/'-separated and relative to it, to content: a file's bytes, "->
 * target" for a link, "<folder>" for an empty folder. Non-empty folders and other kinds of entry
 * get no key, so two trees compare equal when their maps do.
 */
#include "tests/support/tree_snapshot.h"

#include <filesystem>

#include "core/file_bytes.h"

namespace fs = std::filesystem;

namespace varnu::test {

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace

std::map<std::string, std::vector<uint8_t>> treeSnapshot(const std::string& folder) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // The folder part alone is resolved: a link is recorded under its own name, not its target's.
        const std::string relative =
            (fs::relative(entry.path().parent_path(), folder) / entry.path().filename()).lexically_normal().generic_string();
        // Tested before the file and folder checks, which follow links, so a link is recorded as a
        // link however it resolves.
        if (entry.is_symlink()) {
            files[relative] = bytesOf("-> " + fs::read_symlink(entry.path()).string());
        } else if (entry.is_regular_file()) {
            files[relative] = readFileBytes(entry.path().string());
        } else if (entry.is_directory() && fs::is_empty(entry.path())) {
            files[relative] = bytesOf("<folder>");
        }
    }
    return files;
}

}  // namespace varnu::test
