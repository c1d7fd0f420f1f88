#include "share/native/check/BinaryFindings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include <plist/plist.h>
#include <zip.h>

#include "share/native/check/FindingCodes.h"
#include "share/native/check/InfoPlist.h"
#include "share/native/check/MachO.h"
#include "share/native/check/FileAccess.h"
#include "share/native/common/FileUtils.h"

namespace check {

namespace {

using macho::Signature;

const char getTaskAllow[] = "com.apple.security.get-task-allow";
// The SDK the notary service asks for at least.
const std::uint32_t oldestSdk = macho::version(10, 9);

const char* signatureName(Signature s) {
    switch (s) {
    case Signature::None:
        return "none";
    case Signature::Linker:
        return "linker";
    case Signature::Adhoc:
        return "adhoc";
    case Signature::Identity:
        return "identity";
    }
    return "none";
}

bool isBelow(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
           path[dir.size()] == '/';
}

bool startsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// "x86_64", "x86_64 and arm64", "i386, x86_64 and arm64".
std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    }
    return text;
}

std::vector<std::string> archsOf(const macho::File& file) {
    std::vector<std::string> archs;
    for (const macho::Slice& s : file.slices) {
        archs.push_back(macho::archName(s.cpuType, s.cpuSubtype));
    }
    return archs;
}

bool contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};

// The keys of an XML entitlements property list, in order, and whether get-task-allow is true.
std::vector<std::string> entitlementKeys(const std::string& xml, bool& debuggable) {
    std::vector<std::string> keys;
    debuggable = false;
    plist_t parsed = nullptr;
    if (!xml.empty() && xml.size() <= UINT32_MAX) {
        plist_from_memory(xml.data(), static_cast<std::uint32_t>(xml.size()), &parsed);
    }
    const std::unique_ptr<void, PlistFree> root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
        return keys;
    }
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(root.get(), &it);
    while (it != nullptr) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root.get(), it, &key, &value);
        if (key == nullptr) {
            break;
        }
        keys.push_back(key);
        if ((keys.back() == getTaskAllow || keys.back() == "get-task-allow") &&
            plist_get_node_type(value) == PLIST_BOOLEAN && plist_bool_val_is_true(value)) {
            debuggable = true;
        }
        std::free(key);
    }
    std::free(it);
    return keys;
}

// What the report lists of one file.
Binary describe(const std::string& path, const std::string& entry, const macho::File& file) {
    Binary b{path, entry, file.problem, {}};
    for (const macho::Slice& s : file.slices) {
        BinarySlice out;
        out.arch = macho::archName(s.cpuType, s.cpuSubtype);
        if (s.hasVersion) {
            out.minos = macho::versionText(s.minos);
            out.sdk = macho::versionText(s.sdk);
        }
        out.signature = signatureName(s.signature);
        out.hardenedRuntime =
            s.signature != Signature::None && (s.codeDirectoryFlags & macho::flagRuntime) != 0;
        out.timestamp = s.timestamp;
        out.hasEntitlements = s.hasEntitlements;
        bool debug = false;
        out.entitlements = entitlementKeys(s.entitlementsXml, debug);
        b.slices.push_back(out);
    }
    return b;
}

bool debuggable(const macho::Slice& s) {
    bool debug = false;
    entitlementKeys(s.entitlementsXml, debug);
    return debug;
}

const char* kindOf(const macho::File& file) {
    const std::uint32_t type = file.slices.empty() ? 0 : file.slices[0].fileType;
    return type == macho::fileExecute  ? "executable"
           : type == macho::fileDylib  ? "library"
           : type == macho::fileBundle ? "loadable bundle"
                                       : "Mach-O file";
}

// "" for a thin file; " (the arm64 slice)", " (the x86_64 and arm64 slices)" for a universal one.
std::string whichSlices(const macho::File& file, const std::vector<std::string>& archs) {
    if (!file.universal) {
        return "";
    }
    return " (the " + listed(archs) + (archs.size() == 1 ? " slice)" : " slices)");
}

const char* signAdvice =
    "sign it with a Developer ID: codesign --force --sign \"Developer ID Application: NAME "
    "(TEAMID)\" --options runtime --timestamp";

class Findings {
public:
    explicit Findings(Diagnostics& out) : diagnostics(out) {}

