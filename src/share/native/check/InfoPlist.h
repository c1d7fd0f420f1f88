#pragma once

#include <string>

#include "share/native/check/Diagnostic.h"

namespace check {

// Findings on the bundle's Contents/Info.plist (XML or binary), by which Finder starts the
// bundle: none when it is missing or cannot be read ("no-info-plist", "bad-info-plist"), a
// CFBundleExecutable that is not `launcherName` ("bundle-executable"), an LSMinimumSystemVersion
// missing or below the oldest macOS the launcher is built for ("minimum-system-version"), a
// CFBundleIconFile naming no file in Contents/Resources ("missing-icon"), and, as a note, a
// CFBundleIdentifier other than the package name `packageName` when there is one
// ("bundle-identifier").
Diagnostics checkInfoPlist(const std::string& bundleRoot, const std::string& launcherName,
                           const std::string& packageName);

} // namespace check
