// The Info.plist findings: the file read in the check, parsed in one bounded child per content.
#include "share/native/check/InfoPlist.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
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

// Frees the whole tree. Nodes got from the dictionary or array calls belong to it, so they are not
// freed by themselves and must not outlive the root.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
typedef std::unique_ptr<void, PlistFree> PlistPtr;

// A version's dotted numbers ("11.0.1" gives 11, 0, 1); empty when it is not of that form.
std::vector<unsigned long> versionNumbers(const std::string& version) {
    std::vector<unsigned long> numbers;
    std::size_t pos = 0;
    // `<=` lets the loop run once more after a trailing dot: for "11." pos becomes 3, which is the
    // size, the part is empty and the whole text is refused. An empty text is refused the same way
    // in the first round.
    while (pos <= version.size()) {
        const std::size_t dot = version.find('.', pos);
        const std::string part =
            version.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        // At most nine digits fit even an unsigned long of 32 bits, so strtoul() cannot overflow;
        // the digit test refuses signs and blanks, which it would accept.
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
    // Runs to the end of the longer list: 11 against 11.0.1 compares 11 = 11, 0 = 0, 0 < 1 and is
    // older, while 11 against 11.0 is equal. The first difference decides, so 10.15 is older than
    // 11.0.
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
    Findings(const std::string& plistPath, Diagnostics& out, FinderView& view)
        : file(plistPath), diagnostics(out), finder(view) {}

    // A finding of `code` with its default severity, or with `other` the other one the code
    // documents, about the Info.plist.
    void add(Code code, const std::string& message, const std::string& suggestion,
             bool other = false) {
        diagnostics.push_back(Diagnostic{severityOf(code, other), findingCode(code).name, file, 0,
                                         message, suggestion});
    }

    // A finding of what stops Finder from starting the launcher, an error in every mode:
    // `reason` says so in short.
    void addStop(Code code, const std::string& message, const std::string& suggestion,
                 const std::string& reason) {
        add(code, message, suggestion);
        finder.starts = false;
        finder.reason = reason;
    }

    FinderView& view() { return finder; }

private:
    std::string file;
    Diagnostics& diagnostics;
    FinderView& finder;
};

// What the check reads from an Info.plist, as the bounded parse hands it over: the string
// values of the keys it looks at, LSEnvironment's string values and LSArchitecturePriority's
// strings. Nothing of the property-list library reaches the check's own process.
struct PlistValues {
    bool dictionary = false; // false: no property list holding a dictionary
    std::vector<std::pair<std::string, std::string>> strings;
    std::vector<std::pair<std::string, std::string>> environment; // by name
    std::vector<std::string> architecturePriority;

    // The string value of `key`, or false when the key is missing or holds no string.
    bool stringValue(const char* key, std::string& value) const {
        for (const auto& kv : strings) {
            if (kv.first == key) {
                value = kv.second;
                return true;
            }
        }
        return false;
    }
};

// The top-level keys whose string values the checks read.
const char* const readKeys[] = {"CFBundleExecutable", "LSMinimumSystemVersion", "CFBundleIconFile",
                                "CFBundleIdentifier"};

void addNoPropertyList(Findings& findings) {
    findings.addStop(Code::BadInfoPlist,
                     "Info.plist is neither an XML nor a binary property list holding a "
                     "dictionary, so Finder cannot start the bundle",
                     "check it with plutil -lint on a Mac", "Info.plist is no property list");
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

void checkExecutable(const PlistValues& plist, const std::string& bundleRoot,
                     const std::string& launcherName, Findings& findings) {
    std::string executable;
    const bool named = plist.stringValue("CFBundleExecutable", executable);
    findings.view().executable = named ? executable : std::string();
    if (!named) {
        findings.add(Code::BundleExecutable,
                     "Info.plist has no CFBundleExecutable, so Finder cannot start the bundle",
                     "set CFBundleExecutable to " + launcherName, true);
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
                         "set CFBundleExecutable to " + launcherName, true);
        } else {
            // Finder starts the file named, or fails when there is none.
            const bool present =
                executable.find('/') == std::string::npos &&
                examinePath(FileUtils::mkpath() << bundleRoot << BundleLayout::binDir << executable)
                    .exists;
            findings.addStop(Code::BundleExecutable,
                             "CFBundleExecutable is \"" + shownValue(executable) +
                                 "\", but the launcher is \"" + launcherName + "\"" +
                                 (present ? ": Finder starts that program instead"
                                          : ", and Contents/MacOS holds no file of that name: "
                                            "Finder cannot open the bundle"),
                             "set CFBundleExecutable to " + launcherName, names);
        }
    }
}

