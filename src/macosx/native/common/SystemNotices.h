// The platform's part of the launcher's failure notices: the system log, the alert and what a
// notice tells of the process and the system.
#pragma once

#include <string>
#include <vector>

// What the system shows of a failed start when nobody sees the standard error stream: the
// platform's part of the launcher's failure notices. Off macOS the stand-ins in src/compat/
// take the system calls' place.
namespace SystemNotices {

// Whether the process looks started by launchd, as Finder and `open` start an app: its parent
// is process 1 and its standard error stream is not a terminal.
bool isStartedByLaunchd() noexcept;

// `line` in the system log at error level (lower levels are not kept by default), tagged
// `tag`. Never throws.
void logError(const std::string& tag, const std::string& line) noexcept;

// A modal alert of the stop level with `header`, `message` and one button, the system's "OK";
// returns when it is pressed, after `timeoutSeconds`, or at once when no alert can be shown.
// Both texts are UTF-8; should the system refuse one all the same, each of its bytes is taken
// as a character of Mac OS Roman, so that the alert still shows. Never throws.
void showAlert(const std::string& header, const std::string& message,
               double timeoutSeconds) noexcept;

// The string values of `keys` in the top-level dictionary of the property list `data` (the
// bytes of an Info.plist), in the order of `keys`; a value that is missing, not a string or
// cannot be read is empty. On macOS CoreFoundation parses every form of property list; the
// stand-in reads the XML form. Never throws: without memory every value is empty.
std::vector<std::string> propertyListStrings(const std::string& data,
                                             const std::vector<std::string>& keys) noexcept;

// What the log record of a failed start says of the system; what cannot be read is empty.
struct SystemFacts {
    std::string version;      // "macOS 14.4" (sysctl kern.osproductversion)
    std::string build;        // "23E214" (kern.osversion)
    std::string architecture; // what the process runs as: "arm64" or "x86_64", from the build
    // Whether the process runs translated (sysctl.proc_translated, which Intel Macs lack: not
    // translated): 1 yes, 0 no, -1 unknown.
    int translated = -1;
};

// The facts of this system. Off macOS the stand-in reads uname(): the system's name and
// release, its version as the build and the machine; translation is unknown. Never throws.
SystemFacts systemFacts() noexcept;

} // namespace SystemNotices
