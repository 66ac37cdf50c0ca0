#pragma once

// Read-only handle sets of the archive set, opened ahead on threads of their own while the run
// still lists the archives and takes the listed names. Opening a set costs tens of milliseconds
// when every worker opens at once; prepared this way, each archive is opened as soon as its
// listing proves it harmless, and the run and its workers start reading straight away.

#include <condition_variable>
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

    /// Starts `count` sets, each on a thread of its own that opens the archives as they are
    /// added. The first set, which the run takes for itself, also reads the CRC-32s its archives
    /// record. Threads that cannot be started leave fewer sets; the takers then open their own.
    void begin(unsigned count);
    /// An archive for every set to open, in any order, until a set is taken.
    void add(const std::string& path);

    /// A prepared set holding exactly `paths` (lowest priority first), once it is open, the sets
    /// handed out in the order they were started; nothing when none is left, or when the one
    /// taken differs (an archive of it did not open, or the run opened another set), so that the
    /// caller opens its own and reports what fails. No archive is added after the first take:
    /// each set is then complete once it has opened those added.
    std::optional<std::vector<OpenArchive>> take(const std::vector<std::string>& paths);

private:
    struct Slot {
        std::thread opener;
        std::vector<OpenArchive> archives;  // in the order opened
        std::vector<UnopenedArchive> unopened;
    };

    void open(Slot& slot, bool withRecordedCrcs);
    void finish();

    std::mutex lock_;
    std::condition_variable added_;
    std::vector<std::string> paths_;  // the archives added, in order
    bool finished_ = false;
    std::vector<std::unique_ptr<Slot>> slots_;
    size_t next_ = 0;  // the first slot not yet taken
};

}  // namespace varnu::tools