    // A finding of `code` about `file`, with the code's other severity when `other`.
    void add(Code code, bool other, const std::string& file, const std::string& message,
             const std::string& suggestion) {
        const Severity severity = severityOf(code, other);
        const char* const name = findingCode(code).name;
        Count& c = counts[name];
        if (++c.n <= maxFindingsPerCode) {
            c.severity = severity;
            diagnostics.push_back(Diagnostic{severity, name, file, 0, message, suggestion});
        }
    }

    // Each code beyond its limit counted in one more finding of the code.
    void finish() {
        for (const auto& count : counts) {
            if (count.second.n > maxFindingsPerCode) {
                diagnostics.push_back(
                    Diagnostic{count.second.severity, count.first, std::string(), 0,
                               std::to_string(count.second.n - maxFindingsPerCode) +
                                   " more findings of this kind are not listed",
                               std::string()});
            }
        }
    }

private:
    struct Count {
        std::size_t n = 0;
        Severity severity = Severity::Note;
    };
    Diagnostics& diagnostics;
    std::map<std::string, Count> counts;
};

// The architectures the launcher's process runs as on the two kinds of Mac.
struct ProcessArchs {
    std::string appleSilicon; // empty when it does not start there
    std::string intel;
    std::vector<std::string> all() const {
        std::vector<std::string> a;
        if (!appleSilicon.empty()) {
            a.push_back(appleSilicon);
        }
        if (!intel.empty() && intel != appleSilicon) {
            a.push_back(intel);
        }
        return a;
    }
    std::string described(const std::vector<std::string>& launcherArchs) const {
        std::string text = "the launcher (" + listed(launcherArchs) + ") runs as ";
        if (!appleSilicon.empty() && !intel.empty() && appleSilicon != intel) {
            return text + appleSilicon + " on Apple silicon and as " + intel + " on Intel Macs";
        }
        if (!intel.empty()) {
            return text + intel +
                   (appleSilicon.empty() ? "" : " (under Rosetta 2 on Apple silicon)");
        }
        return text + appleSilicon + ", on Apple silicon only";
    }
};

ProcessArchs processArchs(const std::vector<std::string>& launcherArchs,
                          const std::vector<std::string>& priority) {
    ProcessArchs p;
    if (contains(launcherArchs, "x86_64")) {
        p.intel = "x86_64";
    }
    p.appleSilicon = contains(launcherArchs, "arm64")    ? "arm64"
                     : contains(launcherArchs, "arm64e") ? "arm64e"
                                                         : p.intel;
    // LSArchitecturePriority: the first of its architectures that the launcher holds wins.
    for (const std::string& a : priority) {
        if (contains(launcherArchs, a)) {
            if (a == "x86_64") {
                p.appleSilicon = a;
            }
            break;
        }
    }
    return p;
}

class BinaryChecker {
public:
    BinaryChecker(const BinaryCheck& check, Diagnostics& out, std::vector<Binary>& list)
        : what(check), findings(out), binaries(list) {}

    void run();

private:
    void checkFile(const std::string& path, const macho::File& file);
    void checkRuntime();
    void checkArchive(const std::string& path);
    void checkArchitectures(const std::string& path, const macho::File& file, bool isRuntime);
    std::vector<std::string> expandedRunPaths(const macho::File& file,
                                              const std::string& dir) const;

    const BinaryCheck& what;
    Findings findings;
    std::vector<Binary>& binaries;
    InfoPlistSystem plist;
    macho::File launcher;
    std::map<std::string, macho::File> machO; // every Mach-O file of the bundle, by path
};

void BinaryChecker::run() {
    launcher = macho::readFile(what.launcher);
    if (launcher.kind == macho::File::Kind::NotMachO) {
        return;
    }
    plist = readInfoPlistSystem(what.bundleRoot);

    std::vector<std::string> files;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator
             it(what.bundleRoot, std::filesystem::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->symlink_status(typeError).type() == std::filesystem::file_type::regular) {
            files.push_back(it->path().string());
        }
    }
    if (!what.runtimeLibrary.empty() && !isBelow(what.runtimeLibrary, what.bundleRoot) &&
        FileUtils::isRegularFile(what.runtimeLibrary)) {
        files.push_back(what.runtimeLibrary);
    }
    std::sort(files.begin(), files.end());

    std::vector<std::string> archives;
    for (const std::string& path : files) {
        macho::File file = path == what.launcher ? launcher : macho::readFile(path);
        if (file.kind != macho::File::Kind::NotMachO) {
            binaries.push_back(describe(path, std::string(), file));
            checkFile(path, file);
            machO.emplace(path, std::move(file));
            continue;
        }
        char head[4] = {};
        if (RegularFile(path).readHead(head, sizeof head) == sizeof head &&
            std::string(head, 4) == std::string("PK\x03\x04", 4)) {
            archives.push_back(path);
        }
    }
    checkRuntime();
    for (const std::string& path : archives) {
        checkArchive(path);
    }
    findings.finish();
}

