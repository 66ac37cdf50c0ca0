/*
 * Checks a BSD0 transform the way StormLib will read it, without applying it. unpackBsd0Data
 * rebuilds the unpacked stream, and checkBsdiffStream walks that stream's header and control
 * records against the sizes of the blocks and the new file, without touching the old file.
 */
#include "storage/mpq_bsd0_check.h"

#include <cstring>

#include "core/byte_reader.h"
#include "storage/refuse.h"

namespace varnu {

namespace {

constexpr char kBsdiffSignature[] = "BSDIFF40";
constexpr size_t kBsdiffHeaderBytes = 32;  // signature and three u64s
constexpr uint64_t kControlRecordBytes = 12;
constexpr size_t kPackedLeadBytes = 4;     // the u32 before the codes
constexpr uint8_t kLiteralRun = 0x80;

}  // namespace

// Codes start just after the skipped lead word. A literal run cut short by the input or the output
// is copied as far as it goes. A zero run only advances `at`, which may pass out.size() and so end
// the loop; the rest stays zero. Example: codes 0x81 'A' 'B' 0x02 into 8 bytes give A B 0 0 0 0 0
// 0.
std::vector<uint8_t> unpackBsd0Data(const uint8_t* packed, size_t size, size_t unpacked) {
    std::vector<uint8_t> out(unpacked, 0);
    size_t in = kPackedLeadBytes;
    size_t at = 0;
    while (in < size && at < out.size()) {
        const uint8_t code = packed[in++];
        if ((code & kLiteralRun) != 0) {
            const size_t count = size_t(code & ~kLiteralRun) + 1;
            for (size_t i = 0; i < count && in < size && at < out.size(); ++i) out[at++] = packed[in++];
        } else {
            at += size_t(code) + 1;  // zero bytes, already there
        }
    }
    return out;
}

bool checkBsdiffStream(const std::vector<uint8_t>& stream, uint32_t newSize, std::string* reason) {
    ByteReader header(stream);
    char signature[sizeof kBsdiffSignature - 1];
    uint64_t controlBytes = 0, diffBytes = 0, statedNewSize = 0;
    if (!header.readBytes(signature, sizeof signature) || !header.readU64(controlBytes) ||
        !header.readU64(diffBytes) || !header.readU64(statedNewSize)) {
        return refuse(reason, "its bsdiff stream is cut short");
    }
    if (std::memcmp(signature, kBsdiffSignature, sizeof signature) != 0) {
        return refuse(reason, "its transform is not a bsdiff stream");
    }
    if (statedNewSize != newSize) return refuse(reason, "its bsdiff stream builds a file of another size");
    // The four reads above took exactly 32 bytes, so the stream holds at least the header and this
    // subtraction cannot wrap.
    const uint64_t blocks = stream.size() - kBsdiffHeaderBytes;
    if (controlBytes > blocks || diffBytes > blocks - controlBytes) {
        return refuse(reason, "its bsdiff blocks lie outside the patch");
    }
    const uint64_t extraBytes = blocks - controlBytes - diffBytes;
    ByteReader control(stream.data() + kBsdiffHeaderBytes, static_cast<size_t>(controlBytes));

    uint64_t built = 0, diffUsed = 0, extraUsed = 0;
    while (built < newSize) {
        uint32_t add = 0, copy = 0, move = 0;
        if (!control.readU32(add) || !control.readU32(copy) || !control.readU32(move)) {
            return refuse(reason, "its bsdiff control block ends before the file is built");
        }
        // diffUsed and extraUsed never pass their blocks and built never passes newSize, so the
        // differences stay non-negative. The sum is taken in 64 bits, so two large u32s cannot
        // wrap past the check.
        if (add > diffBytes - diffUsed || copy > extraBytes - extraUsed || add + uint64_t(copy) > newSize - built) {
            return refuse(reason, "a bsdiff control record reaches past its block or the file");
        }
        diffUsed += add;
        extraUsed += copy;
        built += add + uint64_t(copy);
    }
    static_assert(kControlRecordBytes == 3 * sizeof(uint32_t), "a control record is three words");
    return true;
}

}  // namespace varnu
