// Seeds of the inventory's text searches: the three kinds of file it reads, as other tools lay
// them out.

#include "tests/fuzz/seed_registry.h"

namespace {

varnu::fuzz::SeedBytes bytesOf(const std::string& text) { return varnu::fuzz::SeedBytes(text.begin(), text.end()); }

const varnu::fuzz::SeedRegistration kInventorySeeds("inventory", [] {
    return varnu::fuzz::Seeds{
        {"expansion-json", bytesOf("{\n  \"name\": \"Wrath of the Lich King\",\n  \"id\": \"wotlk\"\n}\n")},
        {"manifest-head", bytesOf("{\n  \"version\": 1,\n  \"basePath\": \"x\",\n  \"fileCount\": 123456,\n  \"files\": {\n")},
        {"upscale-manifest", bytesOf("{\n  \"expansions/wotlk/world/a.dds\": 1,\n  \"key\": \"b.dds\",\n  \"c.DDS\": 2\n}\n")},
    };
});

}  // namespace