void BinaryChecker::checkFile(const std::string& path, const macho::File& file) {
    const bool isRuntime = path == what.runtimeLibrary;
    if (file.kind == macho::File::Kind::Broken) {
        findings.add(Code::BadBinary, !isRuntime, path,
                     std::string("the ") + (isRuntime ? "runtime library" : "file") +
                         " has a Mach-O magic but is broken: " + file.problem +
                         (isRuntime ? ", so the launcher cannot load it" : ""),
                     "build or copy the file again: it may be truncated");
        return;
    }
    const char* kind = kindOf(file);
    std::vector<std::string> unsigned_, arm64Unsigned, linker, adhoc, unhardened, untimed, debug,
        oldSdk, newer;
    std::uint32_t newest = 0, oldest = UINT32_MAX;
    for (const macho::Slice& s : file.slices) {
        const std::string arch = macho::archName(s.cpuType, s.cpuSubtype);
        switch (s.signature) {
        case Signature::None:
            unsigned_.push_back(arch);
            if (s.cpuType == macho::cpuArm64) {
                arm64Unsigned.push_back(arch);
            }
            break;
        case Signature::Linker:
            linker.push_back(arch);
            break;
        case Signature::Adhoc:
            adhoc.push_back(arch);
            break;
        case Signature::Identity:
            if ((s.codeDirectoryFlags & macho::flagRuntime) == 0) {
                unhardened.push_back(arch);
            }
            if (!s.timestamp) {
                untimed.push_back(arch);
            }
            break;
        }
        if (s.fileType == macho::fileExecute && debuggable(s)) {
            debug.push_back(arch);
        }
        if (!s.hasVersion || s.sdk < oldestSdk) {
            oldSdk.push_back(arch);
            oldest = std::min(oldest, s.hasVersion ? s.sdk : 0);
        }
        if (plist.minimumSystem != 0 && s.hasVersion && s.platform == macho::platformMacOS &&
            s.minos > plist.minimumSystem) {
            newer.push_back(arch);
            newest = std::max(newest, s.minos);
        }
    }
    if (!unsigned_.empty()) {
        findings.add(
            Code::UnsignedCode, arm64Unsigned.empty(), path,
            std::string("the ") + kind + " has no code signature" + whichSlices(file, unsigned_) +
                (arm64Unsigned.empty() ? ": Gatekeeper refuses it on other Macs"
                                       : ": Apple silicon refuses to run unsigned arm64 code"),
            signAdvice);
    }
    if (!linker.empty() || !adhoc.empty()) {
        std::string how = linker.empty() ? "signed ad hoc" + whichSlices(file, adhoc)
                                         : "signed only by the linker" + whichSlices(file, linker);
        if (!linker.empty() && !adhoc.empty()) {
            how += " and ad hoc" + whichSlices(file, adhoc);
        }
        findings.add(Code::AdHocSignature, what.distribution, path,
                     std::string("the ") + kind + " is " + how +
                         ", which Gatekeeper refuses on other Macs",
                     signAdvice);
    }
    if (what.distribution && !unhardened.empty()) {
        findings.add(Code::NoHardenedRuntime, false, path,
                     std::string("the ") + kind + "'s signature" + whichSlices(file, unhardened) +
                         " does not enable the hardened runtime, which the notary service requires",
                     "sign it again with --options runtime");
    }
    if (what.distribution && !untimed.empty()) {
        findings.add(Code::NoTimestamp, false, path,
                     std::string("the ") + kind + "'s signature" + whichSlices(file, untimed) +
                         " does not include a secure timestamp, which the notary service requires",
                     "sign it again with --timestamp");
    }
    if (what.distribution && !debug.empty()) {
        findings.add(Code::DebugEntitlement, false, path,
                     std::string("the executable's entitlements") + whichSlices(file, debug) +
                         " hold " + getTaskAllow + ", which the notary service rejects",
                     "sign it with entitlements without get-task-allow "
                     "(distribution.entitlements)");
    }
    if (what.distribution && !oldSdk.empty()) {
        findings.add(Code::OldSdk, false, path,
                     std::string("the ") + kind + whichSlices(file, oldSdk) +
                         (oldest == 0 ? " names no SDK version"
                                      : " is built against the macOS " +
                                            macho::versionText(oldest) + " SDK") +
                         ", and the notary service rejects a binary built against an SDK older "
                         "than macOS 10.9",
                     "build it with a current macOS SDK");
    }
    if (!newer.empty()) {
        findings.add(
            Code::BinaryMinimumSystem, false, path,
            std::string("the ") + kind + whichSlices(file, newer) + " needs macOS " +
                macho::versionText(newest) + ", but Info.plist's LSMinimumSystemVersion is " +
                macho::versionText(plist.minimumSystem) +
                ": Finder starts the app on a system where it cannot be loaded",
            "set LSMinimumSystemVersion to " + macho::versionText(newest) +
                ", or build the file for macOS " + macho::versionText(plist.minimumSystem) +
                " (-mmacos-version-min=" + macho::versionText(plist.minimumSystem) + ")");
    }
    const std::string contents = FileUtils::mkpath() << what.bundleRoot << "Contents";
    for (const char* place : {"Resources", "app"}) {
        if (isBelow(path, FileUtils::mkpath() << contents << place)) {
            const bool executable =
                !file.slices.empty() && file.slices[0].fileType == macho::fileExecute;
            findings.add(Code::CodeOutsideCodePlaces, false, path,
                         std::string("the ") + kind + " lies in Contents/" + place +
                             ", where no code belongs: the signing tool does not sign it as "
                             "nested code there",
                         executable ? "move it to Contents/MacOS or Contents/Helpers"
                                    : "move it to Contents/Frameworks");
        }
    }
}

