#include "share/native/check/InfoPlist.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <plist/plist.h>

#include "macosx/native/applauncher/BundleLayout.h"
#include "share/native/check/FindingCodes.h"
#include "share/native/check/FileAccess.h"
#include "share/native/common/FileUtils.h"
#include "share/native/common/tstrings.h"

namespace check {

namespace {

// The oldest system the launcher is built for: the default of CMAKE_OSX_DEPLOYMENT_TARGET,
// which the build gives this file.
const char minimumSystem[] = TVK_MINIMUM_MACOS;

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
typedef std::unique_ptr<void, PlistFree> PlistPtr;

// The string value of `key` in `dict`, or false when the key is missing or holds no string.
bool stringValue(plist_t dict, const char* key, std::string& value) {
    const plist_t node = plist_dict_get_item(dict, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) {
        return false;
    }
    char* text = nullptr;
    plist_get_string_val(node, &text);
    if (text == nullptr) {
        return false;
    }
    value = text;
    std::free(text);
    return true;
}

// A version's dotted numbers ("11.0.1" gives 11, 0, 1); empty when it is not of that form.
std::vector<unsigned long> versionNumbers(const std::string& version) {
    std::vector<unsigned long> numbers;
    std::size_t pos = 0;
    while (pos <= version.size()) {
        const std::size_t dot = version.find('.', pos);
        const std::string part =
            version.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        if (part.empty() || part.size() > 9 ||
            part.find_first_not_of("0123456789") != std::string::npos) {
            return {};
        }
        numbers.push_back(std::strtoul(part.c_str(), nullptr, 10));
        if (dot == std::string::npos) {
            break;
        }
        pos = dot + 1;
    }
    return numbers;
}

// Whether `version` is older than `minimum`; missing trailing numbers count as 0.
bool isOlder(const std::vector<unsigned long>& version, const std::vector<unsigned long>& minimum) {
    for (std::size_t i = 0; i < std::max(version.size(), minimum.size()); ++i) {
        const unsigned long a = i < version.size() ? version[i] : 0;
        const unsigned long b = i < minimum.size() ? minimum[i] : 0;
        if (a != b) {
            return a < b;
        }
    }
    return false;
}

class Findings {
public:
    Findings(const std::string& plistPath, Diagnostics& out, bool stopsAreErrors, FinderView& view)
        : file(plistPath), diagnostics(out), asFinder(stopsAreErrors), finder(view) {}

    // A finding of `code` with its default severity, about the Info.plist.
    void add(Code code, const std::string& message, const std::string& suggestion) {
        const FindingCode& entry = findingCode(code);
        diagnostics.push_back(Diagnostic{entry.severity, entry.name, file, 0, message, suggestion});
    }

    // A finding of what stops Finder from starting the launcher: `reason` says so in short. Its
    // severity is the code's other one, error, when the bundle is checked as Finder starts it.
    void addStop(Code code, const std::string& message, const std::string& suggestion,
                 const std::string& reason) {
        add(code, message, suggestion);
        if (asFinder) {
            diagnostics.back().severity = severityOf(code, true);
        }
        finder.starts = false;
        finder.reason = reason;
    }

    FinderView& view() { return finder; }

private:
    std::string file;
    Diagnostics& diagnostics;
    bool asFinder;
    FinderView& finder;
};

// The property list in `data` as a dictionary, or null after the finding that says why not.
PlistPtr readDictionary(const std::string& data, Findings& findings) {
    plist_t parsed = nullptr;
    if (!data.empty()) {
        plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &parsed);
    }
    PlistPtr root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
        findings.addStop(Code::BadInfoPlist,
                         "Info.plist is neither an XML nor a binary property list holding a "
                         "dictionary, so Finder cannot start the bundle",
                         "check it with plutil -lint on a Mac", "Info.plist is no property list");
        return PlistPtr();
    }
    return root;
}

// The whole file, or the finding that says why it cannot be had.
bool readWhole(const std::string& plistPath, std::string& data, Findings& findings) {
    const RegularFile file(plistPath);
    if (!file.isOpen()) {
        findings.addStop(Code::BadInfoPlist, "Info.plist cannot be opened: " + file.problem(),
                         "make Info.plist readable by everyone (mode 644)",
                         "Info.plist cannot be read");
        return false;
    }
    const int fd = file.descriptor();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            findings.addStop(Code::BadInfoPlist,
                             "Info.plist cannot be read: " + std::string(std::strerror(error)),
                             "check the disk, and copy the file again",
                             "Info.plist cannot be read");
            return false;
        }
        if (n == 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
        if (data.size() > maxInfoPlistSize) {
            break; // the size finding follows
        }
    }
    return true;
}

