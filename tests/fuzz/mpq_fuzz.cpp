// The archive read path of the extraction: the input is written as the only archive of a game
// folder, listed by the extraction's own enumeration (our header checks, then StormLib's open and
// listing in a child process, the name filters), opened in this process when the listing got
// through, and every listed member is read in pieces through the same code as the workers (our
// own read of its sectors, or, for a member that read leaves to StormLib, our look at its stored
// data and StormLib's read), into nothing. Then the same archive is read as an update archive over
// a base that holds the fuzz targets' earlier copy (earlier_copy.h) under every name it updates:
// its incremental updates are routed and applied by our own code as the workers apply them, the
// members the listing found lost among them.
// A sanitizer report in the listing child fails the input as one in this process does.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include <StormLib.h>

#include "tools/archive_handle.h"
#include "tools/extractor.h"
#include "tools/file_enumeration.h"
#include "tools/lost_members.h"
#include "tools/member_reader.h"
#include "tools/update_chain.h"
#include "tests/fuzz/earlier_copy.h"

namespace {

// Takes whatever the enumeration prints, so the fuzzer's own output stays readable.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// A folder of this process's own for the game: "<TMPDIR>/varnu-mpq-fuzz-XXXXXX/game".
const std::string& gameFolder() {
    static const std::string folder = [] {
        const char* tmp = ::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/varnu-mpq-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        const std::string game = pattern + "/game";
        if (::mkdir(game.c_str(), 0700) != 0) std::abort();
        return game;
    }();
    return folder;
}

constexpr char kUpdatePrefix[] = "base\\";
// A few dozen updated files show every path; more only cost time.
constexpr size_t kMostUpdatedFiles = 32;

// The names under the update prefix, without it.
std::vector<std::string> updatedNames(const std::vector<std::string>& names) {
    std::vector<std::string> updated;
    for (const std::string& name : names) {
        if (updated.size() == kMostUpdatedFiles) break;
        if (name.size() <= std::strlen(kUpdatePrefix)) continue;
        std::string prefix = name.substr(0, std::strlen(kUpdatePrefix));
        for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (prefix == kUpdatePrefix) updated.push_back(name.substr(prefix.size()));
    }
    return updated;
}

// A base archive that holds the earlier copy under each of `names`, written by StormLib.
bool writeBase(const std::string& path, const std::vector<std::string>& names) {
    ::unlink(path.c_str());
    HANDLE archive = nullptr;
    if (!SFileCreateArchive(path.c_str(), MPQ_CREATE_ARCHIVE_V1, 64, &archive)) return false;
    static const std::vector<uint8_t> copy = varnu::fuzz::earlierCopy();
    const DWORD size = static_cast<DWORD>(copy.size());
    for (const std::string& name : names) {
        HANDLE file = nullptr;
        if (!SFileCreateFile(archive, name.c_str(), 0, size, 0, MPQ_FILE_REPLACEEXISTING, &file)) continue;
        SFileWriteFile(file, copy.data(), size, 0);
        SFileFinishFile(file);
    }
    return SFileCloseArchive(archive);
}

void readAsUpdateArchive(const std::string& input, const varnu::tools::ExtractionList& list) {
    const std::vector<std::string>& names = list.names;
    const std::vector<std::string> updated = updatedNames(names);
    if (updated.empty()) return;
    const std::string base = gameFolder() + "/../art.mpq";
    const std::string update = gameFolder() + "/../wow-update-base-1.mpq";
    ::unlink(update.c_str());
    if (!writeBase(base, updated) || ::link(input.c_str(), update.c_str()) != 0) return;
    std::vector<varnu::tools::UnopenedArchive> unopened;
    const std::vector<varnu::tools::OpenArchive> archives =
        varnu::tools::openArchiveSet({base, update}, varnu::tools::ArchiveUse::Reading, "", unopened);
    if (archives.size() != 2) return;
    // What the listing found lost in the input is lost in it as an update archive too.
    varnu::tools::LostMembers lost;
    const auto found = list.lost.find(input);
    if (found != list.lost.end()) lost[update] = found->second;
    const varnu::tools::UpdateChain chain(archives, &lost);
    varnu::tools::ReadBuffers buffers;
    for (const std::string& name : updated) {
        const varnu::tools::FileRoute route = chain.route(name);
        if (route.kind == varnu::tools::FileRoute::Updated) chain.readUpdated(route, buffers.reader);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string archive = gameFolder() + "/common.mpq";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) std::abort();
    }
    varnu::tools::Extractor::Options options;
    options.dataDir = gameFolder();
    options.expansion = "wotlk";
    options.locale = "enUS";

    NullBuffer quiet;
    std::streambuf* out = std::cout.rdbuf(&quiet);
    std::streambuf* err = std::cerr.rdbuf(&quiet);
    varnu::tools::ExtractionList list;
    // A listing that hangs is given up after a short while here, within the fuzzer's own limit.
    varnu::tools::enumerateExtraction(options, list, std::chrono::milliseconds(2000));
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    // A fault the listing child's sanitizer found is a fault of this input like one found here;
    // the child has written its report where the fuzzer's output goes.
    for (const varnu::tools::UnopenedArchive& refused : list.unusable) {
        if (refused.reason == varnu::tools::kListingSanitizerFault) std::abort();
    }

    // As the run does: only an archive the listing got through is opened in this process.
    std::vector<varnu::tools::UnopenedArchive> unopened;
    std::vector<varnu::tools::OpenArchive> archives =
        varnu::tools::openArchiveSet(list.usable, varnu::tools::ArchiveUse::Reading, "", unopened);
    for (varnu::tools::OpenArchive& opened : archives) varnu::tools::loadRecordedCrcs(opened);
    varnu::tools::ReadBuffers buffers;
    for (const std::string& name : list.names) {
        varnu::tools::MemberFile member(archives, name);
        if (!member.found() || member.statedSize() == 0) continue;
        member.readTo(buffers, [](const uint8_t*, size_t) { return true; });
    }
    // Only an archive the listing got through is opened in this process, as an update archive too.
    if (!list.usable.empty()) readAsUpdateArchive(archive, list);
    return 0;
}