std::vector<std::string> BinaryChecker::expandedRunPaths(const macho::File& file,
                                                         const std::string& dir) const {
    const std::string exeDir = FileUtils::dirname(what.launcher);
    std::vector<std::string> out;
    for (const macho::Slice& s : file.slices) {
        for (const std::string& r : s.rpaths) {
            std::string path = r;
            if (startsWith(r, "@loader_path")) {
                path = dir + r.substr(12);
            } else if (startsWith(r, "@executable_path")) {
                path = exeDir + r.substr(16);
            }
            if (!contains(out, path)) {
                out.push_back(path);
            }
        }
    }
    return out;
}

void BinaryChecker::checkArchitectures(const std::string& path, const macho::File& file,
                                       bool isRuntime) {
    if (launcher.kind != macho::File::Kind::MachO) {
        return;
    }
    const std::vector<std::string> launcherArchs = archsOf(launcher);
    const ProcessArchs process = processArchs(launcherArchs, plist.architecturePriority);
    const std::vector<std::string> archs = archsOf(file);
    std::vector<std::string> missing, shared;
    for (const std::string& a : process.all()) {
        (contains(archs, a) ? shared : missing).push_back(a);
    }
    if (missing.empty()) {
        return;
    }
    const std::string subject = isRuntime ? std::string("the runtime library")
                                          : "this library, which the runtime library needs,";
    findings.add(Code::Architecture, !shared.empty(), path,
                 subject + " holds " + listed(archs) + (archs.size() == 1 ? " only" : "") +
                     ", but " + process.described(launcherArchs) + ": it cannot be loaded " +
                     (shared.empty() ? std::string("on any Mac") : "as " + listed(missing)),
                 "ship a " + std::string(isRuntime ? "runtime library" : "library") + " with " +
                     listed(process.all()) +
                     (process.all().size() > 1 ? " (a universal one)" : "") +
                     ", or build the launcher for " + listed(archs) + " only");
}