void checkExecutable(plist_t root, const std::string& launcherName, Findings& findings) {
    std::string executable;
    if (!stringValue(root, "CFBundleExecutable", executable)) {
        findings.add(Code::BundleExecutable,
                     "Info.plist has no CFBundleExecutable, so Finder cannot start the bundle",
                     "set CFBundleExecutable to " + launcherName);
    } else if (executable != launcherName) {
        const std::string names =
            "CFBundleExecutable is \"" + shownValue(executable) + "\", the launcher is \"" +
            launcherName + "\"";
        if (tstrings::toLower(executable) == tstrings::toLower(launcherName)) {
            // The default volume format ignores case, so Finder finds the launcher there.
            findings.add(Code::BundleExecutable,
                         "CFBundleExecutable is \"" + shownValue(executable) +
                             "\", but the launcher is \"" + launcherName +
                             "\": Finder starts it on a volume that ignores case (the default), "
                             "not on one that does not",
                         "set CFBundleExecutable to " + launcherName);
        } else {
            findings.addStop(Code::BundleExecutable,
                             "CFBundleExecutable is \"" + shownValue(executable) +
                                 "\", but the launcher is \"" + launcherName + "\"",
                             "set CFBundleExecutable to " + launcherName, names);
        }
    }
}

// LSEnvironment's string values, which a start from Finder adds to launchd's environment.
void readEnvironment(plist_t root, FinderView& finder) {
    const plist_t dict = plist_dict_get_item(root, "LSEnvironment");
    if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT) {
        return;
    }
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, it, &key, &value);
        if (key == nullptr) {
            break;
        }
        std::string text;
        if (value != nullptr && plist_get_node_type(value) == PLIST_STRING) {
            char* chars = nullptr;
            plist_get_string_val(value, &chars);
            if (chars != nullptr) {
                finder.environment.emplace_back(key, chars);
                std::free(chars);
            }
        }
        std::free(key);
    }
    std::free(it);
    std::sort(finder.environment.begin(), finder.environment.end());
}

void checkMinimumSystem(plist_t root, Findings& findings) {
    std::string minimum;
    if (!stringValue(root, "LSMinimumSystemVersion", minimum)) {
        findings.add(Code::MinimumSystemVersion,
                     "Info.plist has no LSMinimumSystemVersion; the launcher needs macOS " +
                         std::string(minimumSystem) + " or later",
                     std::string("set LSMinimumSystemVersion to ") + minimumSystem);
        return;
    }
    const std::vector<unsigned long> numbers = versionNumbers(minimum);
    if (numbers.empty()) {
        findings.add(Code::MinimumSystemVersion,
                     "LSMinimumSystemVersion is \"" + minimum +
                         "\", which is no version; the launcher needs macOS " + minimumSystem +
                         " or later",
                     std::string("set LSMinimumSystemVersion to ") + minimumSystem);
    } else if (isOlder(numbers, versionNumbers(minimumSystem))) {
        findings.add(Code::MinimumSystemVersion,
                     "LSMinimumSystemVersion is \"" + shownValue(minimum) +
                         "\", but the launcher needs macOS " + minimumSystem + " or later",
                     std::string("set LSMinimumSystemVersion to ") + minimumSystem);
    }
}

void checkIcon(plist_t root, const std::string& bundleRoot, Findings& findings) {
    std::string icon;
    if (!stringValue(root, "CFBundleIconFile", icon) || icon.empty()) {
        return;
    }
    const std::string resources = FileUtils::mkpath() << bundleRoot << BundleLayout::resourcesDir;
    // The extension may be left out of the name.
    bool found = false;
    for (const std::string& name : {icon, icon + ".icns"}) {
        const std::string path = FileUtils::mkpath() << resources << name;
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) {
            found = found || S_ISREG(st.st_mode);
        } else if (const int error = errno; !FileUtils::isAbsence(error)) {
            findings.add(Code::MissingIcon,
                         "the icon " + shownValue(path) +
                             " cannot be examined: " + std::strerror(error),
                         "make Contents/Resources readable by everyone");
            return;
        }
    }
    if (!found) {
        findings.add(Code::MissingIcon,
                     "CFBundleIconFile names \"" + shownValue(icon) + "\", which is not in Contents/Resources",
                     "copy the icon to Contents/Resources/" + shownValue(icon));
    }
}

