/*
 * Turns the sequence array that the header names into M2Sequence entries, using the 68-byte
 * vanilla record or the 64-byte later one as the context says. Both forms go through one field
 * reader, which moves every field after the timing words 4 bytes later for vanilla. Only the
 * vanilla path also returns each sequence's (start, end), in the same order as model.sequences,
 * because those ranges place vanilla footfall times.
 */
#include "formats/m2/m2_sequences.h"

#include "core/log_line.h"
#include "formats/m2/m2_loader.h"
#include "formats/m2/m2_reading.h"

namespace varnu {

namespace {

constexpr size_t kLaterRecordSize = 64;
constexpr size_t kVanillaRecordSize = 68;

// Everything after the timing fields sits 4 bytes later in the vanilla record.
template <size_t N>
M2Sequence sequenceFrom(const M2Record<N>& record, uint32_t shift) {
    const M2Fields f(record);
    M2Sequence s;
    s.id = f.u16(0);
    s.variationIndex = f.u16(2);
    s.movingSpeed = f.f32(8 + shift);
    s.flags = f.u32(12 + shift);
    s.frequency = f.i16(16 + shift);
    s.replayMin = f.u32(20 + shift);
    s.replayMax = f.u32(24 + shift);
    s.blendTime = f.u32(28 + shift);
    s.boundMin = f.vec3(32 + shift);
    s.boundMax = f.vec3(44 + shift);
    s.boundRadius = f.f32(56 + shift);
    s.nextAnimation = f.i16(60 + shift);
    s.aliasNext = f.u16(62 + shift);
    return s;
}

}  // namespace

std::vector<M2SequenceRange> readM2Sequences(const M2LoadContext& context, M2Model& model) {
    const M2ArrayRef ref = context.pair(M2Header::kSequences);
    std::vector<M2SequenceRange> ranges;
    if (!ref.present()) return ranges;
    // Counts above kM2MaxSequences are clamped with a warning; they are not rejected.
    const uint32_t count = M2Loader::capHeaderCount(ref.count, kM2MaxSequences, "nAnimations");

    if (context.vanilla()) {
        const auto records = readArray<M2Record<kVanillaRecordSize>>(context.data, ref.offset, count);
        model.sequences.reserve(records.size());
        ranges.reserve(records.size());
        for (const auto& record : records) {
            const M2Fields f(record);
            const M2SequenceRange range{f.u32(4), f.u32(8)};
            M2Sequence sequence = sequenceFrom(record, 4);
            // Example: start 100, end 400 gives 300; start 500, end 200 gives 200; start 0, end 0
            // gives 0, since start < end fails and end is used.
            sequence.duration = range.start < range.end ? range.end - range.start : range.end;
            model.sequences.push_back(sequence);
            ranges.push_back(range);
        }
    } else {
        // The later path pushes no ranges, so the returned vector stays empty.
        const auto records = readArray<M2Record<kLaterRecordSize>>(context.data, ref.offset, count);
        model.sequences.reserve(records.size());
        for (const auto& record : records) {
            M2Sequence sequence = sequenceFrom(record, 0);
            sequence.duration = M2Fields(record).u32(4);
            model.sequences.push_back(sequence);
        }
    }
    logLine(LogLevel::Debug, "  Animation sequences: ", model.sequences.size());
    return ranges;
}

}  // namespace varnu
