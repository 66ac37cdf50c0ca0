#include "tools/archive_listing.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_edit.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/tools/extraction_run.h"

using varnu::test::countOf;
using varnu::test::MpqBuilder;
using varnu::test::TempDir;
using varnu::test::writeArchiveListingHangsOn;
using varnu::tools::ArchiveListing;
using varnu::tools::findArchiveLister;
using varnu::tools::listArchivesApart;
using varnu::tools::listArchivesApartWith;

namespace {

// Archives that once took StormLib down while it opened or listed them (kept by the fuzzer).
std::string regression(const std::string& name) {
    return std::string(VARNU_SOURCE_DIR) + "/tests/fuzz/regressions/mpq/" + name;
}

std::set<std::string> namesOf(const ArchiveListing& listing) {
    std::set<std::string> names;
    for (const auto& listed : listing.names) names.insert(listed.name);
    return names;
}

// How long a listing may stay silent here before it counts as hung: a healthy lister under a
// sanitizer on a busy machine is never quiet that long, and a test that waits out a hang takes
// no longer than that.
constexpr std::chrono::seconds kHangLimit{10};
const std::string kHungReason = "StormLib did not come back from reading it within 10 s";

// The fields of /proc/<pid>/stat after the program's name: state, parent id, ...; none when the
// process is gone. A process can end between the listing of /proc and the read, which then fails
// (ESRCH): read with plain calls, since a file stream throws on such a failed read.
std::istringstream statFieldsOf(pid_t pid) {
    std::string text;
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[1024];
        ssize_t got = 0;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
        if (got < 0) text.clear();
        ::close(fd);
    }
    const size_t nameEnd = text.rfind(')');
    return std::istringstream(nameEnd == std::string::npos ? "" : text.substr(nameEnd + 1));
}

// The processes whose parent is `parent`, ended ones not yet reaped among them.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const auto& entry = *it;
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        char state = 0;
        pid_t ppid = 0;
        if (statFieldsOf(pid) >> state >> ppid && ppid == parent) children.push_back(pid);
    }
    return children;
}

// True when process `pid` is gone or has ended and waits only to be reaped.
bool hasEnded(pid_t pid) {
    char state = 0;
    return !(statFieldsOf(pid) >> state) || state == 'Z' || state == 'X';
}

// What the lister may take at its peak on a small archive, sanitizer and all: far below the
// claims of the archives that test it.
constexpr long kListerPeakKiB = 96 * 1024;

// Each way a child can be started: the lister program, and a forked copy of this process where
// the program cannot be started.
class ArchiveListingChild : public ::testing::TestWithParam<bool> {
protected:
    std::string lister() const { return GetParam() ? findArchiveLister() : ""; }
};

}  // namespace

