// The input as a pack: its ZIP directory (with every member's local header, name and place
// checked against the others and the directory), then the first members read whole and checked,
// the install path of every name, and inspection as the window does it.

#include <sstream>
#include <string>
#include <vector>

#include "assets/pack_inspector.h"
#include "assets/pack_paths.h"
#include "assets/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varnu::assets;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes, std::ios::binary);
    std::vector<ZipEntry> entries;
    std::string error;
    if (readZipDirectory(in, entries, error)) {
        for (size_t i = 0; i < entries.size() && i < 8; ++i) {
            std::vector<uint8_t> out;
            (void)checkZipEntry(in, entries[i], error);
            (void)readZipEntry(in, entries[i], out, error);
            (void)packInstallPath("/target", entries[i].name);
        }
    }
    std::istringstream again(bytes, std::ios::binary);
    (void)inspectPack(again);
    return 0;
}
