// varnu_archive_lister <listfile> <archive index> <archive path> [<archive index> <archive path>...]
//
// Lists archives for listArchivesApart (archive_listing.h), a thread each, and sends the records
// of the first through descriptor 3, those of the next through descriptor 4, and so on
// (listing_child.h). An empty listfile argument stands for none. Started as a fresh program
// rather than a forked copy of the extraction: a copy of a process that has done much work costs
// a page copy for nearly every page either side touches, which made each child about ten times
// slower to get going.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/listing_child.h"

namespace {

bool parseIndex(const std::string& text, uint32_t& index) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    const unsigned long long number = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || number > UINT32_MAX) return false;
    index = static_cast<uint32_t>(number);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc % 2 != 0) return 2;
    std::vector<varnu::tools::ListingJob> jobs;
    for (int at = 2; at + 1 < argc; at += 2) {
        varnu::tools::ListingJob job;
        if (!parseIndex(argv[at], job.index)) return 2;
        job.path = argv[at + 1];
        job.fd = varnu::tools::kListerRecordFd + static_cast<int>(jobs.size());
        jobs.push_back(std::move(job));
    }
    varnu::tools::listArchivesAndExit(jobs, argv[1]);
}
