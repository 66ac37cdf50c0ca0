#include "assets/install_recovery.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "assets/install_record.h"

namespace varnu::assets {

namespace fs = std::filesystem;

bool settleEarlierInstall(const std::string& target, const RenameWatcher& afterRename, std::string& notice,
                          std::string& error) {
    const std::string staging = targetStagingFolder(target);
    std::error_code ignored;
    InstallRecord record;
    const RecordRead read = readInstallRecord(staging, record);
    if (read == RecordRead::Missing) {
        // Cut off before its record was whole: it had only begun to stage files in there.
        fs::remove_all(staging, ignored);
        return true;
    }
    const std::optional<InstallPlaces> places =
        read == RecordRead::Whole ? installPlaces(record, target) : std::nullopt;
    if (!places) {
        error = "An earlier install into " + target + " was cut off, and what it left in " + staging +
                " cannot be read, so nothing was installed.";
        return false;
    }
    if (record.state == InstallRecord::State::Staging) {
        removeStagingFolders(*places);
        return true;
    }
    std::string failure;
    switch (completeMoves(*places, afterRename, failure)) {
        case MovesEnded::Finished:
            notice = "An earlier install into " + target + " had been cut off; it has now been finished.";
            return true;
        case MovesEnded::Undone:
            notice = "An earlier install into " + target + " had been cut off; it has now been undone.";
            return true;
        case MovesEnded::Stuck:
            break;
    }
    error = "An earlier install into " + target + " was cut off, and could be neither finished nor undone: " + failure;
    return false;
}

}  // namespace varnu::assets
