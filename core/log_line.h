#pragma once

// The one way code logs a composed message: the text is built only when its level is enabled.

#include "core/build_message.h"
#include "core/logger.h"

namespace varnu {

/// Logs the pieces of `parts`, streamed into one text, at `level` when that level is enabled.
template <typename... Parts>
void logLine(LogLevel level, const Parts&... parts) {
    Logger& logger = Logger::instance();
    if (logger.isEnabled(level)) logger.log(level, buildMessage(parts...));
}

}  // namespace varnu