void checkMinimumSystem(const PlistValues& plist, Findings& findings) {
    std::string minimum;
    if (!plist.stringValue("LSMinimumSystemVersion", minimum)) {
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

void checkIcon(const PlistValues& plist, const std::string& bundleRoot, Findings& findings) {
    std::string icon;
    if (!plist.stringValue("CFBundleIconFile", icon) || icon.empty()) {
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

void checkIdentifier(const PlistValues& plist, const std::string& packageName, Findings& findings) {
    std::string identifier;
    if (!packageName.empty() && plist.stringValue("CFBundleIdentifier", identifier) &&
        identifier != packageName) {
        findings.add(Code::BundleIdentifier,
                     "CFBundleIdentifier is \"" + shownValue(identifier) + "\", but the package name is \"" +
                         packageName + "\"",
                     "use the same name for both, so that they stay in step");
    }
}

// The findings and what Finder takes from the values of a property list.
Diagnostics checkValues(const PlistValues& plist, const std::string& plistPath,
                        const std::string& bundleRoot, const std::string& launcherName,
                        const std::string& packageName, FinderView& view) {
    Diagnostics result;
    Findings findings(plistPath, result, view);
    if (!plist.dictionary) {
        addNoPropertyList(findings);
        return result;
    }
    view.environment = plist.environment;
    checkExecutable(plist, bundleRoot, launcherName, findings);
    checkMinimumSystem(plist, findings);
    checkIcon(plist, bundleRoot, findings);
    checkIdentifier(plist, packageName, findings);
    return result;
}

// The values as bytes through a pipe: length-prefixed strings, each group led by its tag.
void putString(std::string& out, const std::string& s) {
    out += std::to_string(s.size()) + ":" + s;
}

// Reads one string at `pos` and moves `pos` past it; on false both stay as they were. In
// 1:D7:no-home the first call finds the colon at 1, takes the one byte D and leaves pos at 3; the
// next finds the colon at 4, takes seven bytes and ends at 12.
bool getString(const std::string& in, std::size_t& pos, std::string& s) {
    const std::size_t colon = in.find(':', pos);
    // One to nine characters must stand before the colon, and the first that is no digit must be
    // the colon itself, so stoul() can neither throw nor overflow.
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

std::string encode(const PlistValues& plist) {
    std::string out;
    if (!plist.dictionary) {
        return out;
    }
    putString(out, "D");
    for (const auto& kv : plist.strings) {
        putString(out, "K");
        putString(out, kv.first);
        putString(out, kv.second);
    }
    for (const auto& nv : plist.environment) {
        putString(out, "E");
        putString(out, nv.first);
        putString(out, nv.second);
    }
    for (const std::string& a : plist.architecturePriority) {
        putString(out, "A");
        putString(out, a);
    }
    return out;
}

bool decode(const std::string& in, PlistValues& plist) {
    std::size_t pos = 0;
    std::string tag;
    while (pos < in.size()) {
        if (!getString(in, pos, tag)) {
            return false;
        }
        std::string first;
        std::string second;
        if (tag == "D") {
            plist.dictionary = true;
        } else if (tag == "K" && getString(in, pos, first) && getString(in, pos, second)) {
            plist.strings.emplace_back(first, second);
        } else if (tag == "E" && getString(in, pos, first) && getString(in, pos, second)) {
            plist.environment.emplace_back(first, second);
        } else if (tag == "A" && getString(in, pos, first)) {
            plist.architecturePriority.push_back(first);
        } else {
            return false;
        }
    }
    return true;
}

// A string node's text; false for any other node.
bool stringOf(plist_t node, std::string& value) {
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

// The values of the property list in `data`, read with the property-list library: what the
// bounded child does.
PlistValues readValues(const std::string& data) {
    PlistValues plist;
    plist_t parsed = nullptr;
    if (!data.empty()) {
        plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &parsed);
    }
    const PlistPtr root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
        return plist;
    }
    plist.dictionary = true;
    for (const char* key : readKeys) {
        std::string value;
        if (stringOf(plist_dict_get_item(root.get(), key), value)) {
            plist.strings.emplace_back(key, value);
        }
    }
    const plist_t environment = plist_dict_get_item(root.get(), "LSEnvironment");
    if (environment != nullptr && plist_get_node_type(environment) == PLIST_DICT) {
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(environment, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(environment, it, &key, &value);
            if (key == nullptr) {
                break;
            }
            std::string text;
            if (stringOf(value, text)) {
                plist.environment.emplace_back(key, text);
            }
            std::free(key);
        }
        std::free(it);
        std::sort(plist.environment.begin(), plist.environment.end());
    }
    const plist_t priority = plist_dict_get_item(root.get(), "LSArchitecturePriority");
    if (priority != nullptr && plist_get_node_type(priority) == PLIST_ARRAY) {
        for (std::uint32_t i = 0; i < plist_array_get_size(priority); ++i) {
            std::string text;
            if (stringOf(plist_array_get_item(priority, i), text)) {
                plist.architecturePriority.push_back(text);
            }
        }
    }
    return plist;
}

// Big-endian unsigned integer of `size` bytes (1 to 8) at `pos`, which the caller has checked.
std::uint64_t bigEndian(const std::string& data, std::size_t pos, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value = (value << 8) | static_cast<unsigned char>(data[pos + i]);
    }
    return value;
}

enum class Scan { Fits, TooMany, Broken };

// A binary property list refers to its objects by number, and one object may be referred to
// any number of times: 40 levels of arrays that each hold the next one twice make 2^40 objects
// to a reader that follows every reference, as the property-list library does. This follows
// the references first, without building anything, and counts each object once per reference
// that reaches it, up to maxInfoPlistObjects.
Scan scanBinaryPlist(const std::string& data) {
    const std::size_t headerSize = 8;
    const std::size_t trailerSize = 32;
    if (data.size() < headerSize + trailerSize) {
        return Scan::Broken;
    }
    const std::size_t trailer = data.size() - trailerSize;
    const std::size_t offsetSize = static_cast<unsigned char>(data[trailer + 6]);
    const std::size_t refSize = static_cast<unsigned char>(data[trailer + 7]);
    const std::uint64_t objects = bigEndian(data, trailer + 8, 8);
    const std::uint64_t top = bigEndian(data, trailer + 16, 8);
    const std::uint64_t table = bigEndian(data, trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || top >= objects ||
        table < headerSize || table > trailer || objects > (trailer - table) / offsetSize) {
        return Scan::Broken;
    }
    std::vector<std::uint64_t> pending{top};
    std::size_t reached = 1;
    while (!pending.empty()) {
        const std::uint64_t object = pending.back();
        pending.pop_back();
        const std::uint64_t at = bigEndian(data, table + object * offsetSize, offsetSize);
        if (at < headerSize || at >= table) {
            return Scan::Broken;
        }
        const unsigned marker = static_cast<unsigned char>(data[at]);
        const unsigned type = marker >> 4;
        if (type != 0xA && type != 0xC && type != 0xD) {
            continue; // no references in it
        }
        std::uint64_t count = marker & 0xF;
        std::size_t pos = at + 1;
        if (count == 0xF) {
            // The count follows as an integer object.
            if (pos >= table || static_cast<unsigned char>(data[pos]) >> 4 != 0x1) {
                return Scan::Broken;
            }
            const std::size_t size = std::size_t(1)
                                     << (static_cast<unsigned char>(data[pos]) & 0xF);
            if (size > 8 || size > table - pos - 1) {
                return Scan::Broken;
            }
            count = bigEndian(data, pos + 1, size);
            pos += 1 + size;
        }
        // A dictionary holds its keys' references, then its values'.
        const std::uint64_t refs = type == 0xD ? count * 2 : count;
        if (count > (table - pos) / refSize || refs > (table - pos) / refSize) {
            return Scan::Broken;
        }
        if (refs > maxInfoPlistObjects - reached) {
            return Scan::TooMany;
        }
        reached += refs;
        for (std::uint64_t i = 0; i < refs; ++i) {
            const std::uint64_t ref = bigEndian(data, pos + i * refSize, refSize);
            if (ref >= objects) {
                return Scan::Broken;
            }
            pending.push_back(ref);
        }
    }
    return Scan::Fits;
}

// Settled by the preprocessor, since the address sanitizer is chosen when compiling: GCC defines
// the macro, Clang answers through __has_feature. runBounded() asks it before limiting the address
// space.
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
// in `payload`; false, with why not in `why`, when the child did not end well. `started`
// tells whether there was a child at all.
bool runBounded(const std::function<std::string()>& work, std::string& payload, std::string& why,
                bool& started) {
    started = false;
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
    started = true;
    if (child == 0) {
        // The parse's own process: whatever the property-list library does with the input
        // (an assertion, a stack overflow, unbounded memory or time) ends this process only.
        ::close(fds[0]);
        // A handler inherited from the process (a fuzzer's or a sanitizer's crash report)
        // would turn the child's expected end by a signal into a report of its own.
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig != SIGKILL && sig != SIGSTOP) {
                ::signal(sig, SIG_DFL);
            }
        }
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
                     "keep only the keys the bundle needs", true);
        return false;
    }
    return true;
}

