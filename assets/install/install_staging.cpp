#include "assets/install/install_staging.h"

#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "assets/install/folder_opener.h"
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

/// Opens the folder `name` in `parent`, never through a link, with its identity; -1
/// with errno set.
int openMadeFolder(const InstallSite& site, int parent, const std::string& name, FileIdentity& identity) {
    UniqueFd fd(openFolderIn(parent, name));
    if (!fd.valid() || !site.identities(fd.get(), "", identity)) return -1;
    return fd.release();
}

/// Makes area `area`'s staging folder in the open folder `host` and opens it into `site`.
bool makeArea(InstallJournal& journal, InstallSite& site, size_t area, int host, std::string& error) {
    const std::string path = stagingFolderPath(journal, area);
    if (!site.steps.makeFolder(host, journal.areas[area].name)) return cannotWrite(error, path, errno);
    OpenArea& open = site.areas[area];
    open.folder.reset(openMadeFolder(site, host, journal.areas[area].name, journal.areas[area].folder));
    if (!open.folder.valid()) return cannotWrite(error, path, errno);
    return true;
}

/// Hands what was staged so far to the disk every few milliseconds while the staging runs, so
/// the sync at its end finds little left to write. An error it is told of is kept: the system
/// tells each error once for each open file, and the sync at the end uses the same folders.
class Syncer {
public:
    /// Syncs the file systems of the open folders `fileSystems`, by area.
    Syncer(std::vector<int> fileSystems, InstallSteps& steps) : steps_(steps) {
        if (fileSystems.empty()) return;
        try {
            thread_ = std::thread([this, fileSystems] {
                do {
                    for (size_t area = 0; area < fileSystems.size(); ++area) {
                        if (!steps_.syncInBackground(fileSystems[area])) keep(area, errno);
                    }
                    std::this_thread::sleep_for(kSyncerPause);
                } while (!done_.load());
            });
        } catch (const std::system_error&) {
            // Without it the sync at the end takes longer; nothing else changes.
        }
    }
    ~Syncer() { stop(); }
    Syncer(const Syncer&) = delete;
    Syncer& operator=(const Syncer&) = delete;

    /// Stops it; false, with the area and the error, when it was told of one.
    bool stop(size_t& area, int& error) {
        stop();
        if (error_ == 0) return true;
        area = area_;
        error = error_;
        return false;
    }

private:
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }

    /// Only the syncer's own thread writes these, and only the caller reads them once it is joined.
    void keep(size_t area, int error) {
        if (error_ != 0) return;
        area_ = area;
        error_ = error != 0 ? error : EIO;
    }

    InstallSteps& steps_;
    std::atomic<bool> done_{false};
    size_t area_ = 0;
    int error_ = 0;
    std::thread thread_;
};

