#include "assets/install/install_record.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/install/install_failure.h"
#include "core/byte_builder.h"
#include "core/byte_reader.h"
#include "core/crc32.h"
#include "core/file_bytes.h"
#include "core/unique_fd.h"

namespace varnu::assets {

namespace {

constexpr char kMagic[8] = {'V', 'N', 'I', 'N', 'S', 'T', 'R', 'C'};
constexpr uint8_t kVersion = 3;
constexpr size_t kCrcBytes = 4;
constexpr uint64_t kTextLengthBytes = 4;
constexpr uint64_t kIdentityBytes = 8 + 1 + 1 + 8 + 4;
constexpr uint64_t kAreaBytes = 2 * kTextLengthBytes + kIdentityBytes;
constexpr uint64_t kMoveBytes = 4 + kTextLengthBytes + 2 * kIdentityBytes;
static_assert(kStagingLogEntryBytes == 4 + kIdentityBytes);

void putText(ByteBuilder& out, const std::string& text) {
    out.u32(static_cast<uint32_t>(text.size())).text(text);
}

/// `width` bytes of `value`, low byte first.
void storeLittle(uint8_t* out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

/// An identity's kIdentityBytes bytes at `out`.
void storeIdentity(uint8_t* out, const FileIdentity& identity) {
    storeLittle(out, identity.inode, 8);
    out[8] = static_cast<uint8_t>(identity.type);
    out[9] = static_cast<uint8_t>(identity.stampKind);
    storeLittle(out + 10, identity.stamp, 8);
    storeLittle(out + 18, identity.stampFraction, 4);
}

void putIdentity(ByteBuilder& out, const FileIdentity& identity) {
    uint8_t bytes[kIdentityBytes];
    storeIdentity(bytes, identity);
    out.bytes(bytes, sizeof bytes);
}

bool readText(ByteReader& in, std::string& text) {
    uint32_t length = 0;
    if (!in.readU32(length) || length > kMaxRecordText || length > in.remaining()) return false;
    text.assign(reinterpret_cast<const char*>(in.current()), length);
    return in.skip(length);
}

bool readIdentity(ByteReader& in, FileIdentity& identity) {
    uint8_t type = 0, stampKind = 0;
    FileIdentity read;
    if (!in.readU64(read.inode) || !in.readU8(type) || !in.readU8(stampKind) || !in.readU64(read.stamp) ||
        !in.readU32(read.stampFraction)) {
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

/// A count of items that take at least `itemBytes` each, checked against the bytes left.
bool readCount(ByteReader& in, uint64_t itemBytes, uint32_t& count) {
    return in.readU32(count) && count <= in.remaining() / itemBytes;
}

template <typename Item, typename ReadItem>
bool readList(ByteReader& in, uint64_t itemBytes, std::vector<Item>& items, ReadItem readItem) {
    uint32_t count = 0;
    if (!readCount(in, itemBytes, count)) return false;
    items.resize(count);
    for (Item& item : items) {
        if (!readItem(item)) return false;
    }
    return true;
}

bool knownPhase(uint8_t phase) {
    return phase >= static_cast<uint8_t>(InstallPhase::Staged) && phase <= static_cast<uint8_t>(InstallPhase::Undone);
}

/// Writes `bytes` to a new file `name` in `folderFd`, on the disk before it is closed; false with
/// errno set.
bool writeSynced(int folderFd, const std::string& name, const void* bytes, size_t size, InstallSteps& steps) {
    UniqueFd fd(steps.createFile(folderFd, name, false));
    if (!fd.valid()) return false;
    const bool ok = writeAllTo(fd.get(), bytes, size) && steps.syncFile(fd.get());
    const int reason = errno;
    const bool closed = ::close(fd.release()) == 0;
    if (ok && !closed) return false;
    errno = reason;
    return ok;
}

/// The whole regular file `name` in `folderFd`, of at most `limit` bytes; false when it is none.
bool readSmallFile(int folderFd, const char* name, uint64_t limit, std::vector<uint8_t>& bytes) {
    UniqueFd fd(::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        uint64_t(status.st_size) > limit) {
        return false;
    }
    bytes.resize(static_cast<size_t>(status.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool readInstallFile(int folderFd, const std::string& name, std::vector<uint8_t>& bytes) {
    return readSmallFile(folderFd, name.c_str(), kMaxRecordBytes, bytes);
}

std::string stagingLogName(unsigned thread) { return "staged." + std::to_string(thread); }

std::vector<uint8_t> encodeInstallRecord(const InstallJournal& journal) {
    ByteBuilder out;
    out.bytes(kMagic, sizeof kMagic).u8(kVersion).u8(static_cast<uint8_t>(journal.phase));
    out.u32(static_cast<uint32_t>(journal.areas.size()));
    for (const StagingArea& area : journal.areas) {
        putText(out, area.host);
        putText(out, area.name);
        putIdentity(out, area.folder);
    }
    out.u32(static_cast<uint32_t>(journal.links.size()));
    for (const std::string& link : journal.links) putText(out, link);
    out.u32(static_cast<uint32_t>(journal.folders.size()));
    for (const MadeFolder& folder : journal.folders) putText(out, folder.relative);
    out.u32(static_cast<uint32_t>(journal.moves.size()));
    for (const InstallMove& move : journal.moves) {
        out.u32(move.area);
        putText(out, move.relative);
        putIdentity(out, move.staged);
        putIdentity(out, move.aside);
    }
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
    if (!in.readU8(version) || version != kVersion || !in.readU8(phase) || !knownPhase(phase)) return false;
    InstallJournal read;
    read.phase = static_cast<InstallPhase>(phase);
    const bool whole =
        readList(in, kAreaBytes, read.areas,
                 [&](StagingArea& area) {
                     return readText(in, area.host) && readText(in, area.name) && readIdentity(in, area.folder);
                 }) &&
        readList(in, kTextLengthBytes, read.links, [&](std::string& link) { return readText(in, link); }) &&
        readList(in, kTextLengthBytes, read.folders, [&](MadeFolder& folder) { return readText(in, folder.relative); }) &&
        readList(in, kMoveBytes, read.moves, [&](InstallMove& move) {
            return in.readU32(move.area) && readText(in, move.relative) && readIdentity(in, move.staged) &&
                   readIdentity(in, move.aside);
        });
    if (!whole || !in.atEnd()) return false;
    journal = std::move(read);
    return true;
}

bool writeInstallRecord(const InstallJournal& journal, int folderFd, InstallSteps& steps, std::string& error) {
    const std::vector<uint8_t> record = encodeInstallRecord(journal);
    if (writeSynced(folderFd, kInstallRecordTemporaryName, record.data(), record.size(), steps) &&
        steps.replace(folderFd, kInstallRecordTemporaryName, kInstallRecordName) && steps.syncFile(folderFd)) {
        return true;
    }
    error = cannotWriteMessage(stagingFolderPath(journal, 0) + "/" + kInstallRecordName, errno);
    return false;
}

RecordRead readInstallRecord(int folderFd, InstallJournal& journal) {
    struct stat status {};
    if (::fstatat(folderFd, kInstallRecordName, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? RecordRead::Missing : RecordRead::Damaged;
    }
    std::vector<uint8_t> bytes;
    if (!readSmallFile(folderFd, kInstallRecordName, kMaxRecordBytes, bytes)) return RecordRead::Damaged;
    return decodeInstallRecord(bytes, journal) ? RecordRead::Whole : RecordRead::Damaged;
}

StagingLogEntry encodeStagingLogEntry(uint32_t move, const FileIdentity& identity) {
    StagingLogEntry entry{};
    storeLittle(entry.data(), move, 4);
    storeIdentity(entry.data() + 4, identity);
    return entry;
}

bool decodeStagingLog(const std::vector<uint8_t>& bytes, InstallJournal& journal) {
    ByteReader in(bytes.data(), bytes.size());
    while (in.remaining() >= kStagingLogEntryBytes) {
        uint32_t move = 0;
        FileIdentity identity;
        if (!in.readU32(move) || !readIdentity(in, identity)) return false;
        if (move >= journal.moves.size() || identity.type != FileType::File) return false;
        journal.moves[move].staged = identity;
    }
    return true;
}

std::string installListText(const InstallJournal& journal) {
    // Short lines: the list names every file of a pack, twice where it replaces one.
    std::string text = "An install into " + journal.target +
                       " keeps here, until it is done, the files it brings (<n>.new) and those they replace "
                       "(<n>.old). Should it have been cut off, this says where each one belongs, below " +
                       journal.target + ":\n";
    for (size_t i = 0; i < journal.moves.size(); ++i) {
        const InstallMove& move = journal.moves[i];
        const std::string waiting = (move.area == 0 ? "" : stagingFolderPath(journal, move.area) + "/") + bucketName(i) + "/";
        text += waiting + stagedName(i) + "\tthe pack's " + move.relative + "\n";
        if (move.aside.exists()) text += waiting + asideName(i) + "\twas " + move.relative + "\n";
    }
    return text;
}

bool writeInstallList(const InstallJournal& journal, const std::string& list, int folderFd, InstallSteps& steps,
                      std::string& error) {
    if (writeSynced(folderFd, kInstallListName, list.data(), list.size(), steps)) return true;
    error = cannotWriteMessage(stagingFolderPath(journal, 0) + "/" + kInstallListName, errno);
    return false;
}

}  // namespace varnu::assets
