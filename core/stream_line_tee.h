#pragma once

// Hands the lines written to a standard stream to a LogSink as well, while the console still
// gets every byte as before. The window's build job uses it to show in its log what the work of
// a stage prints on standard error, whatever line that is: a line added to the work later
// reaches the log without anyone wiring it up.
//
// Lines are gathered per writing thread, so the pieces of one line written with several <<
// stay together while other threads write theirs; a line is handed over without its line feed
// (and without a carriage return before it), on the thread that finished it, outside the tee's
// lock. A last line without a line feed is handed over when the tee goes away.
//
// The tee takes the stream's buffer's place for its lifetime. Like any change of a standard
// stream's buffer, make and end it while no other thread writes to that stream; threads started
// and joined in between may write as they like.

#include <iosfwd>
#include <memory>

#include "core/callbacks.h"

namespace varnu {

class StreamLineTee {
public:
    /// Starts handing the lines written to `stream` to `sink`, which must not throw. An empty
    /// sink changes nothing.
    StreamLineTee(std::ostream& stream, LogSink sink);
    /// Puts the stream's own buffer back, then hands over what is left of each thread's line.
    ~StreamLineTee();
    StreamLineTee(const StreamLineTee&) = delete;
    StreamLineTee& operator=(const StreamLineTee&) = delete;

private:
    class Buffer;
    std::ostream& stream_;
    std::unique_ptr<Buffer> buffer_;
};

}  // namespace varnu
