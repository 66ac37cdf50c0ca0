/*
 * Joins relative to the real-data folder beside the sources; a missing file, or one whose
 * existence cannot be checked, gives empty.
 */
#include "tests/support/realdata.h"

#include <filesystem>

namespace varnu::test {

std::string realDataPath(const std::string& relative) {
    const std::filesystem::path full =
        std::filesystem::path(VARNU_SOURCE_DIR) / ".." / "shared" / "realdata" / relative;
    std::error_code error;
    if (!std::filesystem::exists(full, error)) return {};
    return full.lexically_normal().string();
}

}  // namespace varnu::test
