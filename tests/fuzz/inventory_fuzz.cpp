// The inventory's text searches over any text: the name of an expansion.json, the file count of
// a manifest's head, and each line of an upscale manifest with and without a folder prefix.

#include <sstream>
#include <string>

#include "app/inventory_text.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)varnu::assets::expansionNameIn(text);
    (void)varnu::assets::manifestFileCountIn(text.substr(0, 4096));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line, '\n');) {
        (void)varnu::assets::isDdsEntryLine(line, "");
        (void)varnu::assets::isDdsEntryLine(line, "expansions/wotlk/");
    }
    return 0;
}
