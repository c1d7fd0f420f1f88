// The system's notices of a failed start on macOS (the system log, the alert, the launchd
// check, the property-list strings and the system's facts), with the stand-ins elsewhere.
#include "macosx/native/common/SystemNotices.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

#if defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#include <sys/sysctl.h>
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

// Releases the CoreFoundation object it holds when it ends.
class Owned {
public:
    explicit Owned(CFTypeRef object) : ref(object) {}
    ~Owned() {
        if (ref) {
            CFRelease(ref);
        }
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    CFTypeRef get() const { return ref; }

private:
    CFTypeRef ref;
};

// The string `value` as UTF-8; empty when it is none or longer than a value of a record needs.
std::string utf8Of(CFTypeRef value) {
    char buffer[4096];
    if (!value || CFGetTypeID(value) != CFStringGetTypeID() ||
        !CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof buffer,
                            kCFStringEncodingUTF8)) {
        return std::string();
    }
    return buffer;
}

// The value of the sysctl `name` as text; empty when the system has none.
std::string sysctlText(const char* name) {
    char buffer[256];
    std::size_t size = sizeof buffer;
    if (::sysctlbyname(name, buffer, &size, nullptr, 0) != 0 || size == 0) {
        return std::string();
    }
    return std::string(buffer, buffer[size - 1] == '\0' ? size - 1 : size);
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

std::vector<std::string> propertyListStrings(const std::string& data,
                                             const std::vector<std::string>& keys) noexcept {
    try {
        std::vector<std::string> values(keys.size());
#if defined(__APPLE__)
        const Owned bytes(CFDataCreate(kCFAllocatorDefault,
                                       reinterpret_cast<const UInt8*>(data.data()),
                                       static_cast<CFIndex>(data.size())));
        if (!bytes.get()) {
            return values;
        }
        const Owned plist(CFPropertyListCreateWithData(kCFAllocatorDefault,
                                                       static_cast<CFDataRef>(bytes.get()),
                                                       kCFPropertyListImmutable, nullptr, nullptr));
        if (!plist.get() || CFGetTypeID(plist.get()) != CFDictionaryGetTypeID()) {
            return values;
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const Owned key(makeString(keys[i]));
            if (key.get()) {
                values[i] = utf8Of(
                    CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist.get()), key.get()));
            }
        }
#else
        for (std::size_t i = 0; i < keys.size(); ++i) {
            values[i] = compatPropertyListString(data, keys[i]);
        }
#endif
        return values;
    } catch (...) {
        return std::vector<std::string>();
    }
}

SystemFacts systemFacts() noexcept {
    SystemFacts facts;
    try {
#if defined(__APPLE__)
        const std::string version = sysctlText("kern.osproductversion");
        if (!version.empty()) {
            facts.version = "macOS " + version;
        }
        facts.build = sysctlText("kern.osversion");
#if defined(__arm64__) || defined(__aarch64__)
        facts.architecture = "arm64";
#elif defined(__x86_64__)
        facts.architecture = "x86_64";
#endif
        int translated = 0;
        std::size_t size = sizeof translated;
        if (::sysctlbyname("sysctl.proc_translated", &translated, &size, nullptr, 0) == 0) {
            facts.translated = translated != 0 ? 1 : 0;
        } else if (errno == ENOENT) {
            // An Intel Mac, which translates nothing.
            facts.translated = 0;
        }
#else
        compatSystemFacts(facts.version, facts.build, facts.architecture);
#endif
    } catch (...) {
        // Without memory the facts stay as far as they got.
    }
    return facts;
}

} // namespace SystemNotices
