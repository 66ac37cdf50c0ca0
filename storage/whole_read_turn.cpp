/*
 * One process-wide mutex runs large whole reads one at a time. A thread-local flag makes a nested
 * turn on the same thread a no-op, and only the instance that locked it unlocks it.
 */
#include "storage/whole_read_turn.h"

#include <mutex>

namespace varnu {

namespace {

std::mutex& turn() {
    static std::mutex mutex;
    return mutex;
}

thread_local bool holdsTurn = false;

}  // namespace

WholeReadTurn::WholeReadTurn(uint64_t bytes) { extendTo(bytes); }

void WholeReadTurn::extendTo(uint64_t bytes) {
    if (bytes <= kWholeReadTurnBytes || holdsTurn) return;
    turn().lock();
    holdsTurn = took_ = true;
}

WholeReadTurn::~WholeReadTurn() {
    if (!took_) return;
    holdsTurn = false;
    turn().unlock();
}

}  // namespace varnu
