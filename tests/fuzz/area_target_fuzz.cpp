// The input as an area's target file, which a save reads to name the install an area belongs to:
// decoded, and when it decodes, a path of at least one byte and no NUL, as long as any the system
// takes; one written with the target folder's identity is written again the same.

#include <cstdlib>
#include <vector>

#include "assets/install/area_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varnu::assets;
    const std::vector<uint8_t> bytes(data, data + size);
    AreaTarget target;
    if (!decodeAreaTarget(bytes, target)) return 0;
    if (target.path.empty() || target.path.size() > kMaxRecordText || target.path.find('\0') != std::string::npos) {
        std::abort();
    }
    if (bytes[0] == 0 && encodeAreaTarget(target.path, target.folder) != bytes) std::abort();
    return 0;
}
