#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "share/native/check/BundleCheck.h"

namespace check {

// Exit status of a command that cannot be carried out as given.
const int usageStatus = 64;

struct Command {
    Options options;
    bool json = false;
    bool help = false;
};

// Reads `tavik-check [--json] [--home DIR | --no-user-config] [--load-runtime]
// [--distribution] [--as-finder] BUNDLE [-- ARG...]` (program name left out). Throws
// UsageError, also for command arguments with --as-finder.
Command parseCommand(const std::vector<std::string>& args);

// The whole tool: reads the arguments (program name left out), checks the bundle, writes the
// report to `out` and a usage error to `err`; returns the exit status.
int runCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

extern const char* const usageText;

} // namespace check
