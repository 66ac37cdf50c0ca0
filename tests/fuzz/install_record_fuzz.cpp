// The input as an install's record, left by an install that was cut off: decoded as it is, and
// again with its CRC-32 made to match (else the fuzzer would rarely get past the check); when it
// decodes, its places below a target, every one of which must lie below that target.

#include <cstdlib>
#include <string>
#include <vector>

#include "assets/install/install_buckets.h"
#include "assets/install/install_record.h"
#include "core/crc32.h"

namespace {

const std::string kTarget = "/target";

void mustLieBelowTheTarget(const std::string& path) {
    if (path.compare(0, kTarget.size() + 1, kTarget + "/") != 0 || path.find("/../") != std::string::npos) std::abort();
}

void decodeAndPlace(const std::vector<uint8_t>& bytes) {
    using namespace varnu::assets;
    InstallJournal journal;
    if (!decodeInstallRecord(bytes, journal) || !resolveJournal(journal, kTarget)) return;
    for (size_t area = 0; area < journal.areas.size(); ++area) mustLieBelowTheTarget(stagingFolderPath(journal, area));
    for (size_t k = 0; k < journal.folders.size(); ++k) {
        mustLieBelowTheTarget(pathBelow(journal, journal.folders[k].relative));
        mustLieBelowTheTarget(waitingFolderPathOf(journal, k));
    }
    for (const InstallLink& link : journal.links) mustLieBelowTheTarget(pathBelow(journal, link.relative));
    for (size_t i = 0; i < journal.moves.size(); ++i) {
        mustLieBelowTheTarget(journal.moves[i].path);
        mustLieBelowTheTarget(waitingPathOf(journal, i, stagedName(i)));
        mustLieBelowTheTarget(waitingPathOf(journal, i, asideName(i)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    decodeAndPlace(bytes);
    if (bytes.size() < 4) return 0;
    const uint32_t crc = varnu::crc32Of(bytes.data(), bytes.size() - 4);
    for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    decodeAndPlace(bytes);
    return 0;
}
