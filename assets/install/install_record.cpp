// The record and the list an install keeps in its staging folder: written whole and synced, the
// record read back as outside input.

#include "assets/install/install_record.h"

#include <cerrno>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

#include "assets/install/install_buckets.h"
#include "assets/install/install_failure.h"
#include "assets/install/install_sync.h"
#include "assets/pack_paths.h"
#include "core/byte_builder.h"
#include "core/byte_reader.h"
#include "core/crc32.h"
#include "core/file_bytes.h"

namespace varnu::assets {

namespace {

constexpr char kMagic[8] = {'V', 'N', 'I', 'N', 'S', 'T', 'R', 'C'};
constexpr uint8_t kVersion = 5;
// The version before, which this build still reads.
constexpr uint8_t kVersion4 = 4;
constexpr size_t kCrcBytes = 4;
constexpr uint64_t kTextLengthBytes = 4;
// An identity as each version records it: version 4 without the size and change time.
constexpr uint64_t kIdentityBytes = 8 + 1 + 1 + 8 + 4 + 8 + 8 + 4;
constexpr uint64_t kVersion4IdentityBytes = 8 + 1 + 1 + 8 + 4;
// How much of a record its writer holds before it writes it out.
constexpr size_t kRecordPieceBytes = 64 << 10;

/// The fewest bytes each item of a list can take in a version, for checking a count against the
/// bytes left.
struct ItemBytes {
    uint64_t area, link, folder, move;
};
constexpr ItemBytes kVersion5Items{3 * kTextLengthBytes + 1, kTextLengthBytes + 1 + kIdentityBytes,
                                   kTextLengthBytes + 1 + kIdentityBytes, 4 + kTextLengthBytes + 1 + 2 * kIdentityBytes};
constexpr ItemBytes kVersion4Items{2 * kTextLengthBytes + 1, kTextLengthBytes + 1 + kVersion4IdentityBytes,
                                   kTextLengthBytes + 1, 4 + kTextLengthBytes + 1 + 2 * kVersion4IdentityBytes};

void putText(ByteBuilder& out, const std::string& text) {
    out.u32(static_cast<uint32_t>(text.size())).text(text);
}

void putIdentity(ByteBuilder& out, const FileIdentity& identity) {
    out.u64(identity.inode)
        .u8(static_cast<uint8_t>(identity.type))
        .u8(static_cast<uint8_t>(identity.stampKind))
        .u64(identity.stamp)
        .u32(identity.stampFraction)
        .u64(identity.size)
        .u64(identity.modified)
        .u32(identity.modifiedFraction);
}

/// What reading a record may still allocate: each item is charged what it takes in memory
/// before it is made, so a record of many tiny items cannot cost far more than its size.
class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t recordBytes)
        : left_(recordBytes * kRecordMemoryPerByte + kRecordMemoryAllowance) {}
    bool charge(uint64_t bytes) {
        if (bytes > left_) return false;
        left_ -= bytes;
        return true;
    }
    uint64_t left() const { return left_; }

private:
    uint64_t left_;
};

/// A text of at least `least` bytes; what it takes on the heap charged to `budget`.
bool readText(ByteReader& in, MemoryBudget& budget, std::string& text, uint32_t least = 1) {
    uint32_t length = 0;
    if (!in.readU32(length) || length < least || length > kMaxRecordText || length > in.remaining()) return false;
    if (!budget.charge(length + kTextOverheadBytes)) return false;
    text.assign(reinterpret_cast<const char*>(in.current()), length);
    return in.skip(length);
}

/// The folders a record of version 4 made: each read, and its path checked under the path rules,
/// but none kept. That version made them in place and kept no identity of them, so nothing can
/// prove one the install's now and its settle leaves every one where it stands; and they were the
/// largest share of such a record in memory, a hundred bytes or more each for as few as five.
bool skipVersion4Folders(ByteReader& in) {
    uint32_t count = 0;
    if (!in.readU32(count) || count > in.remaining() / kVersion4Items.folder) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!in.readU32(length) || length < 1 || length > kMaxRecordText || length > in.remaining()) return false;
        const std::string relative(reinterpret_cast<const char*>(in.current()), length);
        if (!installPathBelow("", relative) || !in.skip(length)) return false;
    }
    return true;
}

/// An identity: its stamp, then (`withContent`, as version 5 records it, not 4) its size and change
/// time.
bool readIdentity(ByteReader& in, FileIdentity& identity, bool withContent) {
    uint8_t type = 0, stampKind = 0;
    FileIdentity read;
    if (!in.readU64(read.inode) || !in.readU8(type) || !in.readU8(stampKind) || !in.readU64(read.stamp) ||
        !in.readU32(read.stampFraction)) {
        return false;
    }
    if (withContent &&
        (!in.readU64(read.size) || !in.readU64(read.modified) || !in.readU32(read.modifiedFraction))) {
        return false;
    }
    if (type > static_cast<uint8_t>(FileType::Other) || stampKind > static_cast<uint8_t>(IdentityStamp::Generation)) {
        return false;
    }
    read.type = static_cast<FileType>(type);
    read.stampKind = static_cast<IdentityStamp>(stampKind);
    identity = read;
    return true;
}

