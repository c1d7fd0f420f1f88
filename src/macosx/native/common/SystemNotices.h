#pragma once

#include <string>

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

} // namespace SystemNotices
