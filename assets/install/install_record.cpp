#include "assets/install/install_record.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "assets/install/install_failure.h"
#include "core/byte_builder.h"
#include "core/byte_reader.h"
#include "core/crc32.h"
#include "core/file_bytes.h"

namespace varnu::assets {

namespace {

constexpr char kMagic[8] = {'V', 'N', 'I', 'N', 'S', 'T', 'R', 'C'};
constexpr uint8_t kVersion = 2;
constexpr size_t kCrcBytes = 4;
constexpr uint64_t kTextLengthBytes = 4;
constexpr uint64_t kIdentityBytes = 8 + 8 + 1;
constexpr uint64_t kMoveBytes = 4 + kTextLengthBytes + 2 * kIdentityBytes;

void putText(ByteBuilder& out, const std::string& text) {
    out.u32(static_cast<uint32_t>(text.size())).text(text);
}

void putIdentity(ByteBuilder& out, const FileIdentity& identity) {
    out.u64(identity.device).u64(identity.inode).u8(static_cast<uint8_t>(identity.type));
}

bool readText(ByteReader& in, std::string& text) {
    uint32_t length = 0;
    if (!in.readU32(length) || length > kMaxRecordText || length > in.remaining()) return false;
    text.assign(reinterpret_cast<const char*>(in.current()), length);
    return in.skip(length);
}

bool readIdentity(ByteReader& in, FileIdentity& identity) {
    uint8_t type = 0;
    if (!in.readU64(identity.device) || !in.readU64(identity.inode) || !in.readU8(type)) return false;
    if (type > static_cast<uint8_t>(FileType::Other)) return false;
    identity.type = static_cast<FileType>(type);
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

/// Writes `bytes` to a new file at `path`, on the disk before it is closed; false with errno set.
bool writeSynced(const std::string& path, const std::vector<uint8_t>& bytes, InstallSteps& steps) {
    const int fd = steps.createFile(path, false);
    if (fd < 0) return false;
    const bool ok = writeAllTo(fd, bytes.data(), bytes.size()) && steps.syncFile(fd);
    const int reason = errno;
    const bool closed = ::close(fd) == 0;
    if (ok && !closed) return false;
    errno = reason;
    return ok;
}

}  // namespace

std::vector<uint8_t> encodeInstallRecord(const InstallJournal& journal) {
    ByteBuilder out;
    out.bytes(kMagic, sizeof kMagic).u8(kVersion).u8(static_cast<uint8_t>(journal.phase));
    out.u32(static_cast<uint32_t>(journal.areas.size()));
    for (const StagingArea& area : journal.areas) putText(out, area.host);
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
        readList(in, kTextLengthBytes, read.areas, [&](StagingArea& area) { return readText(in, area.host); }) &&
        readList(in, kTextLengthBytes, read.folders, [&](MadeFolder& folder) { return readText(in, folder.relative); }) &&
        readList(in, kMoveBytes, read.moves, [&](InstallMove& move) {
            return in.readU32(move.area) && readText(in, move.relative) && readIdentity(in, move.staged) &&
                   readIdentity(in, move.aside);
        });
    if (!whole || !in.atEnd()) return false;
    journal = std::move(read);
    return true;
}

bool writeInstallRecord(const InstallJournal& journal, InstallSteps& steps, std::string& error) {
    const std::string folder = journal.areas.front().folder;
    const std::string path = folder + "/" + kInstallRecordName;
    const std::string temporary = folder + "/" + kInstallRecordTemporaryName;
    if (writeSynced(temporary, encodeInstallRecord(journal), steps) && steps.replace(temporary, path) &&
        steps.syncFolder(folder)) {
        return true;
    }
    error = cannotWriteMessage(path, errno);
    return false;
}

RecordRead readInstallRecord(const std::string& stagingFolder, InstallJournal& journal) {
    const std::string path = stagingFolder + "/" + kInstallRecordName;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? RecordRead::Missing : RecordRead::Damaged;
    }
    if (!S_ISREG(status.st_mode) || uint64_t(status.st_size) > kMaxRecordBytes) return RecordRead::Damaged;
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, bytes)) return RecordRead::Damaged;
    return decodeInstallRecord(bytes, journal) ? RecordRead::Whole : RecordRead::Damaged;
}

}  // namespace varnu::assets