/// One staging: the workers take the next move from an atomic index; the first failure in
/// directory order is the one reported.
class Staging {
public:
    Staging(int packFd, const std::vector<ZipEntry>& entries, InstallJournal& journal, InstallSite& site,
            const StagingOptions& options)
        : packFd_(packFd), entries_(entries), journal_(journal), site_(site), options_(options),
          syncEach_(journal.moves.size() <= kMostFilesSyncedOneByOne),
          examinedBefore_(options.entries - journal.moves.size()),
          unnamedRefused_(journal.areas.size()) {
        for (auto& refused : unnamedRefused_) refused = false;
    }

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
        UniqueFd log;
        for (size_t i; !failure_.happened() && (i = next_.fetch_add(1)) < journal_.moves.size();) {
            if (options_.stop.load()) {
                failure_.record(i, "Stopped.");
                return;
            }
            std::string error;
            bool staged = false;
            try {
                staged = (log.valid() || openLog(log, error)) && stageOne(pack, log.get(), i, error);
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

    /// This thread's staging log, in the target's staging folder.
    bool openLog(UniqueFd& log, std::string& error) {
        const unsigned thread = threadsStarted_.fetch_add(1);
        const std::string name = stagingLogName(thread);
        log.reset(site_.steps.createFile(site_.areas[0].folder.get(), name, true));
        if (log.valid()) return true;
        error = cannotWriteMessage(stagingFolderPath(journal_, 0) + "/" + name, errno);
        return false;
    }

    /// Notes the staged file of move `i` in the log.
    bool note(int log, size_t i, const FileIdentity& identity) {
        const StagingLogEntry entry = encodeStagingLogEntry(static_cast<uint32_t>(i), identity);
        return writeAllTo(log, entry.data(), entry.size());
    }

    /// A new file for move `i`: without a name where the file system can make one, so that only a
    /// whole file, already noted in the log, ever has a name in a bucket; else under its name,
    /// noted at once. -1 with errno set.
    int createStaged(int bucket, int log, size_t i, bool& named) {
        InstallMove& move = journal_.moves[i];
        named = unnamedRefused_[move.area].load();
        if (!named) {
            const int fd = site_.steps.createUnnamed(bucket);
            if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
            unnamedRefused_[move.area] = true;
            named = true;
        }
        UniqueFd fd(site_.steps.createFile(bucket, stagedName(i), true));
        if (!fd.valid() || !site_.identities(fd.get(), "", move.staged) || !note(log, i, move.staged)) return -1;
        return fd.release();
    }

    bool stageOne(std::istream& pack, int log, size_t i, std::string& error) {
        InstallMove& move = journal_.moves[i];
        const int bucket = site_.bucketOf(journal_, i);
        bool named = false;
        UniqueFd fd(createStaged(bucket, log, i, named));
        if (!fd.valid()) {
            error = cannotWriteMessage(move.path, errno);
            return false;
        }
        int writeError = 0;
        const bool read = readZipEntry(
            pack, entries_[move.entry],
            [&](const uint8_t* data, size_t size) {
                if (writeAllTo(fd.get(), data, size)) return true;
                writeError = errno;
                return false;
            },
            error);
        bool whole = read && (!syncEach_ || site_.steps.syncFile(fd.get()));
        if (whole && !named) {
            whole = site_.identities(fd.get(), "", move.staged) && note(log, i, move.staged) &&
                    site_.steps.nameUnnamed(fd.get(), bucket, stagedName(i));
        }
        if (read && !whole) writeError = errno;
        if (::close(fd.release()) != 0 && whole) {
            writeError = errno;
            whole = false;
        }
        if (!whole && writeError != 0) error = cannotWriteMessage(move.path, writeError);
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
    InstallSite& site_;
    const StagingOptions& options_;
    const bool syncEach_;
    const uint64_t examinedBefore_;
    std::vector<std::atomic<bool>> unnamedRefused_;  // by area: its file system makes no file without a name
    std::atomic<size_t> next_{0};
    std::atomic<unsigned> threadsStarted_{0};
    std::atomic<uint64_t> done_{0};
    FirstFailure failure_;
    uint64_t reported_ = 0;  // the calling thread's alone
};

/// Waits until every staged file and the folders holding them are on the disk.
bool syncStaged(const InstallJournal& journal, bool syncedEach, InstallSite& site, std::string& error) {
    FolderOpener hosts(site.targetFd, journal.links);
    for (size_t area = 0; area < journal.areas.size(); ++area) {
        const OpenArea& open = site.areas[area];
        const std::string folder = stagingFolderPath(journal, area);
        if (!syncedEach) {
            if (!site.steps.syncFileSystem(open.folder.get())) return cannotWrite(error, folder, errno);
            continue;
        }
        for (const uint32_t bucket : bucketsIn(journal, area)) {
            if (!site.steps.syncFile(open.buckets[bucket].get())) return cannotWrite(error, folder + "/" + bucketName(bucket), errno);
        }
        // The folder that holds the staging folder too: the journal is only as durable as the
        // name of the folder that holds it.
        if (!site.steps.syncFile(open.folder.get())) return cannotWrite(error, folder, errno);
        const int host = hosts.open(journal.areas[area].host);
        if (host < 0 || !site.steps.syncFile(host)) return cannotWrite(error, journal.areas[area].hostPath, errno);
    }
    return true;
}

}  // namespace

bool createStagingAreas(InstallJournal& journal, InstallSite& site, const std::string& list, std::string& error) {
    site.areas.clear();
    site.areas.resize(journal.areas.size());
    // A staging folder this install could not make is none of its own: nothing is cleaned up then.
    if (!makeArea(journal, site, 0, site.targetFd, error)) {
        if (site.areas[0].folder.valid()) cleanUpInstall(journal, site);
        return false;
    }
    bool made = writeInstallRecord(journal, site.areas[0].folder.get(), site.steps, error) &&
                writeInstallList(journal, list, site.areas[0].folder.get(), site.steps, error);
    FolderOpener hosts(site.targetFd, journal.links);
    for (size_t area = 1; made && area < journal.areas.size(); ++area) {
        const int host = hosts.open(journal.areas[area].host);
        made = host >= 0 ? makeArea(journal, site, area, host, error)
                         : cannotWrite(error, journal.areas[area].hostPath, errno);
    }
    if (made && journal.areas.size() > 1) made = writeInstallRecord(journal, site.areas[0].folder.get(), site.steps, error);
    if (!made) cleanUpInstall(journal, site);
    return made;
}

bool createBuckets(const InstallJournal& journal, InstallSite& site, std::string& error) {
    for (size_t area = 0; area < journal.areas.size(); ++area) {
        OpenArea& open = site.areas[area];
        for (const uint32_t bucket : bucketsIn(journal, area)) {
            const std::string name = bucketName(bucket);
            const std::string path = stagingFolderPath(journal, area) + "/" + name;
            if (!site.steps.makeFolder(open.folder.get(), name)) return cannotWrite(error, path, errno);
            open.buckets[bucket].reset(openFolderIn(open.folder.get(), name));
            if (!open.buckets[bucket].valid()) return cannotWrite(error, path, errno);
        }
    }
    return true;
}

bool stageMembers(int packFd, const std::vector<ZipEntry>& entries, InstallJournal& journal, InstallSite& site,
                  const StagingOptions& options, std::string& error) {
    if (journal.moves.empty()) return true;
    Staging staging(packFd, entries, journal, site, options);
    std::vector<int> fileSystems;
    for (size_t i = 0; !staging.syncsEach() && i < site.areas.size(); ++i) fileSystems.push_back(site.areas[i].folder.get());
    Syncer syncer(fileSystems, site.steps);
    const bool staged = staging.run(error);
    size_t failedArea = 0;
    int syncError = 0;
    const bool synced = syncer.stop(failedArea, syncError);
    if (!staged) return false;
    if (!synced) return cannotWrite(error, stagingFolderPath(journal, failedArea), syncError);
    return syncStaged(journal, staging.syncsEach(), site, error);
}

}  // namespace varnu::assets
