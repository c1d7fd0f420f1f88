#pragma once

#include <new>
#include <string>

class LogAppender;

namespace app {

// Runs `launchFunc` under the launch driver: logging to the standard error stream when
// TAVIK_DEBUG is "true", entry and exit traced, every failure caught, reported and printed
// as one line. Returns 0 when `launchFunc` returned, 1 when it raised anything.
// A null `lastErrorLogAppender` selects the driver's own last-error appender.
int launch(const std::nothrow_t&, void (*launchFunc)(),
           LogAppender* lastErrorLogAppender = nullptr);

// True exactly when TAVIK_DEBUG is set to "true" (no other spelling). Never throws or
// allocates; the one home of this rule for the driver and the runtime start.
bool isWithLogging();

// The message of the failure being reported, or "" outside of a report.
std::string lastErrorMsg();

} // namespace app