void checkIdentifier(plist_t root, const std::string& packageName, Findings& findings) {
    std::string identifier;
    if (!packageName.empty() && stringValue(root, "CFBundleIdentifier", identifier) &&
        identifier != packageName) {
        findings.add(Code::BundleIdentifier,
                     "CFBundleIdentifier is \"" + shownValue(identifier) + "\", but the package name is \"" +
                         packageName + "\"",
                     "use the same name for both, so that they stay in step");
    }
}

// The findings and what Finder takes from the property list in `data`, made in this process.
Diagnostics parseAndCheck(const std::string& data, const std::string& plistPath,
                          const std::string& bundleRoot, const std::string& launcherName,
                          const std::string& packageName, bool asFinder, FinderView& view) {
    Diagnostics result;
    Findings findings(plistPath, result, asFinder, view);
    const PlistPtr root = readDictionary(data, findings);
    if (root) {
        readEnvironment(root.get(), view);
        checkExecutable(root.get(), launcherName, findings);
        checkMinimumSystem(root.get(), findings);
        checkIcon(root.get(), bundleRoot, findings);
        checkIdentifier(root.get(), packageName, findings);
    }
    return result;
}

// Findings as bytes through a pipe: per finding its code's index and three length-prefixed
// strings (message, suggestion, file).
void putString(std::string& out, const std::string& s) {
    out += std::to_string(s.size()) + ":" + s;
}

bool getString(const std::string& in, std::size_t& pos, std::string& s) {
    const std::size_t colon = in.find(':', pos);
    if (colon == std::string::npos || colon == pos || colon - pos > 9 ||
        in.find_first_not_of("0123456789", pos) < colon) {
        return false;
    }
    const std::size_t size = std::stoul(in.substr(pos, colon - pos));
    if (size > in.size() - colon - 1) {
        return false;
    }
    s = in.substr(colon + 1, size);
    pos = colon + 1 + size;
    return true;
}

std::string encode(const Diagnostics& diagnostics, const FinderView& view) {
    std::string out;
    for (const Diagnostic& d : diagnostics) {
        putString(out, "D");
        putString(out, d.code);
        putString(out, std::to_string(static_cast<int>(d.severity)));
        putString(out, d.message);
        putString(out, d.suggestion);
        putString(out, d.file);
    }
    putString(out, "S");
    putString(out, view.starts ? "1" : "0");
    putString(out, view.reason);
    for (const auto& nv : view.environment) {
        putString(out, "E");
        putString(out, nv.first);
        putString(out, nv.second);
    }
    return out;
}

bool decode(const std::string& in, Diagnostics& diagnostics, FinderView& view) {
    std::size_t pos = 0;
    std::string tag;
    while (pos < in.size()) {
        if (!getString(in, pos, tag)) {
            return false;
        }
        if (tag == "D") {
            Diagnostic d{Severity::Warning, std::string(), std::string(), 0, std::string(),
                         std::string()};
            std::string severity;
            if (!getString(in, pos, d.code) || !getString(in, pos, severity) ||
                !getString(in, pos, d.message) || !getString(in, pos, d.suggestion) ||
                !getString(in, pos, d.file) || severity.size() != 1 || severity[0] < '0' ||
                severity[0] > '2') {
                return false;
            }
            d.severity = static_cast<Severity>(severity[0] - '0');
            diagnostics.push_back(d);
        } else if (tag == "S") {
            std::string starts;
            if (!getString(in, pos, starts) || !getString(in, pos, view.reason)) {
                return false;
            }
            view.starts = starts == "1";
        } else if (tag == "E") {
            std::string name;
            std::string value;
            if (!getString(in, pos, name) || !getString(in, pos, value)) {
                return false;
            }
            view.environment.emplace_back(name, value);
        } else {
            return false;
        }
    }
    return true;
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}


