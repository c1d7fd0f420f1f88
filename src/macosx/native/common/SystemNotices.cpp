#include "macosx/native/common/SystemNotices.h"

#include <unistd.h>

#if defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#include <syslog.h>
#else
#include <syslog.h>

#include "compat/SystemNotices.h"
#endif

namespace {

// launchd is process 1.
constexpr int launchdProcessId = 1;

int parentProcessId() {
#if defined(__APPLE__)
    return static_cast<int>(::getppid());
#else
    return compatGetParentProcessId();
#endif
}

#if !defined(__APPLE__)
// The value of the system's kCFUserNotificationStopAlertLevel.
constexpr unsigned long stopAlertLevel = 0;
#endif

#if defined(__APPLE__)
// A string of `text`; null only when there is no memory for it.
CFStringRef makeString(const std::string& text) {
    const UInt8* const bytes = reinterpret_cast<const UInt8*>(text.data());
    const CFIndex size = static_cast<CFIndex>(text.size());
    CFStringRef s =
        CFStringCreateWithBytes(kCFAllocatorDefault, bytes, size, kCFStringEncodingUTF8, false);
    if (!s) {
        // Not UTF-8 after all: every byte is a character of Mac OS Roman.
        s = CFStringCreateWithBytes(kCFAllocatorDefault, bytes, size, kCFStringEncodingMacRoman,
                                    false);
    }
    return s;
}
#endif

} // namespace

namespace SystemNotices {

bool isStartedByLaunchd() noexcept {
    return parentProcessId() == launchdProcessId && ::isatty(STDERR_FILENO) == 0;
}

void logError(const std::string& tag, const std::string& line) noexcept {
#if defined(__APPLE__)
    // The tag is kept by openlog until closelog.
    ::openlog(tag.c_str(), LOG_PID, LOG_USER);
    ::syslog(LOG_ERR, "%s", line.c_str());
    ::closelog();
#else
    compatSyslog(LOG_ERR, tag.c_str(), line.c_str());
#endif
}

void showAlert(const std::string& header, const std::string& message,
               double timeoutSeconds) noexcept {
#if defined(__APPLE__)
    const CFStringRef headerText = makeString(header);
    const CFStringRef messageText = makeString(message);
    if (headerText && messageText) {
        CFOptionFlags response = 0;
        // Null buttons: the default one is "OK", and there is no other.
        CFUserNotificationDisplayAlert(timeoutSeconds, kCFUserNotificationStopAlertLevel, nullptr,
                                       nullptr, nullptr, headerText, messageText, nullptr, nullptr,
                                       nullptr, &response);
    }
    if (headerText) {
        CFRelease(headerText);
    }
    if (messageText) {
        CFRelease(messageText);
    }
#else
    compatDisplayAlert(timeoutSeconds, stopAlertLevel, header.c_str(), message.c_str(), nullptr, nullptr,
                       nullptr);
#endif
}

} // namespace SystemNotices