TEST(ArchiveListing, FindsTheListerThisBuildMade) {
    // Otherwise every listing would quietly go through the slower forked copy.
    const std::string lister = findArchiveLister();
    ASSERT_FALSE(lister.empty());
    EXPECT_EQ(std::filesystem::path(lister).filename(), "varnu_archive_lister");
    EXPECT_EQ(::access(lister.c_str(), X_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, ArchiveListingChild, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Lister" : "Forked"; });

TEST_P(ArchiveListingChild, ListsAndLeavesOutWhatTakesStormLibDown) {
    TempDir dir;
    const std::string good = MpqBuilder().add("World\\A.txt", std::string("a")).write(dir / "good.mpq");
    const std::string unnamed = MpqBuilder().add("Hidden.txt", std::string("h")).withoutListfile().write(dir / "unnamed.mpq");
    const std::vector<std::string> paths = {regression("het-table-assert"), good, writeArchiveListingHangsOn(dir / "hangs.mpq"),
                                            dir / "missing.mpq", unnamed};
    const auto started = std::chrono::steady_clock::now();
    // Every archive is handed over once, complete, as its child ends: dead, hung or listed.
    std::map<size_t, std::pair<bool, std::string>> handed;
    const std::vector<ArchiveListing> listings = listArchivesApartWith(
        lister(), paths, "", kHangLimit, [&handed](size_t index, ArchiveListing& listing) {
            EXPECT_EQ(handed.count(index), 0u) << index;
            handed[index] = {listing.listed, listing.reason};
        });
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(listings.size(), paths.size());
    ASSERT_EQ(handed.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(handed[i], std::make_pair(listings[i].listed, listings[i].reason)) << i;
    }

    // An assertion in StormLib ends the child, not us; the next archive is listed by a new one.
    EXPECT_FALSE(listings[0].listed);
    EXPECT_EQ(listings[0].reason, "StormLib ended the process reading it (Aborted)");
    ASSERT_TRUE(listings[1].listed);
    EXPECT_EQ(namesOf(listings[1]), (std::set<std::string>{"World\\A.txt", "(listfile)", "(attributes)"}));
    // StormLib looping for ever while it guesses the kind of an unnamed member.
    EXPECT_FALSE(listings[2].listed);
    EXPECT_EQ(listings[2].reason, kHungReason);
    EXPECT_FALSE(listings[3].listed);
    EXPECT_EQ(listings[3].reason, "No such file or directory");
    ASSERT_TRUE(listings[4].listed);
    ASSERT_EQ(listings[4].names.size(), 2u);  // the made-up name and (attributes)
    EXPECT_TRUE(listings[4].names[0].invented || listings[4].names[1].invented);
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(listings[i].path, paths[i]);
    EXPECT_LT(took, varnu::tools::kListingSilenceLimit);  // given up after the limit it was given
    // The child given up on is killed and reaped, not left behind.
    EXPECT_EQ(childrenOf(::getpid()), std::vector<pid_t>{});
}

TEST(ArchiveListing, RefusesWhatStormLibWouldReadPastItsBuffers) {
    // Archives the fuzzer found that make StormLib read past a buffer while it opens or lists
    // them: each is refused by our look before StormLib reads the damaged part.
    const std::pair<const char*, const char*> cases[] = {
        {"sector-table-overflow-read", "its (listfile): its sector table is damaged"},
        {"sector-table-overflow-name-guess", "a file without a name has a damaged sector table"},
        {"name-guess-patch-info-overflow", "a file without a name has damaged patch information"},
        {"name-guess-patch-info-short", "a file without a name has damaged patch information"},
        {"name-guess-single-unit-overflow", "a file without a name has a piece that stores more than its size"},
        {"listfile-single-unit-overflow", "its (listfile): a file in one piece that stores more than its size"},
        {"name-guess-sector-checksums-overflow", "a file without a name has damaged sector checksums"},
        {"v3-block-table-reach", "the block table reaches past its entries"},
        {"bet-table-counts-0c5cbdef", "the BET table's counts do not fit it"},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        const std::vector<ArchiveListing> listings = listArchivesApart({regression(name)}, "");
        ASSERT_EQ(listings.size(), 1u);
        EXPECT_FALSE(listings[0].listed);
        EXPECT_EQ(listings[0].reason, reason);
    }
}

TEST(ArchiveListing, AListfileThatClaimsMoreThanItsBytesCostsTheHelperNothing) {
    // Its "(listfile)" in one piece, 200 MiB as its block says, a few hundred bytes as it lies:
    // packed, and stored as it is.
    struct Case {
        const char* name;
        std::function<void(MpqBuilder&)> form;
        std::string reason;  // after the stored size
    };
    const Case cases[] = {
        {"packed", [](MpqBuilder& builder) { builder.listfileInOnePiece(); },
         " stored bytes that cannot unpack to the 209715200 bytes they stand for"},
        {"stored as it is", [](MpqBuilder& builder) { builder.listfilePlain(); },
         "its stored data is shorter than its size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MpqBuilder builder;
        c.form(builder);
        for (int i = 0; i < 40; ++i) builder.add("World\\File" + std::to_string(i) + ".txt", std::string("file"));
        const std::string archive = builder.write(dir / "claims.mpq");
        ASSERT_TRUE(listArchivesApart({archive}, "")[0].listed);  // as it was written
        const uint32_t stored = varnu::test::mpqBlockOf(archive, "(listfile)").storedSize;
        varnu::test::claimFileSize(archive, "(listfile)", 200u << 20);
        const std::string report = dir / "report.txt";
        const int code = varnu::test::runInChild([&] {
            const std::vector<ArchiveListing> listings = listArchivesApart({archive}, "");
            rusage helpers{};
            if (listings.size() != 1 || ::getrusage(RUSAGE_CHILDREN, &helpers) != 0) return 1;
            // The lister's resident peak, in KiB.
            std::ofstream(report) << helpers.ru_maxrss << "\n" << listings[0].listed << "\n" << listings[0].reason;
            return 0;
        });
        ASSERT_EQ(code, 0);
        std::ifstream text(report);
        long peakKiB = 0;
        bool listed = true;
        std::string reason;
        text >> peakKiB >> listed;
        text.ignore(1);
        std::getline(text, reason);
        EXPECT_FALSE(listed);
        const std::string expected = c.reason.front() == ' ' ? std::to_string(stored) + c.reason : c.reason;
        EXPECT_EQ(reason, "its (listfile): " + expected);
        EXPECT_LT(peakKiB, kListerPeakKiB);
    }
}

TEST(ArchiveListing, AHungArchiveIsWaitedForOnce) {
    // The lister notes the archives it is started on, then becomes the real one. The hung archive
    // is found silent among the others and not listed again, which would cost a second wait.
    TempDir dir;
    const std::string starts = dir / "starts.txt";
    const std::string lister = dir.write("lister.sh", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + starts + "'\nexec '" +
                                                          findArchiveLister() + "' \"$@\"\n");
    ASSERT_EQ(::chmod(lister.c_str(), 0755), 0);
    const std::string hangs = writeArchiveListingHangsOn(dir / "hangs.mpq");
    const std::vector<std::string> paths = {MpqBuilder().add("A.txt", std::string("a")).write(dir / "a.mpq"), hangs,
                                            MpqBuilder().add("B.txt", std::string("b")).write(dir / "b.mpq")};
    const std::vector<ArchiveListing> listings = listArchivesApartWith(lister, paths, "", kHangLimit);
    ASSERT_EQ(listings.size(), 3u);
    EXPECT_TRUE(listings[0].listed);
    EXPECT_FALSE(listings[1].listed);
    EXPECT_EQ(listings[1].reason, kHungReason);
    EXPECT_TRUE(listings[2].listed);
    const std::vector<uint8_t> bytes = varnu::readFileBytes(starts);
    const std::string started(bytes.begin(), bytes.end());
    EXPECT_EQ(countOf(started, hangs), 1u) << started;
    EXPECT_EQ(childrenOf(::getpid()), std::vector<pid_t>{});
}

TEST_P(ArchiveListingChild, AHelperEndsWithTheProcessThatStartedIt) {
    // The process that lists stands in for the tool, killed while its helper is stuck in StormLib.
    TempDir dir;
    const std::string hangs = writeArchiveListingHangsOn(dir / "hangs.mpq");
    const std::string lister = this->lister();
    const pid_t tool = ::fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
        listArchivesApartWith(lister, {hangs}, "", std::chrono::minutes(10));
        ::_exit(0);
    }
    std::vector<pid_t> helpers;
    varnu::test::waitFor([&] {
        helpers = childrenOf(tool);
        return !helpers.empty();
    });
    ::kill(tool, SIGKILL);
    ::waitpid(tool, nullptr, 0);
    ASSERT_EQ(helpers.size(), 1u);
    const bool ended = varnu::test::waitFor([&] { return hasEnded(helpers[0]); });
    EXPECT_TRUE(ended);
    if (!ended) ::kill(helpers[0], SIGKILL);
}

TEST(ArchiveListing, ManyArchivesSideBySideEachKeepTheirOwnNames) {
    // More archives than children run at once, so some wait for a free place; every listing
    // must still land on its own archive.
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "Part" + std::to_string(i) + "\\File.txt";
        paths.push_back(MpqBuilder().add(name, std::string(i + 1, 'x')).write(dir / ("a" + std::to_string(i) + ".mpq")));
    }
    const std::vector<ArchiveListing> listings = listArchivesApart(paths, "");
    ASSERT_EQ(listings.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(listings[i].path, paths[i]);
        ASSERT_TRUE(listings[i].listed);
        std::set<std::string> names;
        for (const auto& listed : listings[i].names) names.insert(listed.name);
        EXPECT_EQ(names.count("Part" + std::to_string(i) + "\\File.txt"), 1u);
        EXPECT_EQ(names.size(), 3u);  // with (listfile) and (attributes)
    }
}

TEST_P(ArchiveListingChild, PathsHoldingShellTextReachTheChildUnchanged) {
    // The archive's and the listfile's paths are the child's arguments as they are: no shell
    // reads them.
    TempDir dir;
    const std::string odd = "-x $(touch made) `touch made`; touch made 'a\" b\n";
    const std::string archive =
        MpqBuilder().add("World\\Hidden.txt", std::string("h")).withoutListfile().write(dir / (odd + ".mpq"));
    const std::string listfile = dir.write(odd + ".txt", std::string("World\\Hidden.txt\r\n"));
    const std::vector<ArchiveListing> listings =
        listArchivesApartWith(lister(), {archive}, listfile, std::chrono::seconds(60));
    ASSERT_EQ(listings.size(), 1u);
    ASSERT_TRUE(listings[0].listed) << listings[0].reason;
    EXPECT_EQ(namesOf(listings[0]).count("World\\Hidden.txt"), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "made"));
    EXPECT_FALSE(std::filesystem::exists("made"));
}