/// A list whose items take at least `itemBytes` each in the record: its count checked against the
/// bytes left, and what its items take in memory charged to `budget` before they are made.
template <typename Item, typename ReadItem>
bool readList(ByteReader& in, MemoryBudget& budget, uint64_t itemBytes, std::vector<Item>& items, ReadItem readItem) {
    uint32_t count = 0;
    if (!in.readU32(count) || count > in.remaining() / itemBytes || !budget.charge(uint64_t(count) * sizeof(Item))) {
        return false;
    }
    items.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        items.emplace_back();
        if (!readItem(items.back())) return false;
    }
    return true;
}

/// Lays out the record of `journal`, but for its CRC, into `out`; `laidOut` is called after each
/// item, and may take what is laid out so far away from `out`. False, the layout stopped, as soon
/// as `laidOut` returns false.
bool layOutRecord(const InstallJournal& journal, ByteBuilder& out, const std::function<bool()>& laidOut) {
    out.bytes(kMagic, sizeof kMagic).u8(kVersion).u8(static_cast<uint8_t>(journal.phase)).u8(journal.failed ? 1 : 0);
    out.u32(static_cast<uint32_t>(journal.areas.size()));
    for (const StagingArea& area : journal.areas) {
        putText(out, area.host);
        putText(out, area.name);
        putText(out, area.token);
        if (!laidOut()) return false;
    }
    out.u32(static_cast<uint32_t>(journal.links.size()));
    for (const InstallLink& link : journal.links) {
        putText(out, link.relative);
        putIdentity(out, link.leadsTo);
        if (!laidOut()) return false;
    }
    out.u32(static_cast<uint32_t>(journal.folders.size()));
    for (const MadeFolder& folder : journal.folders) {
        putText(out, folder.relative);
        putIdentity(out, folder.made);
        if (!laidOut()) return false;
    }
    out.u32(static_cast<uint32_t>(journal.moves.size()));
    for (const InstallMove& move : journal.moves) {
        out.u32(move.area);
        putText(out, move.relative);
        putIdentity(out, move.staged);
        putIdentity(out, move.aside);
        if (!laidOut()) return false;
    }
    return true;
}

/// Writes the record of `journal` to the open file `fd` a piece of about kRecordPieceBytes at a
/// time, its CRC kept as it goes: a settle rewrites a record read back beside the journal it
/// holds, which takes several times its size already, and must not hold another whole copy (a
/// record of version 4 is written larger, as this version's). False with errno set.
bool writeRecordTo(const InstallJournal& journal, int fd) {
    ByteBuilder out;
    uint32_t crc = 0;
    const auto handOn = [&] {
        crc = crc32Update(crc, out.data().data(), out.size());
        const bool written = writeAllTo(fd, out.data().data(), out.size());
        out.clear();
        return written;
    };
    if (!layOutRecord(journal, out, [&] { return out.size() < kRecordPieceBytes || handOn(); }) || !handOn()) {
        return false;
    }
    out.u32(crc);
    return handOn();
}

bool knownPhase(uint8_t phase) {
    switch (static_cast<InstallPhase>(phase)) {
        case InstallPhase::Staged:
        case InstallPhase::Moving:
        case InstallPhase::Finished:
        case InstallPhase::Undone: return true;
    }
    return false;
}

/// `text` with every backslash, tab and line break written as \\, \t and \n, so that the list's
/// lines and columns hold whatever names a pack brings.
std::string onOneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default: out += c;
        }
    }
    return out;
}

/// What follows the phase in a record of this build's version, or (`version4`) of the one
/// before, mapped into the current journal with what it lacks marked. Version 4 has no mark of a
/// failure (an install that failed was undone, or its record left saying Moving), no token for its
/// areas past the first (each was proved by its random name), no identity of the folders it made
/// (it made them in place, where nothing can prove them its own now: none is kept), no size nor
/// change time in its identities, and a list that marks no file as added.
bool decodeBody(ByteReader& in, MemoryBudget& budget, bool version4, InstallJournal& read) {
    const ItemBytes& items = version4 ? kVersion4Items : kVersion5Items;
    read.identitiesHoldContent = !version4;
    read.listMarksAdded = !version4;
    if (!version4) {
        uint8_t failed = 0;
        if (!in.readU8(failed) || failed > 1) return false;
        read.failed = failed == 1;
    }
    return readList(in, budget, items.area, read.areas,
                    [&](StagingArea& area) {
                        const uint32_t least = read.areas.size() == 1 ? 0 : 1;
                        area.hasToken = !version4;
                        return readText(in, budget, area.host, least) && readText(in, budget, area.name) &&
                               (version4 || readText(in, budget, area.token, least));
                    }) &&
           readList(in, budget, items.link, read.links,
                    [&](InstallLink& link) {
                        link.proof = LinkProof::FromRecord;
                        return readText(in, budget, link.relative) && readIdentity(in, link.leadsTo, !version4);
                    }) &&
           (version4 ? skipVersion4Folders(in)
                     : readList(in, budget, items.folder, read.folders,
                                [&](MadeFolder& folder) {
                                    return readText(in, budget, folder.relative) && readIdentity(in, folder.made, true);
                                })) &&
           readList(in, budget, items.move, read.moves, [&](InstallMove& move) {
               return in.readU32(move.area) && readText(in, budget, move.relative) &&
                      readIdentity(in, move.staged, !version4) && readIdentity(in, move.aside, !version4);
           });
}

}  // namespace

