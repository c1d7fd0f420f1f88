// The tavik-check command: its command line and the whole run of the tool.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "share/native/check/BundleCheck.h"
#include "share/native/check/CheckOutput.h"

namespace check {

enum class Format { Text, Json, Sarif, Gcc };

struct Command {
    Options options; // for every bundle; its `bundle` is left empty
    std::vector<std::string> bundles;
    Format format = Format::Text;
    FailOn failOn = FailOn::Warning;
    std::string base; // absolute, symbolic links resolved; empty when not given
    bool quiet = false;
    bool help = false;
    bool version = false;
    bool listCode = false; // print the bundles' code in signing order instead of checking
};

// Reads `tavik-check [OPTION...] BUNDLE... [-- ARG...]` (program name left out; see
// usageText). Throws UsageError.
Command parseCommand(const std::vector<std::string>& args);

// The whole tool: reads the arguments (program name left out), checks each bundle, writes the
// reports to `out` and usage errors (in the text formats) to `err`; returns the exit status,
// the worst of the bundles'.
int runCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

extern const char* const usageText;

} // namespace check
