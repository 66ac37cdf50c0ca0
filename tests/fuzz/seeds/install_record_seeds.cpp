// Seeds of the install record reader: records as an install writes them, in each phase, with
// files on the target's own file system and on another reached through a link.

#include "assets/install/install_record.h"
#include "tests/fuzz/seed_registry.h"

namespace {

using namespace varnu::assets;

varnu::fuzz::Seeds installRecordSeeds() {
    InstallJournal moving;
    moving.phase = InstallPhase::Moving;
    moving.areas.resize(2);
    moving.areas[1].host = "link/b";
    moving.folders = {{"new", ""}, {"new/deeper", ""}};
    moving.moves.resize(3);
    moving.moves[0].relative = "keep.txt";
    moving.moves[0].staged = {2049, 11, FileType::File};
    moving.moves[0].aside = {2049, 12, FileType::File};
    moving.moves[1].relative = "new/deeper/x.bin";
    moving.moves[1].staged = {2049, 13, FileType::File};
    moving.moves[2].area = 1;
    moving.moves[2].relative = "link/b/old.bin";
    moving.moves[2].staged = {2050, 2, FileType::File};
    InstallJournal staged = moving;
    staged.phase = InstallPhase::Staged;
    for (InstallMove& move : staged.moves) move.staged = FileIdentity{};
    InstallJournal undoing = moving;
    undoing.phase = InstallPhase::Undoing;
    InstallJournal empty;
    empty.areas.resize(1);
    return {
        {"moving", encodeInstallRecord(moving)},
        {"staged", encodeInstallRecord(staged)},
        {"undoing", encodeInstallRecord(undoing)},
        {"empty", encodeInstallRecord(empty)},
    };
}

const varnu::fuzz::SeedRegistration kInstallRecordSeeds("install_record", installRecordSeeds);

}  // namespace
