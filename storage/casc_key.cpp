/*
 * Converts between key forms. cascIndexKey cuts a 16-byte encoding key down to the index's 9
 * bytes. parseHexKey turns 32 hex characters into 16 bytes through hexDigit, which returns -1 for
 * any character that is not a hex digit.
 */
#include "storage/casc_key.h"

#include <algorithm>

namespace varnu {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

CascIndexKey cascIndexKey(const CascKey& encodingKey) {
    CascIndexKey key{};
    std::copy_n(encodingKey.begin(), key.size(), key.begin());
    return key;
}

bool parseHexKey(const std::string& text, uint8_t out[kCascKeyBytes]) {
    if (text.size() < 2 * kCascKeyBytes) return false;
    for (size_t i = 0; i < kCascKeyBytes; ++i) {
        const int high = hexDigit(text[2 * i]);
        const int low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // The first character of each pair is the high nibble, so "a7" gives 0xa7.
        out[i] = static_cast<uint8_t>((high << 4) | low);
    }
    return true;
}

}  // namespace varnu