const char unparsed[] = "Info.plist could not be parsed within the check's bounds";

// One bounded parse of an Info.plist's bytes: its values, or why the parse did not end well.
struct Parse {
    bool started = false; // whether a child was made: false after a failure of pipe or fork
    bool ended = false;
    std::string why; // when not ended
    PlistValues values;
};

std::atomic<std::size_t> childrenStarted{0};

// The parse of `data` in a bounded child. Binary lists are scanned first, so that one whose
// shared references would make it vast is refused before the library builds it.
Parse parseBounded(const std::string& data) {
    Parse parse;
    std::string encoded;
    const bool ended = runBounded(
        [&] {
            const bool binary = data.compare(0, 6, "bplist") == 0;
            const Scan scan = binary ? scanBinaryPlist(data) : Scan::Fits;
            if (scan == Scan::TooMany) {
                return std::string("R"); // the parent names the bound
            }
            return scan == Scan::Broken ? std::string() : encode(readValues(data));
        },
        encoded, parse.why, parse.started);
    childrenStarted += parse.started ? 1 : 0;
    if (!ended) {
        return parse;
    }
    if (encoded == "R") {
        parse.why = "it holds more than " + std::to_string(maxInfoPlistObjects) +
                    " objects, counting a shared one once for each reference to it";
    } else if (!decode(encoded, parse.values)) {
        parse.why = "its values came back damaged";
    } else {
        parse.ended = true;
    }
    return parse;
}