void BinaryChecker::checkRuntime() {
    const std::string& runtime = what.runtimeLibrary;
    if (runtime.empty()) {
        return;
    }
    const auto found = machO.find(runtime);
    if (found == machO.end()) {
        const RegularFile file(runtime);
        if (file.isOtherKind()) {
            return; // no file to load: the launcher's own error says so
        }
        char head[4] = {};
        const bool elf = file.readHead(head, sizeof head) == sizeof head &&
                         std::string(head, 4) == "\x7F"
                                                 "ELF";
        findings.add(Code::NotMachO, false, runtime,
                     std::string("the runtime library is no Mach-O file") +
                         (elf ? " but an ELF file (a library for Linux)" : "") +
                         ", so the launcher cannot load it on a Mac",
                     "copy the runtime's macOS build into the bundle");
        return;
    }
    if (found->second.kind != macho::File::Kind::MachO) {
        return; // broken: reported with the file
    }
    const std::string exeDir = FileUtils::dirname(what.launcher);
    const std::vector<std::string> launcherRunPaths = expandedRunPaths(launcher, exeDir);

    // The runtime library and the libraries of the bundle it loads, each with the run paths
    // that its loading reaches (its own, those of the libraries that led to it, the launcher's).
    struct Item {
        std::string path;
        std::vector<std::string> inherited;
    };
    std::deque<Item> queue{Item{runtime, {}}};
    std::set<std::string> seen{runtime};
    while (!queue.empty()) {
        const Item item = queue.front();
        queue.pop_front();
        const auto it = machO.find(item.path);
        if (it == machO.end() || it->second.kind != macho::File::Kind::MachO) {
            continue;
        }
        const macho::File& lib = it->second;
        checkArchitectures(item.path, lib, item.path == runtime);
        const std::string dir = FileUtils::dirname(item.path);
        std::vector<std::string> runPaths = expandedRunPaths(lib, dir);
        runPaths.insert(runPaths.end(), item.inherited.begin(), item.inherited.end());
        std::vector<std::string> searched = runPaths;
        for (const std::string& r : launcherRunPaths) {
            if (!contains(searched, r)) {
                searched.push_back(r);
            }
        }
        std::set<std::string> done;
        for (const macho::Slice& s : lib.slices) {
            for (const macho::Dylib& d : s.dylibs) {
                if (!done.insert(d.path).second) {
                    continue;
                }
                std::vector<std::string> candidates;
                if (startsWith(d.path, "@rpath/")) {
                    for (const std::string& r : searched) {
                        candidates.push_back(FileUtils::mkpath() << r << d.path.substr(7));
                    }
                } else if (startsWith(d.path, "@loader_path/")) {
                    candidates.push_back(FileUtils::mkpath() << dir << d.path.substr(13));
                } else if (startsWith(d.path, "@executable_path/")) {
                    candidates.push_back(FileUtils::mkpath() << exeDir << d.path.substr(17));
                } else {
                    continue; // an absolute path: the system's, or one that no bundle holds
                }
                std::string resolved;
                for (const std::string& c : candidates) {
                    const std::string normal = std::filesystem::path(c).lexically_normal().string();
                    if (FileUtils::isRegularFile(normal) &&
                        (isBelow(normal, what.bundleRoot) || !isBelow(runtime, what.bundleRoot))) {
                        resolved = normal;
                        break;
                    }
                }
                if (resolved.empty()) {
                    const bool weak = d.kind == macho::DylibKind::Weak;
                    std::string tried;
                    for (const std::string& c :
                         startsWith(d.path, "@rpath/") ? searched : candidates) {
                        tried += (tried.empty() ? "" : ", ") + c;
                    }
                    const std::string subject =
                        item.path == runtime ? "the runtime library"
                                             : "this library, which the runtime library loads,";
                    findings.add(
                        Code::UnresolvedLibrary, weak, item.path,
                        subject + (weak ? " imports " : " needs ") + d.path +
                            (weak ? " weakly" : "") +
                            ", which resolves to no file of the bundle (" +
                            (startsWith(d.path, "@rpath/")
                                 ? (tried.empty() ? std::string("no run path to search")
                                                  : "run paths searched: " + tried)
                                 : "looked for " + tried) +
                            ")" + (weak ? "" : ", so the runtime cannot be loaded"),
                        startsWith(d.path, "@rpath/")
                            ? "ship the library in one of the run paths, or add a run path to "
                              "the library that needs it (install_name_tool -add_rpath)"
                            : "ship the library where the path points");
                    continue;
                }
                // The walk lists files by their own paths, not through links to them.
                std::error_code linkError;
                const std::filesystem::path real = std::filesystem::canonical(resolved, linkError);
                if (!linkError) {
                    resolved = real.string();
                }
                if (seen.insert(resolved).second) {
                    queue.push_back(Item{resolved, runPaths});
                }
            }
        }
    }
}

