// Seeds of the later_model target: "MD21" containers with their skin and animation ids, a plain
// "MD20" model, and a container whose chunks overlap the end.

#include "tests/fuzz/seed_registry.h"
#include "tests/support/m2_container_builder.h"
#include "tests/support/textured_model.h"

namespace {

using varnu::fuzz::Seeds;
using namespace varnu::test;

Seeds laterModelSeeds() {
    const std::vector<uint8_t> model = texturedModel({{0, 0, "creature/wolf/fur.blp"}, {11, 0, ""}}, 1000).bytes();
    std::vector<uint8_t> cut = M2ContainerBuilder().model(model).skinIds({4001, 4002}).bytes();
    cut.resize(cut.size() - 3);
    return {
        {"container", M2ContainerBuilder().model(model).skinIds({4001, 4002}).animationIds({{60, 1, 5001}}).bytes()},
        {"container-extra-chunks",
         M2ContainerBuilder().model(model).chunk("TXID", {1, 0, 0, 0}).skinIds({7}).skinIds({8, 9}).bytes()},
        {"md20", model},
        {"cut", cut},
    };
}

const varnu::fuzz::SeedRegistration kLaterModelSeeds("later_model", laterModelSeeds);

}  // namespace