std::vector<uint8_t> encodeInstallRecord(const InstallJournal& journal) {
    ByteBuilder out;
    layOutRecord(journal, out, [] { return true; });
    out.u32(crc32Of(out.data().data(), out.size()));
    return out.take();
}

bool decodeInstallRecord(const std::vector<uint8_t>& bytes, InstallJournal& journal) {
    if (bytes.size() < sizeof kMagic + 2 + kCrcBytes) return false;
    const size_t body = bytes.size() - kCrcBytes;
    if (loadU32LE(bytes.data() + body) != crc32Of(bytes.data(), body)) return false;
    ByteReader in(bytes.data(), body);
    char magic[sizeof kMagic];
    uint8_t version = 0, phase = 0;
    if (!in.readBytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return false;
    if (!in.readU8(version) || !in.readU8(phase) || !knownPhase(phase)) return false;
    InstallJournal read;
    read.phase = static_cast<InstallPhase>(phase);
    MemoryBudget budget(bytes.size());
    // The bytes it is read from are held while it is read.
    budget.charge(bytes.size());
    if (version != kVersion && version != kVersion4) return false;
    if (!decodeBody(in, budget, version == kVersion4, read) || !in.atEnd()) return false;
    // What is left is charged for the paths resolveJournal gives the record's places, all but the
    // target's own path that each repeats (see kRecordMemoryPerByte).
    read.pathMemoryLeft = budget.left();
    journal = std::move(read);
    return true;
}

bool writeInstallRecord(const InstallJournal& journal, int folderFd, InstallSteps& steps, std::string& error,
                        bool* renamed) {
    const bool replaced =
        writeWholeFile(folderFd, kInstallRecordTemporaryName, steps, [&](int fd) { return writeRecordTo(journal, fd); }) &&
        steps.replace(folderFd, kInstallRecordTemporaryName, kInstallRecordName);
    if (renamed != nullptr) *renamed = replaced;
    if (replaced && syncRecordName(folderFd, steps)) return true;
    error = cannotWriteMessage(stagingFolderPath(journal, 0) + "/" + kInstallRecordName, errno);
    return false;
}

bool readInstallRecord(int fileFd, InstallJournal& journal) {
    std::vector<uint8_t> bytes;
    return readSmallFile(fileFd, kMaxRecordBytes, bytes) && decodeInstallRecord(bytes, journal);
}

std::string installListText(const InstallJournal& journal) {
    // Short lines: the list names every file of a pack, twice where it replaces one.
    const std::string target = onOneLine(journal.target);
    std::string text = "An install into " + target +
                       " keeps here, until it is done, the files it brings (<n>.new) and those they replace "
                       "(<n>.old). Should it not finish, this says where each one belongs, below " +
                       target + " (a backslash, a tab, a carriage return or a line break in a name is written \\\\, "
                                "\\t, \\r or \\n); a file marked added replaced nothing:\n";
    for (size_t i = 0; i < journal.moves.size(); ++i) {
        const InstallMove& move = journal.moves[i];
        const std::string waiting =
            (move.area == 0 ? "" : onOneLine(stagingFolderPath(journal, move.area)) + "/") + bucketName(i) + "/";
        const std::string relative = onOneLine(move.relative);
        text += waiting + stagedName(i) + "\tthe pack's " + relative + (move.aside.exists() ? "\n" : ", added\n");
        if (move.aside.exists()) text += waiting + asideName(i) + "\twas " + relative + "\n";
    }
    return text;
}

bool writeInstallList(const InstallJournal& journal, const std::string& list, int folderFd, InstallSteps& steps,
                      std::string& error) {
    if (writeWholeFile(folderFd, kInstallListName, list.data(), list.size(), steps)) return true;
    error = cannotWriteMessage(stagingFolderPath(journal, 0) + "/" + kInstallListName, errno);
    return false;
}

}  // namespace varnu::assets
