#pragma once

// The two callables through which long work reports back to whoever started it: the build job,
// the console mode, the pack worker.

#include <cstdint>
#include <functional>
#include <string>

namespace varnu {

/// Takes one line of text. The job appends it to its log; the console mode prints it. An empty
/// sink means nobody listens.
using LogSink = std::function<void(const std::string& line)>;

/// Takes the counts done and in total. May be empty wherever it is passed; callers say from
/// which threads they call it.
using ProgressCallback = std::function<void(uint64_t done, uint64_t total)>;

}  // namespace varnu