// The parse of `data`, made once for each content: a check asks for the values several times
// (its start from here, its start from Finder and the binaries' checks), and one bounded child
// serves them all. Only the last content is kept; a child that could not even be started is
// not kept, so that the next asking tries again.
Parse parsed(const std::string& data) {
    static std::mutex lock;
    static std::string lastData;
    static Parse last;
    static bool kept = false;
    {
        const std::lock_guard<std::mutex> held(lock);
        if (kept && lastData == data) {
            return last;
        }
    }
    Parse parse = parseBounded(data);
    if (parse.started) {
        // Copied first and then swapped in, so that memory running out leaves the kept parse
        // whole: either the old one or this one.
        std::string keptData = data;
        Parse keptParse = parse;
        const std::lock_guard<std::mutex> held(lock);
        lastData.swap(keptData);
        std::swap(last, keptParse);
        kept = true;
    }
    return parse;
}

} // namespace

std::size_t infoPlistParses() {
    return childrenStarted;
}

Diagnostics parseInGuard(const std::string& data, const std::string& plistPath,
                         const std::string& bundleRoot, const std::string& launcherName,
                         const std::string& packageName, FinderView& view) {
    const Parse parse = parsed(data);
    if (parse.ended) {
        return checkValues(parse.values, plistPath, bundleRoot, launcherName, packageName, view);
    }
    Diagnostics result;
    Findings findings(plistPath, result, view);
    findings.addStop(Code::BadInfoPlist, std::string(unparsed) + ": " + parse.why,
                     "check it with plutil -lint on a Mac; a real Info.plist is a few KiB",
                     "Info.plist cannot be parsed");
    return result;
}

Diagnostics checkInfoPlist(const std::string& bundleRoot, const std::string& launcherName,
                           const std::string& packageName, FinderView* finder) {
    Diagnostics result;
    FinderView ownView;
    FinderView& view = finder ? *finder : ownView;
    view = FinderView();
    const std::string plistPath = FileUtils::mkpath() << bundleRoot << BundleLayout::infoPlist;
    Findings findings(plistPath, result, view);
    std::string data;
    if (!infoPlistData(plistPath, data, findings, launcherName)) {
        return result;
    }
    return parseInGuard(data, plistPath, bundleRoot, launcherName, packageName, view);
}

InfoPlistSystem readInfoPlistSystem(const std::string& bundleRoot) {
    InfoPlistSystem result;
    const std::string plistPath = FileUtils::mkpath() << bundleRoot << BundleLayout::infoPlist;
    Diagnostics reportedElsewhere; // checkInfoPlist() reports a file that cannot be read
    FinderView unused;
    Findings findings(plistPath, reportedElsewhere, unused);
    std::string data;
    if (!infoPlistData(plistPath, data, findings, std::string())) {
        return result;
    }
    const Parse parse = parsed(data);
    if (!parse.ended || !parse.values.dictionary) {
        return result;
    }
    std::string minimum;
    if (parse.values.stringValue("LSMinimumSystemVersion", minimum)) {
        const std::vector<unsigned long> numbers = versionNumbers(minimum);
        if (!numbers.empty() && numbers[0] <= 0xFFFF) {
            const unsigned long minor = numbers.size() > 1 ? std::min(numbers[1], 255UL) : 0;
            const unsigned long patch = numbers.size() > 2 ? std::min(numbers[2], 255UL) : 0;
            result.minimumSystem =
                static_cast<std::uint32_t>((numbers[0] << 16) | (minor << 8) | patch);
        }
    }
    result.architecturePriority = parse.values.architecturePriority;
    return result;
}

} // namespace check
