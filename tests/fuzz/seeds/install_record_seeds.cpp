// Seeds of the install record reader: records as an install writes them, staging and moving,
// with files on the target's own file system and on another reached through a link.

#include "assets/install_record.h"
#include "tests/fuzz/seed_registry.h"

namespace {

using varnu::assets::InstallRecord;

varnu::fuzz::Seeds installRecordSeeds() {
    InstallRecord moving;
    moving.state = InstallRecord::State::Moving;
    moving.stagingHosts = {"", "link/b"};
    moving.folders = {"new", "new/deeper"};
    moving.moves = {{0, "keep.txt"}, {0, "new/deeper/x.bin"}, {1, "link/b/old.bin"}};
    InstallRecord staging = moving;
    staging.state = InstallRecord::State::Staging;
    InstallRecord empty;
    empty.stagingHosts = {""};
    return {
        {"moving", varnu::assets::encodeInstallRecord(moving)},
        {"staging", varnu::assets::encodeInstallRecord(staging)},
        {"empty", varnu::assets::encodeInstallRecord(empty)},
    };
}

const varnu::fuzz::SeedRegistration kInstallRecordSeeds("install_record", installRecordSeeds);

}  // namespace
