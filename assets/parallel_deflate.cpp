#include "assets/parallel_deflate.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "assets/deflate_pieces.h"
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

/// Reads up to `want` bytes of the file at `path` from `offset` on; `got` tells how many there
/// were before its end. False when it will not open or a read fails.
bool readAt(const std::string& path, uint64_t offset, uint8_t* into, size_t want, size_t& got) {
    got = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    while (got < want) {
        const ssize_t n = ::pread(fd, into + got, want - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return ok;
}

/// What one thread needs to read and compress pieces; made on that thread, reused piece by piece.
struct PieceWork {
    PieceDeflater deflater;
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;
    uint32_t crc = 0;

    Kind run(const std::vector<DeflateSource>& sources, PieceRef ref) {
        const PiecePlace place = placeOf(sources, ref);
        const size_t window = static_cast<size_t>(std::min(place.offset, kDeflateWindowBytes));
        // The last piece asks for one byte more: a file that grew since it was listed is not
        // packed cut short without a word.
        const size_t want = window + place.length + (place.last ? 1 : 0);
        input.resize(want);
        size_t got = 0;
        if (!readAt(sources[ref.source].path, place.offset - window, input.data(), want, got) ||
            got != window + place.length) {
            return Kind::Unreadable;
        }
        const uint8_t* data = input.data() + window;
        if (!deflater.deflate(input.data(), window, data, place.length, place.last, output)) return Kind::Undeflatable;
        crc = crc32Of(data, place.length);
        return Kind::Done;
    }

    /// run() for a worker thread: running out of memory fails the piece, not the process.
    Kind runCaught(const std::vector<DeflateSource>& sources, PieceRef ref) {
        try {
            return run(sources, ref);
        } catch (const std::bad_alloc&) {
            return Kind::Undeflatable;
        }
    }
};

class OrderedDeflate {
public:
    OrderedDeflate(const std::vector<DeflateSource>& sources, unsigned workers)
        : sources_(sources), takeCursor_(sources), slots_(std::max(1u, workers) * kPiecesAheadPerWorker) {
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
        for (std::thread& thread : threads_) thread.join();
    }

    OrderedDeflate(const OrderedDeflate&) = delete;
    OrderedDeflate& operator=(const OrderedDeflate&) = delete;

    DeflateOutcome deliver(const std::function<bool(const DeflatedPiece&)>& take) {
        std::optional<PieceWork> own;
        std::vector<uint8_t> bytes;
        PieceCursor order(sources_);
        for (uint64_t number = 0; !order.done(); ++number, order.advance()) {
            const PieceRef ref = order.current();
            Kind result = Kind::Done;
            uint32_t crc = 0;
            std::unique_lock<std::mutex> hold(lock_);
            if (taken_ == number) {
                // Nobody has taken it: compressing it here beats waiting for a worker to.
                takeCursor_.advance();
                ++taken_;
                hold.unlock();
                if (!own) own.emplace();
                result = own->run(sources_, ref);
                bytes.swap(own->output);
                crc = own->crc;
                hold.lock();
            } else {
                Slot& slot = slots_[number % slots_.size()];
                pieceDone_.wait(hold, [&] { return slot.filled; });
                result = slot.result;
                bytes.swap(slot.bytes);
                crc = slot.crc;
                slot.filled = false;
            }
            ++delivered_;
            hold.unlock();
            roomFreed_.notify_one();

            if (result != Kind::Done) return {result, ref.source};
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
        std::vector<uint8_t> bytes;
    };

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
            const Kind result = work->runCaught(sources_, ref);
            hold.lock();
            Slot& slot = slots_[number % slots_.size()];
            slot.result = result;
            slot.crc = work->crc;
            slot.bytes.swap(work->output);
            slot.filled = true;
            pieceDone_.notify_one();
        }
    }

    const std::vector<DeflateSource>& sources_;
    std::mutex lock_;
    std::condition_variable roomFreed_;  // workers wait here for a slot
    std::condition_variable pieceDone_;  // the caller waits here for its next piece
    PieceCursor takeCursor_;             // the next piece to hand out
    uint64_t taken_ = 0;                 // pieces handed out, numbered in order from 0
    uint64_t delivered_ = 0;             // pieces passed to the caller's `take`
    bool abandoned_ = false;
    std::vector<Slot> slots_;            // piece n waits in slot n % size
    std::vector<std::thread> threads_;
};

}  // namespace

DeflateOutcome deflateInOrder(const std::vector<DeflateSource>& sources, unsigned workers,
                              const std::function<bool(const DeflatedPiece&)>& take) {
    OrderedDeflate run(sources, workers);
    return run.deliver(take);
}

}  // namespace varnu::assets
