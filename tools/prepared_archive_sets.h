#pragma once

// Read-only handle sets of the archive set, opened ahead on threads of their own while the run
// still takes the listed names. Opening a set costs tens of milliseconds when every worker opens
// at once; prepared this way, the run and its workers start reading straight away.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/archive_handle.h"

namespace varnu::tools {

class PreparedArchiveSets {
public:
    PreparedArchiveSets() = default;
    /// Waits for the sets still being opened and closes every set not taken.
    ~PreparedArchiveSets();
    PreparedArchiveSets(const PreparedArchiveSets&) = delete;
    PreparedArchiveSets& operator=(const PreparedArchiveSets&) = delete;

    /// Starts opening `count` sets of `paths` (lowest priority first), each on a thread of its
    /// own. The first set, which the run takes for itself, also reads the CRC-32s its archives
    /// record. Threads that cannot be started leave fewer sets; the takers then open their own.
    void start(const std::vector<std::string>& paths, unsigned count);

    /// A prepared set holding exactly `paths`, once it is open, the sets handed out in the order
    /// they were started; nothing when none is left, or
    /// when the one taken differs (an archive of it did not open, or the run opened another
    /// set), so that the caller opens its own and reports what fails.
    std::optional<std::vector<OpenArchive>> take(const std::vector<std::string>& paths);

private:
    struct Slot {
        std::thread opener;
        std::vector<OpenArchive> archives;
        std::vector<UnopenedArchive> unopened;
    };

    std::mutex lock_;
    std::vector<std::unique_ptr<Slot>> slots_;
    size_t next_ = 0;  // the first slot not yet taken
};

}  // namespace varnu::tools
