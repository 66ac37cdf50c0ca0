// Writes an install's record as the build before this one laid it out.

#include "tests/support/install_record_v4_builder.h"

#include "core/crc32.h"
#include "tests/support/byte_writer.h"

namespace varnu::test {

namespace {

// A u32 length then the bytes, with no terminator.
void putText(ByteWriter& out, const std::string& text) { out.u32(static_cast<uint32_t>(text.size())).str(text); }

// 22 bytes: inode 8, type 1, stamp kind 1, stamp 8, fraction 4.
void putIdentity(ByteWriter& out, const Version4Identity& identity) {
    out.u64(identity.inode).u8(identity.type).u8(identity.stampKind).u64(identity.stamp).u32(identity.stampFraction);
}

}  // namespace

InstallRecordV4Builder& InstallRecordV4Builder::area(const std::string& host, const std::string& name) {
    // Entries keep the order they were added in, duplicates included.
    areas_.emplace_back(host, name);
    return *this;
}

InstallRecordV4Builder& InstallRecordV4Builder::link(const std::string& relative, const Version4Identity& leadsTo) {
    links_.emplace_back(relative, leadsTo);
    return *this;
}

InstallRecordV4Builder& InstallRecordV4Builder::folder(const std::string& relative) {
    folders_.push_back(relative);
    return *this;
}

InstallRecordV4Builder& InstallRecordV4Builder::move(uint32_t area, const std::string& relative,
                                                     const Version4Identity& staged, const Version4Identity& replaced) {
    moves_.push_back({area, relative, staged, replaced});
    return *this;
}

std::vector<uint8_t> InstallRecordV4Builder::bytes() const {
    ByteWriter out;
    // Sections go out in this fixed order whatever order the builder was called in; a move's area
    // is written as given, an index into the areas here.
    out.str("VNINSTRC").u8(4).u8(phase_);
    out.u32(static_cast<uint32_t>(areas_.size()));
    for (const auto& [host, name] : areas_) {
        putText(out, host);
        putText(out, name);
    }
    out.u32(static_cast<uint32_t>(links_.size()));
    for (const auto& [relative, leadsTo] : links_) {
        putText(out, relative);
        putIdentity(out, leadsTo);
    }
    out.u32(static_cast<uint32_t>(folders_.size()));
    for (const std::string& folder : folders_) putText(out, folder);
    out.u32(static_cast<uint32_t>(moves_.size()));
    for (const Move& move : moves_) {
        out.u32(move.area);
        putText(out, move.relative);
        putIdentity(out, move.staged);
        putIdentity(out, move.replaced);
    }
    // Covers every byte so far: a builder with nothing added writes 8 + 1 + 1 + 4 × 4 = 26 bytes,
    // and the CRC makes 30.
    out.u32(crc32Of(out.data().data(), out.size()));
    return out.take();
}

}  // namespace varnu::test
