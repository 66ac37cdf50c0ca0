// A later client's model file as the import reads it: the probe of its header, then the whole
// file, "MD21" containers through their chunk walk (the model block, "SFID" and "AFID").

#include "tests/fuzz/fuzz_input.h"
#include "updates/later_model_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const varnu::fuzz::FuzzInput input = varnu::fuzz::takeInput(data, size);
    varnu::assets::LaterModelProbe probe;
    (void)varnu::assets::probeLaterModel(input.bytes, probe);
    varnu::assets::LaterModelFile file;
    (void)varnu::assets::readLaterModelFile(input.bytes, file);
    return 0;
}
