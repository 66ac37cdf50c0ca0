#pragma once

// What every fuzz target shares: the input as the byte buffer a reader takes, and the input's
// last byte as the choice of options for readers that have them (the reader still sees the
// whole input, so real files used as seeds stay whole).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnu::fuzz {

struct FuzzInput {
    std::vector<uint8_t> bytes;
    uint8_t option = 0;  // the last byte, or 0 for an empty input
};

inline FuzzInput takeInput(const uint8_t* data, size_t size) {
    FuzzInput input;
    input.bytes.assign(data, data + size);
    if (size > 0) input.option = data[size - 1];
    return input;
}

}  // namespace varnu::fuzz
