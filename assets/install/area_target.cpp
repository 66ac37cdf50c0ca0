// The file in an area that names the install's target and proves its folder.

#include "assets/install/area_target.h"

#include <cstring>
#include <utility>

#include "core/byte_builder.h"
#include "core/byte_reader.h"

namespace varnu::assets {

namespace {

// The first byte of the layout that proves the folder: no path begins with it.
constexpr uint8_t kWithIdentity = 0;

}  // namespace

std::vector<uint8_t> encodeAreaTarget(const std::string& path, const FileIdentity& folder) {
    ByteBuilder out;
    out.u8(kWithIdentity)
        .u64(folder.inode)
        .u8(static_cast<uint8_t>(folder.type))
        .u8(static_cast<uint8_t>(folder.stampKind))
        .u64(folder.stamp)
        .u32(folder.stampFraction)
        .u32(static_cast<uint32_t>(path.size()))
        .text(path);
    return out.take();
}

bool decodeAreaTarget(const std::vector<uint8_t>& bytes, AreaTarget& target) {
    if (bytes.empty() || bytes.size() > kMostAreaTargetBytes) return false;
    AreaTarget read;
    if (bytes[0] != kWithIdentity) {
        // An earlier build's: the path alone, which holds no NUL.
        if (bytes.size() > kMaxRecordText || std::memchr(bytes.data(), 0, bytes.size()) != nullptr) return false;
        read.path.assign(bytes.begin(), bytes.end());
        target = std::move(read);
        return true;
    }
    ByteReader in(bytes);
    uint8_t mark = 0, type = 0, stampKind = 0;
    uint32_t length = 0;
    if (!in.readU8(mark) || !in.readU64(read.folder.inode) || !in.readU8(type) || !in.readU8(stampKind) ||
        !in.readU64(read.folder.stamp) || !in.readU32(read.folder.stampFraction) || !in.readU32(length)) {
        return false;
    }
    if (length < 1 || length > kMaxRecordText || length != in.remaining()) return false;
    if (type != static_cast<uint8_t>(FileType::Folder) && type != static_cast<uint8_t>(FileType::None)) return false;
    if (stampKind > static_cast<uint8_t>(IdentityStamp::Generation)) return false;
    read.folder.type = static_cast<FileType>(type);
    read.folder.stampKind = static_cast<IdentityStamp>(stampKind);
    read.path.assign(reinterpret_cast<const char*>(in.current()), length);
    if (read.path.find('\0') != std::string::npos) return false;
    target = std::move(read);
    return true;
}

}  // namespace varnu::assets
