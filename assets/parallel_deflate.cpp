#include "assets/parallel_deflate.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "assets/deflate_pieces.h"
#include "assets/stamped_read.h"
#include "core/crc32.h"

namespace varnu::assets {

namespace {

using Kind = DeflateOutcome::Kind;

/// A piece: the source it belongs to and its place among that source's pieces.
struct PieceRef {
    size_t source = 0;
    uint64_t index = 0;
};

/// Steps through every piece of every source, in the order the pack holds them.
class PieceCursor {
public:
    explicit PieceCursor(const std::vector<DeflateSource>& sources) : sources_(sources) {}
    bool done() const { return at_.source >= sources_.size(); }
    PieceRef current() const { return at_; }
    void advance() {
        if (++at_.index >= deflatePieceCount(sources_[at_.source].size)) {
            at_.index = 0;
            ++at_.source;
        }
    }

private:
    const std::vector<DeflateSource>& sources_;
    PieceRef at_;
};

struct PiecePlace {
    uint64_t offset = 0;  // of its first byte in the file
    size_t length = 0;
    bool last = false;
};

PiecePlace placeOf(const std::vector<DeflateSource>& sources, PieceRef ref) {
    const uint64_t size = sources[ref.source].size;
    PiecePlace place;
    place.offset = ref.index * kDeflatePieceBytes;
    place.length = static_cast<size_t>(std::min(size - place.offset, kDeflatePieceBytes));
    place.last = ref.index + 1 == deflatePieceCount(size);
    return place;
}

/// Reads the piece's bytes into `into`, with the file's stamp from before the read; when it is
/// Unreadable, `reason` says why.
Kind readPiece(const DeflateSource& source, const PiecePlace& place, uint8_t* into, FileStamp& stamp, int& reason) {
    switch (readStamped(source.path, source.size, place.offset, into, place.length, stamp)) {
        case StampedRead::Done: return Kind::Done;
        case StampedRead::Changed: return Kind::Changed;
        case StampedRead::Unreadable: break;
    }
    reason = errno;
    return Kind::Unreadable;
}

/// Whether the stamp a source's first read found is of the file the walk found there.
bool isTheFileFound(const DeflateSource& source, const FileStamp& read) {
    if (!source.known) return true;
    const FileStamp& found = source.found;
    const bool sameInode = source.inodeMayChange || read.inode == found.inode;
    return sameInode && read.device == found.device && read.size == found.size &&
           read.modifiedSeconds == found.modifiedSeconds && read.modifiedNanoseconds == found.modifiedNanoseconds;
}

/// Runs one step of a piece; running out of memory fails the piece, not the process.
template <typename Step>
Kind caught(Step step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return Kind::Undeflatable;
    }
}

/// What one thread needs to read and compress pieces; made on that thread, reused piece by piece.
struct PieceWork {
    PieceDeflater deflater;
    std::vector<uint8_t> input;   // the piece's own bytes, as read
    std::vector<uint8_t> window;  // the bytes before them in the file, as the piece before read them
    size_t windowLength = 0;
    std::vector<uint8_t> output;
    uint32_t crc = 0;
    FileStamp stamp;  // of the file when the piece was read
    int reason = 0;   // why it could not be read

    PieceWork() : window(kDeflateWindowBytes) {}

    Kind read(const DeflateSource& source, const PiecePlace& place) {
        windowLength = 0;
        input.resize(place.length);
        return readPiece(source, place, input.data(), stamp, reason);
    }

    Kind compress(const PiecePlace& place) {
        if (!deflater.deflate(window.data(), windowLength, input.data(), place.length, place.last, output)) {
            return Kind::Undeflatable;
        }
        crc = crc32Of(input.data(), place.length);
        return Kind::Done;
    }
};

class OrderedDeflate {
public:
    OrderedDeflate(const std::vector<DeflateSource>& sources, unsigned workers)
        : sources_(sources),
          takeCursor_(sources),
          slots_(std::max(1u, workers) * kPiecesAheadPerWorker),
          tails_(slots_.size() + 1) {
        for (Tail& tail : tails_) tail.bytes.resize(kDeflateWindowBytes);
        threads_.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // the threads running (or the caller alone) do the work
            }
        }
    }

    ~OrderedDeflate() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            abandoned_ = true;
        }
        roomFreed_.notify_all();
        tailReady_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    OrderedDeflate(const OrderedDeflate&) = delete;
    OrderedDeflate& operator=(const OrderedDeflate&) = delete;

    DeflateOutcome deliver(const std::function<bool(const DeflatedPiece&)>& take) {
        std::optional<PieceWork> own;
        std::vector<uint8_t> bytes;
        FileStamp sourceStamp;  // of the file when its first piece was read
        PieceCursor order(sources_);
        for (uint64_t number = 0; !order.done(); ++number, order.advance()) {
            const PieceRef ref = order.current();
            Kind result = Kind::Done;
            uint32_t crc = 0;
            FileStamp stamp;
            int reason = 0;
            std::unique_lock<std::mutex> hold(lock_);
            if (taken_ == number) {
                // Nobody has taken it: compressing it here beats waiting for a worker to.
                takeCursor_.advance();
                ++taken_;
                hold.unlock();
                if (!own) own.emplace();
                result = runPiece(*own, number, ref);
                bytes.swap(own->output);
                crc = own->crc;
                stamp = own->stamp;
                reason = own->reason;
                hold.lock();
            } else {
                Slot& slot = slots_[number % slots_.size()];
                pieceDone_.wait(hold, [&] { return slot.filled; });
                result = slot.result;
                bytes.swap(slot.bytes);
                crc = slot.crc;
                stamp = slot.stamp;
                reason = slot.reason;
                slot.filled = false;
            }
            ++delivered_;
            hold.unlock();
            roomFreed_.notify_one();

            if (result != Kind::Done) return {result, ref.source, reason};
            // Each piece saw one state of the file from before its read to after it; all of them
            // the same state, or the member would join bytes of two. The first must see the file
            // the walk found: another put in its place since may be half of an install's work.
            if (ref.index == 0 && !isTheFileFound(sources_[ref.source], stamp)) return {Kind::Changed, ref.source};
            if (ref.index == 0) sourceStamp = stamp;
            if (stamp != sourceStamp) return {Kind::Changed, ref.source};
            const PiecePlace place = placeOf(sources_, ref);
            DeflatedPiece piece;
            piece.source = ref.source;
            piece.first = ref.index == 0;
            piece.last = place.last;
            piece.inputSize = place.length;
            piece.crc = crc;
            piece.bytes = &bytes;
            if (!take(piece)) return {Kind::Refused, ref.source};
        }
        return {};
    }

