// BLTE decoding of one container, whole or (odd last byte) up to the first 4096 bytes. The
// output cap is lowered here so that a small compressed input cannot reach the fuzzer's memory
// ceiling through the cap a real storage allows.

#include <string>

#include "storage/blte.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const varnu::fuzz::FuzzInput input = varnu::fuzz::takeInput(data, size);
    varnu::BLTELimits limits;
    limits.maxOutputBytes = size_t(16) << 20;
    std::string error;
    (void)varnu::decodeBLTE(input.bytes.data(), input.bytes.size(), (input.option & 1) ? 4096 : 0, &error, limits);
    return 0;
}