// The most of one archive entry the check unpacks.
constexpr std::size_t maxArchiveEntrySize = std::size_t(256) << 20;

void BinaryChecker::checkArchive(const std::string& path) {
    RegularFile opened(path);
    int error = 0;
    zip_t* const archive =
        opened.isOpen() ? zip_fdopen(opened.descriptor(), ZIP_RDONLY, &error) : nullptr;
    if (archive == nullptr) {
        return; // no zip archive after all
    }
    opened.release(); // the archive owns the descriptor now
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (name == nullptr || (*name != '\0' && name[std::strlen(name) - 1] == '/')) {
            continue;
        }
        zip_file_t* const entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (entry == nullptr) {
            continue;
        }
        std::vector<unsigned char> data(8);
        zip_int64_t got = zip_fread(entry, data.data(), data.size());
        if (got < 0 || !macho::hasMagic(data.data(), static_cast<std::size_t>(got))) {
            zip_fclose(entry);
            continue;
        }
        data.resize(static_cast<std::size_t>(got));
        // A small archive can unpack to gigabytes: the entry is read only up to the cap,
        // whatever size its header states.
        unsigned char buffer[65536];
        bool tooLarge = false;
        while ((got = zip_fread(entry, buffer, sizeof buffer)) > 0) {
            if (data.size() + static_cast<std::size_t>(got) > maxArchiveEntrySize) {
                tooLarge = true;
                break;
            }
            data.insert(data.end(), buffer, buffer + got);
        }
        zip_fclose(entry);
        if (tooLarge) {
            findings.add(Code::BadBinary, true, path,
                         std::string("the archive entry ") + name +
                             " has a Mach-O magic and unpacks to more than " +
                             std::to_string(maxArchiveEntrySize >> 20) +
                             " MiB, more than any library needs; it is not read",
                         "check what the archive holds, and build the entry again");
            continue;
        }
        if (got < 0) {
            continue; // unreadable: no judgement on it
        }
        const macho::File file = macho::readBytes(data.data(), data.size());
        if (file.kind == macho::File::Kind::NotMachO) {
            continue;
        }
        binaries.push_back(describe(path, name, file));
        if (file.kind == macho::File::Kind::Broken) {
            findings.add(Code::BadBinary, true, path,
                         std::string("the archive entry ") + name +
                             " has a Mach-O magic but is broken: " + file.problem,
                         "build the entry again before it is archived");
            continue;
        }
        std::vector<std::string> lacks;
        std::vector<std::string> unsignedArchs, unhardenedArchs, untimedArchs;
        for (const macho::Slice& s : file.slices) {
            const std::string arch = macho::archName(s.cpuType, s.cpuSubtype);
            if (s.signature != Signature::Identity) {
                unsignedArchs.push_back(arch);
            } else {
                if ((s.codeDirectoryFlags & macho::flagRuntime) == 0) {
                    unhardenedArchs.push_back(arch);
                }
                if (!s.timestamp) {
                    untimedArchs.push_back(arch);
                }
            }
        }
        if (!unsignedArchs.empty()) {
            lacks.push_back(std::string("is not signed with an identity") +
                            whichSlices(file, unsignedArchs));
        }
        if (!unhardenedArchs.empty()) {
            lacks.push_back("lacks the hardened runtime" + whichSlices(file, unhardenedArchs));
        }
        if (!untimedArchs.empty()) {
            lacks.push_back("has no secure timestamp" + whichSlices(file, untimedArchs));
        }
        if (!lacks.empty()) {
            findings.add(Code::UnsignedCodeInArchive, false, path,
                         std::string("the archive's entry ") + name + " is Mach-O code that " +
                             listed(lacks) +
                             ": the notary service checks code inside archives and rejects it",
                         "sign the entry with a Developer ID, --options runtime and --timestamp "
                         "before it is archived");
        }
    }
    zip_discard(archive);
}

} // namespace

void checkBinaries(const BinaryCheck& what, Diagnostics& diagnostics,
                   std::vector<Binary>& binaries) {
    BinaryChecker(what, diagnostics, binaries).run();
}

} // namespace check
