#include "share/native/check/InfoPlist.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include <plist/plist.h>

#include "macosx/native/applauncher/BundleLayout.h"
#include "share/native/check/FindingCodes.h"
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

// The property list of `plistPath` as a dictionary, or null after the finding that says why not.
PlistPtr readDictionary(const std::string& plistPath, Findings& findings) {
    std::ifstream in(plistPath, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    plist_t parsed = nullptr;
    if (in.bad() || data.size() > std::numeric_limits<std::uint32_t>::max()) {
        findings.addStop(Code::BadInfoPlist, "Info.plist cannot be read",
                         "check the file's permissions and size", "Info.plist cannot be read");
        return PlistPtr();
    }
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

void checkExecutable(plist_t root, const std::string& launcherName, Findings& findings) {
    std::string executable;
    if (!stringValue(root, "CFBundleExecutable", executable)) {
        findings.add(Code::BundleExecutable,
                     "Info.plist has no CFBundleExecutable, so Finder cannot start the bundle",
                     "set CFBundleExecutable to " + launcherName);
    } else if (executable != launcherName) {
        const std::string names =
            "CFBundleExecutable is \"" + executable + "\", the launcher is \"" + launcherName + "\"";
        if (tstrings::toLower(executable) == tstrings::toLower(launcherName)) {
            // The default volume format ignores case, so Finder finds the launcher there.
            findings.add(Code::BundleExecutable,
                         "CFBundleExecutable is \"" + executable + "\", but the launcher is \"" +
                             launcherName +
                             "\": Finder starts it on a volume that ignores case (the default), "
                             "not on one that does not",
                         "set CFBundleExecutable to " + launcherName);
        } else {
            findings.addStop(Code::BundleExecutable,
                             "CFBundleExecutable is \"" + executable + "\", but the launcher is \"" +
                                 launcherName + "\"",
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
                     "LSMinimumSystemVersion is \"" + minimum +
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
    const bool found =
        FileUtils::isRegularFile(FileUtils::mkpath() << resources << icon) ||
        FileUtils::isRegularFile(FileUtils::mkpath() << resources << (icon + ".icns"));
    if (!found) {
        findings.add(Code::MissingIcon,
                     "CFBundleIconFile names \"" + icon + "\", which is not in Contents/Resources",
                     "copy the icon to Contents/Resources/" + icon);
    }
}

void checkIdentifier(plist_t root, const std::string& packageName, Findings& findings) {
    std::string identifier;
    if (!packageName.empty() && stringValue(root, "CFBundleIdentifier", identifier) &&
        identifier != packageName) {
        findings.add(Code::BundleIdentifier,
                     "CFBundleIdentifier is \"" + identifier + "\", but the package name is \"" +
                         packageName + "\"",
                     "use the same name for both, so that they stay in step");
    }
}

} // namespace

Diagnostics checkInfoPlist(const std::string& bundleRoot, const std::string& launcherName,
                           const std::string& packageName, bool asFinder, FinderView* finder) {
    Diagnostics result;
    FinderView ownView;
    FinderView& view = finder ? *finder : ownView;
    view = FinderView();
    const std::string plistPath = FileUtils::mkpath() << bundleRoot << BundleLayout::infoPlist;
    if (!FileUtils::isRegularFile(plistPath)) {
        const FindingCode& entry = findingCode(Code::NoInfoPlist);
        result.push_back(
            Diagnostic{entry.severity, entry.name, std::string(), 0,
                       "the bundle has no Contents/Info.plist, so Finder and open cannot start it",
                       "add a Contents/Info.plist whose CFBundleExecutable is " + launcherName});
        return result;
    }
    Findings findings(plistPath, result, asFinder, view);
    const PlistPtr root = readDictionary(plistPath, findings);
    if (root) {
        readEnvironment(root.get(), view);
        checkExecutable(root.get(), launcherName, findings);
        checkMinimumSystem(root.get(), findings);
        checkIcon(root.get(), bundleRoot, findings);
        checkIdentifier(root.get(), packageName, findings);
    }
    return result;
}

InfoPlistSystem readInfoPlistSystem(const std::string& bundleRoot) {
    InfoPlistSystem result;
    const std::string plistPath = FileUtils::mkpath() << bundleRoot << "Contents/Info.plist";
    if (!FileUtils::isRegularFile(plistPath)) {
        return result;
    }
    Diagnostics reportedElsewhere; // checkInfoPlist() reports a file that cannot be read
    FinderView unused;
    Findings findings(plistPath, reportedElsewhere, false, unused);
    const PlistPtr root = readDictionary(plistPath, findings);
    if (!root) {
        return result;
    }
    std::string minimum;
    if (stringValue(root.get(), "LSMinimumSystemVersion", minimum)) {
        const std::vector<unsigned long> numbers = versionNumbers(minimum);
        if (!numbers.empty() && numbers[0] <= 0xFFFF) {
            const unsigned long minor = numbers.size() > 1 ? std::min(numbers[1], 255UL) : 0;
            const unsigned long patch = numbers.size() > 2 ? std::min(numbers[2], 255UL) : 0;
            result.minimumSystem =
                static_cast<std::uint32_t>((numbers[0] << 16) | (minor << 8) | patch);
        }
    }
    const plist_t priority = plist_dict_get_item(root.get(), "LSArchitecturePriority");
    if (priority != nullptr && plist_get_node_type(priority) == PLIST_ARRAY) {
        for (std::uint32_t i = 0; i < plist_array_get_size(priority); ++i) {
            char* text = nullptr;
            const plist_t item = plist_array_get_item(priority, i);
            if (plist_get_node_type(item) == PLIST_STRING) {
                plist_get_string_val(item, &text);
            }
            if (text != nullptr) {
                result.architecturePriority.push_back(text);
                std::free(text);
            }
        }
    }
    return result;
}

} // namespace check
