#pragma once

// An output folder's game as the inventory counts it usable, for the tests of the pack buttons
// and of the page that offers them.

#include <string>
#include <vector>

#include "app/expansion_inventory.h"
#include "tests/support/zip_builder.h"

namespace varnu::test {

/// A usable game in output/expansions/folder: a manifest, a display name and the five folders.
inline FileTree usableGame(const std::string& folder, const std::string& name) {
    const auto bytes = [](const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    const std::string base = "expansions/" + folder + "/";
    FileTree tree = {{base + "manifest.json", bytes("{\n  \"fileCount\": 5\n}\n")},
                     {base + "expansion.json", bytes("{\"name\": \"" + name + "\"}")}};
    for (const char* sub : assets::kRequiredFolders) tree[base + sub + "/a.txt"] = bytes(std::string(sub) + " data");
    return tree;
}

}  // namespace varnu::test
