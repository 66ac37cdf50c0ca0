/*
 * Turns the model's "$FSD" events into per-sequence footfall time lists. readM2FootfallTimes steps
 * through the event records at the header's events pair, using one stride per form, and hands each
 * tagged event to placeVanillaTimes or placeLaterTimes. Both charge the shared list budget before
 * they read and append into model.footfallTimes. A time list that runs past the file is noted in
 * context.cut and skipped, while a budget refusal ends all footfall reading. The lists are sorted
 * once, after every event is placed.
 */
#include "formats/m2/m2_footfall.h"

#include <algorithm>
#include <cstring>

#include "core/log_line.h"
#include "formats/m2/m2_reading.h"

namespace varnu {

namespace {

constexpr uint64_t kLaterEventSize = 36;
constexpr uint64_t kVanillaEventSize = 44;
constexpr char kFootfallTag[4] = {'$', 'F', 'S', 'D'};

// Adds the times of one vanilla event to every sequence whose range holds them. Returns false
// once the budget refuses, which ends the reading of footfall times.
bool placeVanillaTimes(const M2LoadContext& context, uint64_t event, const std::vector<M2SequenceRange>& ranges,
                       M2Model& model, uint64_t& appended) {
    const M2Fields file(context.data);
    const uint32_t count = file.u32(event + 36);
    const uint32_t offset = file.u32(event + 40);
    // A count of 0 or one above the limit skips only this event; reading goes on with the next
    // one, unlike after a budget refusal.
    if (count < 1 || count > kM2MaxVanillaEventTimes) return true;
    if (!rangeFits(offset, count, sizeof(uint32_t), context.data.size())) {
        context.cut.note(kM2CutFootfallTimes);
        return true;
    }
    // The whole list is charged before it is read, and each slice placed below is charged again,
    // so a time that falls in two ranges costs twice.
    if (!context.budget.charge(uint64_t(count) * sizeof(uint32_t))) return false;
    // Sorted once, each range's times are one slice; the lists end up sorted anyway, and
    // overlapping ranges cannot make this cost more than what the ranges receive.
    std::vector<uint32_t> times = readArray<uint32_t>(context.data, offset, count);
    std::sort(times.begin(), times.end());
    // Sequences without a range, and ranges without a sequence, are ignored.
    const size_t sequenceCount = std::min(model.sequences.size(), ranges.size());
    for (size_t s = 0; s < sequenceCount; ++s) {
        const M2SequenceRange range = ranges[s];
        if (range.start >= range.end) continue;
        // Ranges are half-open. With sorted times {100, 500, 1200} and ranges [0, 1000) and [1000,
        // 2000), sequence 0 gets {100, 500} and sequence 1 gets {200}, each made relative to its
        // range's start.
        const auto first = std::lower_bound(times.begin(), times.end(), range.start);
        const auto last = std::lower_bound(first, times.end(), range.end);
        if (first == last) continue;
        const uint64_t n = static_cast<uint64_t>(last - first);
        if (!context.budget.charge(n * sizeof(uint32_t))) return false;
        std::vector<uint32_t>& list = model.footfallTimes[s];
        for (auto t = first; t != last; ++t) list.push_back(*t - range.start);
        appended += n;
    }
    return true;
}

// Adds the per-sequence time lists of one later event. Returns false once the budget refuses.
bool placeLaterTimes(const M2LoadContext& context, uint64_t event, M2Model& model, uint64_t& appended) {
    const M2Fields file(context.data);
    const uint32_t listCount = file.u32(event + 28);
    const uint64_t lists = file.u32(event + 32);
    const uint64_t sequenceCount = std::min<uint64_t>(listCount, model.sequences.size());
    for (uint64_t s = 0; s < sequenceCount; ++s) {
        // Entries are 8-byte count/offset pairs indexed by sequence. With lists at 0x1000,
        // sequence 2's pair is at 0x1010; pairs past the model's sequences are never read.
        const uint64_t entry = lists + 8 * s;
        if (!file.holds(entry, 4)) {
            context.cut.note(kM2CutFootfallTimes);
            continue;
        }
        const uint32_t count = file.u32(entry);
        const uint32_t offset = file.u32(entry + 4);  // 0 when not held
        if (count < 1 || count > kM2MaxEventTimesPerSequence) continue;
        if (!rangeFits(offset, count, sizeof(uint32_t), context.data.size())) {
            context.cut.note(kM2CutFootfallTimes);
            continue;
        }
        if (!context.budget.charge(uint64_t(count) * sizeof(uint32_t))) return false;
        const std::vector<uint32_t> times = readArray<uint32_t>(context.data, offset, count);
        std::vector<uint32_t>& list = model.footfallTimes[s];
        list.insert(list.end(), times.begin(), times.end());
        appended += times.size();
    }
    return true;
}

}  // namespace

void readM2FootfallTimes(const M2LoadContext& context, const std::vector<M2SequenceRange>& ranges, M2Model& model) {
    const M2ArrayRef events = context.pair(M2Header::kEvents);
    if (events.count < 1 || events.count > kM2MaxEvents || events.offset == 0 || model.sequences.empty()) return;

    // Every sequence gets a list, empty when no event fills it, so footfallTimes[s] exists for
    // each s the placers index.
    model.footfallTimes.assign(model.sequences.size(), {});
    const uint64_t eventSize = context.vanilla() ? kVanillaEventSize : kLaterEventSize;
    const M2Fields file(context.data);
    uint64_t appended = 0;
    for (uint32_t i = 0; i < events.count; ++i) {
        const uint64_t event = events.offset + eventSize * i;
        // Events lie at increasing offsets, so the first one the file does not hold ends the loop.
        if (!file.holds(event, eventSize)) break;
        if (std::memcmp(context.data.data() + event, kFootfallTag, sizeof kFootfallTag) != 0) continue;
        const bool more = context.vanilla() ? placeVanillaTimes(context, event, ranges, model, appended)
                                            : placeLaterTimes(context, event, model, appended);
        if (!more) break;
    }
    // Later events append in event order, so several events for one sequence can leave a list
    // unordered; this sort makes every list ascending.
    for (std::vector<uint32_t>& list : model.footfallTimes) std::sort(list.begin(), list.end());
    if (appended > 0) logLine(LogLevel::Debug, "  Footfall events: ", appended, " timestamps");
}

}  // namespace varnu
