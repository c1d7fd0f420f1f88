// The Info.plist findings, and what Finder and the binaries' checks take from the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "share/native/check/Diagnostic.h"

namespace check {

// What Finder takes from the Info.plist to start the bundle.
struct FinderView {
    // False when Finder would not start this launcher: the Info.plist cannot be read, or its
    // CFBundleExecutable names another file (even ignoring case). A missing Info.plist or
    // CFBundleExecutable leaves it true: the system may fall back to the bundle's name.
    bool starts = true;
    std::string reason; // why not, as the text output says it ("CFBundleExecutable is ...")
    std::string executable; // CFBundleExecutable; empty when it is missing or no string
    // LSEnvironment: the variables a start from Finder gets, each a string value, by name.
    std::vector<std::pair<std::string, std::string>> environment;
};

// Findings on the bundle's Contents/Info.plist (XML or binary), by which Finder starts the
// bundle: whether it can be read, and what Finder and the system take from it (the executable,
// the minimum system, the icon, the identity against the package name `packageName` when there
// is one). The codes and their severities are the Info.plist entries of FindingCodes.h; what
// stops Finder is an error. `finder`, when given, receives what Finder takes from the file.
//
// A real Info.plist is a few KiB: one above maxInfoPlistSize is refused unread. The property
// list is parsed in a child process (fork, no exec) bounded in time, stack and address space,
// which hands back only the values the check needs, so that no input can bring a fault of the
// property-list library into the tool; a parse that does not end well there is a
// bad-info-plist finding.
Diagnostics checkInfoPlist(const std::string& bundleRoot, const std::string& launcherName,
                           const std::string& packageName, FinderView* finder = nullptr);

// What the binaries are checked against: LSMinimumSystemVersion encoded as the Mach-O
// versions are (0 when it is missing or no version), and LSArchitecturePriority's strings.
struct InfoPlistSystem {
    std::uint32_t minimumSystem = 0;
    std::vector<std::string> architecturePriority;
};
// Read behind the same bounds as checkInfoPlist(); all zero and empty when it cannot be read.
InfoPlistSystem readInfoPlistSystem(const std::string& bundleRoot);

// The parse and checks of `data` (the Info.plist at `plistPath`) under those bounds. The parse
// of the same bytes is made once: checkInfoPlist() and readInfoPlistSystem() of one check (and
// every check of an unchanged file) share one child.
Diagnostics parseInGuard(const std::string& data, const std::string& plistPath,
                         const std::string& bundleRoot, const std::string& launcherName,
                         const std::string& packageName, FinderView& view);

// How many children this process has made to parse an Info.plist.
std::size_t infoPlistParses();

const std::size_t maxInfoPlistSize = 256 * 1024;
// The objects a binary Info.plist may hold, each counted once for every reference to it; one
// that holds more is refused before it is parsed.
const std::size_t maxInfoPlistObjects = 100000;
const unsigned parseSeconds = 4;
const unsigned long parseStackBytes = 8ul << 20;
const unsigned long parseMemoryBytes = 1ul << 30;

} // namespace check