// Runs `work` in a child process (fork, no exec) under the parse's bounds and gives its text
// in `payload`; false, with why not in `why`, when the child did not end well.
bool runBounded(const std::function<std::string()>& work, std::string& payload, std::string& why) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        why = std::string("pipe() failed: ") + std::strerror(errno);
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        why = std::string("fork() failed: ") + std::strerror(error);
        return false;
    }
    if (child == 0) {
        // The parse's own process: whatever the property-list library does with the input
        // (an assertion, a stack overflow, unbounded memory or time) ends this process only.
        ::close(fds[0]);
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = parseStackBytes;
        ::setrlimit(RLIMIT_STACK, &limit);
        if (!sanitized()) {
            // The sanitizers reserve a vast address space of their own.
            limit.rlim_cur = limit.rlim_max = parseMemoryBytes;
            ::setrlimit(RLIMIT_AS, &limit);
        }
        limit.rlim_cur = limit.rlim_max = parseSeconds;
        ::setrlimit(RLIMIT_CPU, &limit);
        ::alarm(parseSeconds);
        int status = 0;
        try {
            const std::string text = work();
            FileUtils::writeAll(fds[1], text.data(), text.size());
        } catch (...) {
            status = 1;
        }
        ::close(fds[1]);
        ::_exit(status);
    }
    ::close(fds[1]);
    payload.clear();
    char buffer[4096];
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(parseSeconds + 1);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        struct pollfd p = {fds[0], POLLIN, 0};
        const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            ::kill(child, SIGKILL);
            break;
        }
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        payload.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return true;
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        why = sig == SIGALRM || sig == SIGXCPU || sig == SIGKILL
                  ? "it took longer than " + std::to_string(parseSeconds) + " s"
                  : std::string("the parse ended by signal ") + std::to_string(sig) +
                        " (nesting too deep, or a malformed value)";
    } else {
        why = "the parse ran out of memory, or failed";
    }
    return false;
}

// The Info.plist's bytes, when it is a regular file that can be read and is not too large;
// else "" and false, the finding that says why added to `findings` (when given).
bool infoPlistData(const std::string& plistPath, std::string& data, Findings& findings,
                   const std::string& launcherName) {
    struct stat st;
    if (::stat(plistPath.c_str(), &st) != 0) {
        const int error = errno;
        if (!FileUtils::isAbsence(error)) {
            findings.addStop(Code::BadInfoPlist,
                             "Info.plist cannot be examined: " + std::string(std::strerror(error)),
                             "check the permissions of Contents and Info.plist",
                             "Info.plist cannot be read");
            return false;
        }
        findings.add(Code::NoInfoPlist,
                     "the bundle has no Contents/Info.plist, so Finder and open cannot start it",
                     "add a Contents/Info.plist whose CFBundleExecutable is " + launcherName);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        // Something else in its place: to the system that is no property list at all, as if
        // there were none, but the message says what is there.
        const char* const kind = S_ISDIR(st.st_mode)    ? "a directory"
                                 : S_ISFIFO(st.st_mode) ? "a named pipe"
                                 : S_ISSOCK(st.st_mode) ? "a socket"
                                                        : "a device";
        findings.add(Code::NoInfoPlist,
                     std::string("Contents/Info.plist is ") + kind +
                         ", not a file, so Finder and open cannot start the bundle",
                     "put a property-list file there whose CFBundleExecutable is " +
                         launcherName);
        return false;
    }
    if (!readWhole(plistPath, data, findings)) {
        return false;
    }
    if (data.size() > maxInfoPlistSize) {
        findings.add(Code::BadInfoPlist,
                     "Info.plist is larger than " + std::to_string(maxInfoPlistSize / 1024) +
                         " KiB (" + std::to_string(st.st_size) +
                         " bytes), which no bundle needs; it is not read",
                     "keep only the keys the bundle needs");
        return false;
    }
    return true;
}

const char unparsed[] = "Info.plist could not be parsed within the check's bounds";

} // namespace

