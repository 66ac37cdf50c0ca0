#include "assets/install/install_staging.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/install/install_cleanup.h"
#include "assets/install/install_failure.h"
#include "assets/install/first_failure.h"
#include "assets/install/install_record.h"
#include "assets/zip_reader.h"
#include "core/file_bytes.h"
#include "core/pread_stream.h"
#include "core/worker_pool.h"

namespace varnu::assets {

namespace {

// How often the syncer hands what was staged so far to the disk, so little is left for the end.
constexpr std::chrono::milliseconds kSyncerPause{10};

bool cannotMake(std::string& error, const std::string& folder) {
    error = cannotWriteMessage(folder, errno);
    return false;
}

/// An open folder, closed when it goes.
struct OpenFolder {
    int fd = -1;
    explicit OpenFolder(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~OpenFolder() {
        if (fd >= 0) ::close(fd);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
};

/// Hands what was staged so far to the disk every few milliseconds while the staging runs, so
/// the sync at its end finds little left to write.
class Syncer {
public:
    explicit Syncer(const std::vector<int>& fileSystems) {
        if (fileSystems.empty()) return;
        try {
            thread_ = std::thread([this, fileSystems] {
                while (!done_.load()) {
                    for (int fd : fileSystems) ::syncfs(fd);
                    std::this_thread::sleep_for(kSyncerPause);
                }
            });
        } catch (const std::system_error&) {
            // Without it the sync at the end takes longer; nothing else changes.
        }
    }
    ~Syncer() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    Syncer(const Syncer&) = delete;
    Syncer& operator=(const Syncer&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

/// One staging: the workers take the next move from an atomic index; the first failure in
/// directory order is the one reported.
class Staging {
public:
    Staging(int packFd, const std::vector<ZipEntry>& entries, InstallJournal& journal, InstallSteps& steps,
            const StagingOptions& options)
        : packFd_(packFd), entries_(entries), journal_(journal), steps_(steps), options_(options),
          syncEach_(journal.moves.size() <= kMostFilesSyncedOneByOne),
          examinedBefore_(options.entries - journal.moves.size()) {}

    bool run(std::string& error) {
        const unsigned threads = installThreads(options_.threads, journal_.moves.size());
        try {
            runWorkerPool(
                threads - 1, [this] { work(false); }, [this] { next_ = journal_.moves.size(); }, [this] { work(true); });
        } catch (const std::system_error& e) {
            failure_.record(0, cannotWriteMessage(journal_.moves.front().path, e.code().value()));
        }
        if (!failure_.happened()) reportProgress();
        if (!failure_.happened() && options_.stop.load()) failure_.record(journal_.moves.size(), "Stopped.");
        if (failure_.happened()) {
            error = failure_.message();
            return false;
        }
        return true;
    }

    /// Whether each staged file is synced as it is written, rather than its file system at the end.
    bool syncsEach() const { return syncEach_; }

private:
    void work(bool reports) {
        PreadStream pack(packFd_);
        for (size_t i; !failure_.happened() && (i = next_.fetch_add(1)) < journal_.moves.size();) {
            if (options_.stop.load()) {
                failure_.record(i, "Stopped.");
                return;
            }
            std::string error;
            bool staged = false;
            try {
                staged = stageOne(pack, i, error);
            } catch (const std::bad_alloc&) {
                error = cannotWriteMessage(journal_.moves[i].path, ENOMEM);
            }
            if (!staged) {
                failure_.record(i, error);
                return;
            }
            done_.fetch_add(1);
            if (reports) reportProgress();
        }
    }

    bool stageOne(std::istream& pack, size_t i, std::string& error) {
        InstallMove& move = journal_.moves[i];
        const int fd = steps_.createFile(stagedPathOf(journal_, i), true);
        if (fd < 0) {
            error = cannotWriteMessage(move.path, errno);
            return false;
        }
        int writeError = 0;
        const bool read = readZipEntry(
            pack, entries_[move.entry],
            [&](const uint8_t* data, size_t size) {
                if (writeAllTo(fd, data, size)) return true;
                writeError = errno;
                return false;
            },
            error);
        struct stat status {};
        bool whole = read && (!syncEach_ || steps_.syncFile(fd)) && ::fstat(fd, &status) == 0;
        if (read && !whole) writeError = errno;
        if (::close(fd) != 0 && whole) {
            writeError = errno;
            whole = false;
        }
        if (whole) move.staged = identityOf(status);
        else if (writeError != 0) error = cannotWriteMessage(move.path, writeError);
        return whole;
    }

    /// Reports each multiple of 64 the examined entries passed since the last report.
    void reportProgress() {
        if (!options_.progress) return;
        const uint64_t examined = examinedBefore_ + done_.load();
        for (uint64_t next = (reported_ / 64 + 1) * 64; next <= examined; next += 64) {
            options_.progress(next, options_.entries);
            reported_ = next;
        }
    }

    const int packFd_;
    const std::vector<ZipEntry>& entries_;
    InstallJournal& journal_;
    InstallSteps& steps_;
    const StagingOptions& options_;
    const bool syncEach_;
    const uint64_t examinedBefore_;
    std::atomic<size_t> next_{0};
    std::atomic<uint64_t> done_{0};
    FirstFailure failure_;
    uint64_t reported_ = 0;  // the calling thread's alone
};

/// Waits until every staged file and the folders holding them are on the disk.
bool syncStaged(const InstallJournal& journal, bool syncedEach, const std::vector<std::unique_ptr<OpenFolder>>& areas,
                InstallSteps& steps, std::string& error) {
    for (size_t area = 0; area < journal.areas.size(); ++area) {
        const std::string& folder = journal.areas[area].folder;
        if (syncedEach) {
            for (const std::string& bucket : bucketFoldersIn(journal, area)) {
                if (!steps.syncFolder(bucket)) return cannotMake(error, bucket);
            }
            // The folder that holds the staging folder too: the journal is only as durable as
            // the name of the folder that holds it.
            const std::string host = folder.substr(0, folder.rfind('/'));
            if (!steps.syncFolder(folder)) return cannotMake(error, folder);
            if (!steps.syncFolder(host)) return cannotMake(error, host);
        } else if (areas[area]->fd < 0 || !steps.syncFileSystem(areas[area]->fd)) {
            return cannotMake(error, folder);
        }
    }
    return true;
}

}  // namespace

bool createStagingAreas(const InstallJournal& journal, InstallSteps& steps, std::string& error) {
    const std::string& own = journal.areas.front().folder;
    // A staging folder this install could not make is none of its own: nothing is cleaned up then.
    if (!steps.makeFolder(own)) return cannotMake(error, own);
    bool made = writeInstallRecord(journal, steps, error);
    for (size_t i = 1; made && i < journal.areas.size(); ++i) {
        made = steps.makeFolder(journal.areas[i].folder) || cannotMake(error, journal.areas[i].folder);
    }
    if (!made) cleanUpInstall(journal, steps);
    return made;
}

bool createBuckets(const InstallJournal& journal, InstallSteps& steps, std::string& error) {
    for (size_t area = 0; area < journal.areas.size(); ++area) {
        for (const std::string& bucket : bucketFoldersIn(journal, area)) {
            if (!steps.makeFolder(bucket)) return cannotMake(error, bucket);
        }
    }
    return true;
}

bool stageMembers(int packFd, const std::vector<ZipEntry>& entries, InstallJournal& journal, InstallSteps& steps,
                  const StagingOptions& options, std::string& error) {
    if (journal.moves.empty()) return true;
    Staging staging(packFd, entries, journal, steps, options);
    // Each file system is synced through an open folder on it; files synced one by one need none.
    std::vector<std::unique_ptr<OpenFolder>> areas;
    std::vector<int> fileSystems;
    for (size_t i = 0; !staging.syncsEach() && i < journal.areas.size(); ++i) {
        areas.push_back(std::make_unique<OpenFolder>(journal.areas[i].folder));
        if (areas.back()->fd >= 0) fileSystems.push_back(areas.back()->fd);
    }
    {
        Syncer syncer(fileSystems);
        if (!staging.run(error)) return false;
    }
    return syncStaged(journal, staging.syncsEach(), areas, steps, error);
}

}  // namespace varnu::assets
