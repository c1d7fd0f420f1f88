#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "share/native/check/Diagnostic.h"

namespace check {

// Findings on the bundle's Contents/Info.plist (XML or binary), by which Finder starts the
// bundle: whether it can be read, and what Finder and the system take from it (the executable,
// the minimum system, the icon, the identity against the package name `packageName` when there
// is one). The codes and their severities are the Info.plist entries of FindingCodes.h.
Diagnostics checkInfoPlist(const std::string& bundleRoot, const std::string& launcherName,
                           const std::string& packageName);

// What the binaries are checked against: LSMinimumSystemVersion encoded as the Mach-O
// versions are (0 when it is missing or no version), and LSArchitecturePriority's strings.
struct InfoPlistSystem {
    std::uint32_t minimumSystem = 0;
    std::vector<std::string> architecturePriority;
};
InfoPlistSystem readInfoPlistSystem(const std::string& bundleRoot);

} // namespace check