Diagnostics parseInGuard(const std::string& data, const std::string& plistPath,
                         const std::string& bundleRoot, const std::string& launcherName,
                         const std::string& packageName, bool asFinder, FinderView& view) {
    std::string encoded;
    std::string why;
    Diagnostics parsed;
    FinderView parsedView;
    if (runBounded(
            [&] {
                FinderView childView;
                const Diagnostics found = parseAndCheck(data, plistPath, bundleRoot, launcherName,
                                                        packageName, asFinder, childView);
                return encode(found, childView);
            },
            encoded, why)) {
        if (decode(encoded, parsed, parsedView)) {
            view = parsedView;
            return parsed;
        }
        why = "its findings came back damaged";
    }
    Diagnostics result;
    Findings findings(plistPath, result, asFinder, view);
    findings.addStop(Code::BadInfoPlist, std::string(unparsed) + ": " + why,
                     "check it with plutil -lint on a Mac; a real Info.plist is a few KiB",
                     "Info.plist cannot be parsed");
    return result;
}

Diagnostics checkInfoPlist(const std::string& bundleRoot, const std::string& launcherName,
                           const std::string& packageName, bool asFinder, FinderView* finder) {
    Diagnostics result;
    FinderView ownView;
    FinderView& view = finder ? *finder : ownView;
    view = FinderView();
    const std::string plistPath = FileUtils::mkpath() << bundleRoot << BundleLayout::infoPlist;
    Findings findings(plistPath, result, asFinder, view);
    std::string data;
    if (!infoPlistData(plistPath, data, findings, launcherName)) {
        return result;
    }
    return parseInGuard(data, plistPath, bundleRoot, launcherName, packageName, asFinder, view);
}

InfoPlistSystem readInfoPlistSystem(const std::string& bundleRoot) {
    InfoPlistSystem result;
    const std::string plistPath = FileUtils::mkpath() << bundleRoot << BundleLayout::infoPlist;
    Diagnostics reportedElsewhere; // checkInfoPlist() reports a file that cannot be read
    FinderView unused;
    Findings findings(plistPath, reportedElsewhere, false, unused);
    std::string data;
    if (!infoPlistData(plistPath, data, findings, std::string())) {
        return result;
    }
    // Parsed behind the same bounds; the child sends the minimum system and the strings.
    std::string encoded;
    std::string why;
    const bool ended = runBounded(
        [&] {
            Diagnostics ignored;
            FinderView ignoredView;
            Findings none(plistPath, ignored, false, ignoredView);
            const PlistPtr root = readDictionary(data, none);
            std::string out;
            if (!root) {
                return out;
            }
            std::uint32_t encodedMinimum = 0;
            std::string minimum;
            if (stringValue(root.get(), "LSMinimumSystemVersion", minimum)) {
                const std::vector<unsigned long> numbers = versionNumbers(minimum);
                if (!numbers.empty() && numbers[0] <= 0xFFFF) {
                    const unsigned long minor =
                        numbers.size() > 1 ? std::min(numbers[1], 255UL) : 0;
                    const unsigned long patch =
                        numbers.size() > 2 ? std::min(numbers[2], 255UL) : 0;
                    encodedMinimum =
                        static_cast<std::uint32_t>((numbers[0] << 16) | (minor << 8) | patch);
                }
            }
            putString(out, std::to_string(encodedMinimum));
            const plist_t priority = plist_dict_get_item(root.get(), "LSArchitecturePriority");
            if (priority != nullptr && plist_get_node_type(priority) == PLIST_ARRAY) {
                for (std::uint32_t i = 0; i < plist_array_get_size(priority); ++i) {
                    char* text = nullptr;
                    const plist_t item = plist_array_get_item(priority, i);
                    if (plist_get_node_type(item) == PLIST_STRING) {
                        plist_get_string_val(item, &text);
                    }
                    if (text != nullptr) {
                        putString(out, text);
                        std::free(text);
                    }
                }
            }
            return out;
        },
        encoded, why);
    std::size_t pos = 0;
    std::string minimumText;
    if (!ended || encoded.empty() || !getString(encoded, pos, minimumText) ||
        minimumText.find_first_not_of("0123456789") != std::string::npos ||
        minimumText.size() > 10) {
        return result;
    }
    InfoPlistSystem read;
    read.minimumSystem = static_cast<std::uint32_t>(std::stoul(minimumText));
    for (std::string text; pos < encoded.size();) {
        if (!getString(encoded, pos, text)) {
            return result;
        }
        read.architecturePriority.push_back(text);
    }
    return read;
}

} // namespace check