private:
    struct Slot {
        bool filled = false;
        Kind result = Kind::Done;
        uint32_t crc = 0;
        FileStamp stamp;
        int reason = 0;
        std::vector<uint8_t> bytes;
    };

    /// The last bytes of a piece as it was read, for the piece after it to be primed with.
    struct Tail {
        uint64_t piece = ~uint64_t(0);  // the number of the piece they end; none yet
        bool sound = false;             // false: that piece could not be read, and the run ends there
        size_t length = 0;
        std::vector<uint8_t> bytes;     // kDeflateWindowBytes, set aside up front
    };

    /// Reads, primes and compresses the piece `ref`, number `number` of the run, into `work`.
    Kind runPiece(PieceWork& work, uint64_t number, PieceRef ref) {
        const PiecePlace place = placeOf(sources_, ref);
        const Kind read = caught([&] { return work.read(sources_[ref.source], place); });
        // The piece after this one waits for its tail, so it is posted whatever the read gave.
        if (!place.last) postTail(number, read == Kind::Done ? &work.input : nullptr);
        if (read != Kind::Done) return read;
        if (ref.index > 0 && !takeTail(number - 1, work)) {
            work.reason = EIO;  // the piece before failed, and says why when it is handed over
            return Kind::Unreadable;
        }
        return caught([&] { return work.compress(place); });
    }

    /// Keeps the last bytes of piece `number` (none: its read failed) for the piece after it.
    void postTail(uint64_t number, const std::vector<uint8_t>* input) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            // The slot's earlier piece is `tails_.size()` pieces back: its follower was handed
            // to the caller before this piece could be taken, so it took its window already.
            Tail& tail = tails_[number % tails_.size()];
            tail.piece = number;
            tail.sound = input != nullptr;
            tail.length = input ? static_cast<size_t>(std::min<uint64_t>(input->size(), kDeflateWindowBytes)) : 0;
            if (tail.length > 0) std::memcpy(tail.bytes.data(), input->data() + input->size() - tail.length, tail.length);
        }
        tailReady_.notify_all();
    }

    /// Waits for the tail of piece `number` and makes it `work`'s window. False when that piece
    /// could not be read (the run ends there) or the run was abandoned.
    bool takeTail(uint64_t number, PieceWork& work) {
        std::unique_lock<std::mutex> hold(lock_);
        const Tail& tail = tails_[number % tails_.size()];
        tailReady_.wait(hold, [&] { return abandoned_ || tail.piece == number; });
        if (abandoned_ || !tail.sound) return false;
        std::memcpy(work.window.data(), tail.bytes.data(), tail.length);
        work.windowLength = tail.length;
        return true;
    }

    void work() {
        std::optional<PieceWork> work;
        try {
            work.emplace();
        } catch (const std::bad_alloc&) {
            return;  // the others, and the caller, take its share
        }
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            roomFreed_.wait(hold, [&] { return abandoned_ || takeCursor_.done() || taken_ < delivered_ + slots_.size(); });
            if (abandoned_ || takeCursor_.done()) return;
            const PieceRef ref = takeCursor_.current();
            takeCursor_.advance();
            const uint64_t number = taken_++;
            hold.unlock();
            const Kind result = runPiece(*work, number, ref);
            hold.lock();
            Slot& slot = slots_[number % slots_.size()];
            slot.result = result;
            slot.crc = work->crc;
            slot.stamp = work->stamp;
            slot.reason = work->reason;
            slot.bytes.swap(work->output);
            slot.filled = true;
            pieceDone_.notify_one();
        }
    }

    const std::vector<DeflateSource>& sources_;
    std::mutex lock_;
    std::condition_variable roomFreed_;  // workers wait here for a slot
    std::condition_variable pieceDone_;  // the caller waits here for its next piece
    std::condition_variable tailReady_;  // a piece waits here for the tail of the one before
    PieceCursor takeCursor_;             // the next piece to hand out
    uint64_t taken_ = 0;                 // pieces handed out, numbered in order from 0
    uint64_t delivered_ = 0;             // pieces passed to the caller's `take`
    bool abandoned_ = false;
    std::vector<Slot> slots_;            // piece n waits in slot n % size
    std::vector<Tail> tails_;            // piece n's tail waits in tail n % size
    std::vector<std::thread> threads_;
};

}  // namespace

DeflateOutcome deflateInOrder(const std::vector<DeflateSource>& sources, unsigned workers,
                              const std::function<bool(const DeflatedPiece&)>& take) {
    OrderedDeflate run(sources, workers);
    return run.deliver(take);
}

}  // namespace varnu::assets
