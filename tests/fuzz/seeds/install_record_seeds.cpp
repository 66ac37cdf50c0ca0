// Seeds of the install record reader: records as an install writes them, in each phase, with
// files on the target's own file system and on another reached through a link; and as the build
// before this one wrote them (version 4).

#include "assets/install/install_record.h"
#include "tests/fuzz/seed_registry.h"
#include "tests/support/install_record_v4_builder.h"

namespace {

using namespace varnu::assets;

// One journal in the moving phase is built first, and the staged, finished and failed journals are
// copies of it that each change one thing, so the records differ only where their phase or failure
// flag does.
varnu::fuzz::Seeds installRecordSeeds() {
    InstallJournal moving;
    moving.phase = InstallPhase::Moving;
    moving.areas.resize(2);
    moving.areas[0].name = ".varnu-install";
    moving.areas[1].host = "link/b";
    moving.areas[1].name = ".varnu-install-0123456789abcdef";
    moving.areas[1].token = "00112233445566778899aabbccddeeff";
    moving.links = {{"link", {0, 1, FileType::Folder, IdentityStamp::Generation, 77, 0}}};
    // The second folder keeps a default identity ({}), so a record with an identity that tells
    // nothing is among the seeds.
    moving.folders = {{"new", {0, 3, FileType::Folder, IdentityStamp::Birth, 1765800000, 5}}, {"new/deeper", {}}};
    moving.moves.resize(3);
    moving.moves[0].relative = "keep.txt";
    moving.moves[0].staged = {0, 11, FileType::File, IdentityStamp::Birth, 1765800001, 6};
    moving.moves[0].aside = {0, 12, FileType::File, IdentityStamp::Birth, 1700000000, 7};
    moving.moves[1].relative = "new/deeper/x.bin";
    moving.moves[1].staged = {0, 13, FileType::File, IdentityStamp::Birth, 1765800002, 8};
    // The third move lies in area 1, the area whose host is "link/b", and its relative path begins
    // with that host.
    moving.moves[2].area = 1;
    moving.moves[2].relative = "link/b/old.bin";
    moving.moves[2].staged = {0, 2, FileType::File, IdentityStamp::Generation, 78, 0};
    InstallJournal staged = moving;
    staged.phase = InstallPhase::Staged;
    // No move has a staged identity before the move phase, so each one is cleared to an empty
    // FileIdentity.
    for (InstallMove& move : staged.moves) move.staged = FileIdentity{};
    InstallJournal finished = moving;
    finished.phase = InstallPhase::Finished;
    InstallJournal failed = moving;
    failed.failed = true;
    InstallJournal empty;
    empty.areas.resize(1);
    empty.areas[0].name = ".varnu-install";
    // The version 4 builder takes the phase as a raw byte and each identity as five plain numbers;
    // the same areas, link, folders and moves are written, with the aside left empty ({}) for the
    // last two moves.
    varnu::test::InstallRecordV4Builder version4(static_cast<uint8_t>(InstallPhase::Moving));
    version4.area("", ".varnu-install")
        .area("link/b", ".varnu-install-0123456789abcdef")
        .link("link", {1, 3, 2, 77, 0})
        .folder("new")
        .folder("new/deeper")
        .move(0, "keep.txt", {11, 1, 1, 1765800001, 6}, {12, 1, 1, 1700000000, 7})
        .move(0, "new/deeper/x.bin", {13, 1, 1, 1765800002, 8}, {})
        .move(1, "link/b/old.bin", {2, 1, 2, 78, 0}, {});
    // A finished version 4 record with one area and a single move, next to the full moving one.
    varnu::test::InstallRecordV4Builder version4Finished(static_cast<uint8_t>(InstallPhase::Finished));
    version4Finished.area("", ".varnu-install").move(0, "keep.txt", {11, 1, 1, 1765800001, 6}, {});
    return {
        {"version4-moving", version4.bytes()},
        {"version4-finished", version4Finished.bytes()},
        {"moving", encodeInstallRecord(moving)},
        {"staged", encodeInstallRecord(staged)},
        {"finished", encodeInstallRecord(finished)},
        {"failed", encodeInstallRecord(failed)},
        {"empty", encodeInstallRecord(empty)},
    };
}

// Registered as "install_record", the name the target's seeds are looked up by.
const varnu::fuzz::SeedRegistration kInstallRecordSeeds("install_record", installRecordSeeds);

}  // namespace
