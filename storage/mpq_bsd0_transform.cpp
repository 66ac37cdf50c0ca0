/*
 * Carries out a BSD0 transform. unpackMpqBsd0 turns the packed form into a bsdiff stream, and
 * applyBsdiff builds the new file from the old one with it. readBsdiffHeader splits the stream
 * into control, diff and extra blocks, and the ByteReader in BsdiffBlocks hands out control
 * records in order. Every step checks its count against what is left before a byte moves.
 */
#include "storage/mpq_bsd0_transform.h"

#include <cstring>

#include "core/byte_reader.h"
#include "storage/refuse.h"

namespace varnu {

namespace {

constexpr size_t kPackedLeadBytes = 4;      // the u32 before the codes
constexpr uint8_t kLiteralRun = 0x80;
constexpr uint64_t kLongestRun = 128;       // bytes one code stands for, at most
constexpr char kBsdiffSignature[] = "BSDIFF40";
constexpr uint32_t kMoveBack = 0x80000000;  // the sign of an old-position move

// Where a bsdiff stream's blocks lie in it, checked to lie inside.
struct BsdiffBlocks {
    ByteReader control;
    const uint8_t* diff = nullptr;
    uint64_t diffBytes = 0;
    const uint8_t* extra = nullptr;
    uint64_t extraBytes = 0;
};

bool readBsdiffHeader(const uint8_t* stream, size_t size, uint32_t newSize, BsdiffBlocks& blocks,
                      std::string* reason) {
    ByteReader header(stream, size);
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
    // The header reads above need 32 bytes, so `size` is at least that here.
    const uint64_t rest = size - kBsdiffHeaderBytes;
    if (controlBytes > rest || diffBytes > rest - controlBytes) {
        return refuse(reason, "its bsdiff blocks lie outside the patch");
    }
    blocks.diffBytes = diffBytes;
    blocks.extraBytes = rest - controlBytes - diffBytes;
    // Both counts are at most `rest`, so their sum cannot wrap. Example: 100 bytes with a 24-byte
    // control block and a 40-byte diff block leave 4 extra bytes, so newSize may be at most 44.
    if (newSize > blocks.diffBytes + blocks.extraBytes) {
        return refuse(reason, "its bsdiff blocks hold fewer bytes than the file it builds");
    }
    blocks.control = ByteReader(stream + kBsdiffHeaderBytes, static_cast<size_t>(controlBytes));
    blocks.diff = stream + kBsdiffHeaderBytes + controlBytes;
    blocks.extra = blocks.diff + diffBytes;
    return true;
}

}  // namespace

bool unpackMpqBsd0(const uint8_t* packed, size_t size, uint32_t unpackedSize, std::vector<uint8_t>& out,
                   std::string* reason) {
    if (size < kPackedLeadBytes) return refuse(reason, "its packed bsdiff data is cut short");
    // A code byte stands for at most 128 bytes, so the packed bytes after the lead word bound the
    // output before it is allocated. Example: 10 packed bytes leave 6 codes, at most 768 bytes, so
    // a stated 1000 is refused.
    if (unpackedSize > (size - kPackedLeadBytes) * kLongestRun) {
        return refuse(reason, "its packed bsdiff data cannot make the " + std::to_string(unpackedSize) +
                                  " bytes it states");
    }
    out.assign(unpackedSize, 0);
    size_t at = 0;
    for (size_t in = kPackedLeadBytes; in < size;) {
        const uint8_t code = packed[in++];
        // Both kinds of code take the low seven bits plus one, 1 to 128 bytes, and the room check
        // comes before either kind writes.
        const size_t count = size_t(code & ~kLiteralRun) + 1;
        if (count > out.size() - at) return refuse(reason, "its packed bsdiff data runs past its size");
        if ((code & kLiteralRun) != 0) {
            if (count > size - in) return refuse(reason, "its packed bsdiff data ends inside a run");
            std::memcpy(out.data() + at, packed + in, count);
            in += count;
        }
        at += count;  // a zero run: the bytes are zero already
    }
    return true;
}

bool applyBsdiff(const std::vector<uint8_t>& old, const uint8_t* stream, size_t size, uint32_t newSize,
                 std::vector<uint8_t>& out, std::string* reason) {
    BsdiffBlocks blocks;
    if (!readBsdiffHeader(stream, size, newSize, blocks, reason)) return false;
    // Sized only now: the blocks hold at least as many bytes as the new file.
    out.assign(newSize, 0);
    uint64_t built = 0, oldAt = 0, diffUsed = 0, extraUsed = 0;
    while (built < newSize) {
        uint32_t add = 0, copy = 0, move = 0;
        if (!blocks.control.readU32(add) || !blocks.control.readU32(copy) || !blocks.control.readU32(move)) {
            return refuse(reason, "its bsdiff control block ends before the file is built");
        }
        // The checks come before each step, in this order, so built stays at most newSize,
        // diffUsed at most diffBytes and oldAt at most old.size(). None of the subtractions wraps.
        if (add > newSize - built) {
            return refuse(reason, "a bsdiff control record adds past the end of the new file");
        }
        if (add > blocks.diffBytes - diffUsed) {
            return refuse(reason, "a bsdiff control record adds more than its diff block holds");
        }
        if (add > old.size() - oldAt) {
            return refuse(reason, "a bsdiff control record adds from past the end of the old file");
        }
        for (uint64_t i = 0; i < add; ++i) {
            // Addition is per byte and wraps modulo 256: diff byte 0x05 over old byte 0xFE gives
            // 0x03.
            out[built + i] = static_cast<uint8_t>(blocks.diff[diffUsed + i] + old[oldAt + i]);
        }
        built += add;
        diffUsed += add;
        oldAt += add;

        if (copy > newSize - built) {
            return refuse(reason, "a bsdiff control record copies past the end of the new file");
        }
        if (copy > blocks.extraBytes - extraUsed) {
            return refuse(reason, "a bsdiff control record copies more than its extra block holds");
        }
        if (copy > 0) std::memcpy(out.data() + built, blocks.extra + extraUsed, copy);
        built += copy;
        extraUsed += copy;

        // Example: the move word 0x80000010 moves the old position back 16, and 0x00000010 moves
        // it forward 16. The position may land exactly at old.size(), where the next addition must
        // then be zero.
        const uint64_t distance = move & ~kMoveBack;
        const bool back = (move & kMoveBack) != 0;
        if (back && distance > oldAt) {
            return refuse(reason, "a bsdiff control record moves before the start of the old file");
        }
        if (!back && distance > old.size() - oldAt) {
            return refuse(reason, "a bsdiff control record moves past the end of the old file");
        }
        oldAt = back ? oldAt - distance : oldAt + distance;
    }
    return true;
}

}  // namespace varnu
