// The bundle check's findings on Mach-O binaries: architectures, systems and SDKs, signatures,
// entitlements, code in archives and the libraries the launcher and the runtime load.
#include "share/native/check/BinaryFindings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include <sys/stat.h>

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

// This entitlement lets a debugger attach to the process. entitlementKeys compares keys with it,
// and checkFile prints it in its message.
const char getTaskAllow[] = "com.apple.security.get-task-allow";
// The SDK the notary service asks for at least.
const std::uint32_t oldestSdk = macho::version(10, 9);

// The word the report shows for a signature kind. The return after the switch serves a value
// outside the four cases.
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

// A comparison of text, not of files: both paths must be spelled alike and `dir` must have no
// trailing slash. The test for '/' keeps "/A/Foo.app2/x" from counting as below "/A/Foo.app", and
// `dir` itself is not below `dir`.
bool isBelow(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
           path[dir.size()] == '/';
}

// Searching backwards from position 0 allows a match at the start alone, so a long string is not
// scanned.
bool startsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// "x86_64", "x86_64 and arm64", "i386, x86_64 and arm64".
std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The first item is tested before the last one, so a single item, which is both, gets no "
        // and " in front of it.
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    }
    return text;
}

// One name per slice in file order, so a thin file gives one and a file without slices gives none.
std::vector<std::string> archsOf(const macho::File& file) {
    std::vector<std::string> archs;
    for (const macho::Slice& s : file.slices) {
        archs.push_back(macho::archName(s.cpuType, s.cpuSubtype));
    }
    return archs;
}

template <typename T, typename U> bool contains(const std::vector<T>& items, const U& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};

// The keys of an XML entitlements property list, in order, and whether get-task-allow is true.
std::vector<std::string> entitlementKeys(const std::string& xml, bool& debuggable) {
    // Anything that is not a dictionary, including empty or unparsable text, gives no keys and
    // leaves `debuggable` false.
    std::vector<std::string> keys;
    debuggable = false;
    plist_t parsed = nullptr;
    // plist_from_memory takes a 32-bit length. A longer text would be cut by the cast below, so it
    // is treated like a missing one.
    if (!xml.empty() && xml.size() <= UINT32_MAX) {
        plist_from_memory(xml.data(), static_cast<std::uint32_t>(xml.size()), &parsed);
    }
    // The tree is owned from here on, so the early return frees it too. For a null result the
    // deleter is not called.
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
        // The library signals the end of the dictionary with a null key, not through the iterator,
        // which stays non-null.
        if (key == nullptr) {
            break;
        }
        // The list takes a copy of the key, because the C string belongs to this loop and is freed
        // at the end of the round. The value stays part of the tree and must not be freed here.
        keys.push_back(key);
        // The key counts with and without its prefix, and its value must be a boolean true: an
        // entitlement that is present but false does not make the program debuggable.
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
            out.platform = macho::platformName(s.platform);
            out.minos = macho::versionText(s.minos);
            out.sdk = s.sdk == 0 ? std::string() : macho::versionText(s.sdk);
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

// Parses the entitlements anew and drops the keys, keeping only the flag.
bool debuggable(const macho::Slice& s) {
    bool debug = false;
    entitlementKeys(s.entitlementsXml, debug);
    return debug;
}

// The first slice stands for the whole file. Without slices the type is 0, which falls through to
// the general word.
const char* kindOf(const macho::File& file) {
    const std::uint32_t type = file.slices.empty() ? 0 : file.slices[0].fileType;
    return type == macho::fileExecute  ? "executable"
           : type == macho::fileDylib  ? "library"
           : type == macho::fileBundle ? "loadable bundle"
                                       : "Mach-O file";
}

// "" for a thin file; " (the arm64 slice)", " (the x86_64 and arm64 slices)" for a universal one.
std::string whichSlices(const macho::File& file, const std::vector<std::string>& archs) {
    // `archs` holds the affected slices, not all of the file's, and must not be empty for a
    // universal file. The result begins with a space so that callers can append it directly to a
    // noun.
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
    explicit Findings(Diagnostics& out) : diagnostics(out), first(out.size()) {}

    // A finding of `code` about `file`, with the code's other severity when `other`.
    void add(Code code, bool other, const std::string& file, const std::string& message,
             const std::string& suggestion) {
        const Severity severity = severityOf(code, other);
        const char* const name = findingCode(code).name;
        Count& c = counts[name];
        if (++c.n <= maxFindingsPerCode) {
            c.severity = severity;
            diagnostics.push_back(Diagnostic{severity, name, file, 0, message, suggestion});
        } else if (severity == Severity::Error) {
            c.unlistedErrors.push_back(file);
        }
    }

    // The finding of `code` about `file` made an error with `message`, where it was listed;
    // else listed as one.
    void raise(Code code, const std::string& file, const std::string& message,
               const std::string& suggestion) {
        const char* const name = findingCode(code).name;
        for (Diagnostic& d : diagnostics) {
            if (d.code == name && d.file == file) {
                d.severity = Severity::Error;
                d.message = message;
                return;
            }
        }
        add(code, false, file, message, suggestion);
    }

    // Each code beyond its limit counted in one more finding of the code; the errors that
    // `stops` (code, file) says stop the start marked so, the counted ones included.
    template <typename Stops> void finish(const Stops& stops) {
        for (std::size_t i = first; i < diagnostics.size(); ++i) {
            Diagnostic& d = diagnostics[i];
            d.stopsStart = d.severity == Severity::Error && stops(d.code, d.file);
        }
        for (const auto& count : counts) {
            if (count.second.n > maxFindingsPerCode) {
                const std::vector<std::string>& files = count.second.unlistedErrors;
                diagnostics.push_back(
                    Diagnostic{count.second.severity, count.first, std::string(), 0,
                               std::to_string(count.second.n - maxFindingsPerCode) +
                                   " more findings of this kind are not listed",
                               std::string()});
                diagnostics.back().stopsStart =
                    std::any_of(files.begin(), files.end(),
                                [&](const std::string& file) { return stops(count.first, file); });
            }
        }
    }

private:
    struct Count {
        std::size_t n = 0;
        Severity severity = Severity::Note;
        std::vector<std::string> unlistedErrors; // the files of the errors not listed
    };
    Diagnostics& diagnostics;
    const std::size_t first; // the first finding of this check in `diagnostics`
    std::map<std::string, Count> counts;
};

// The architectures the launcher's process runs as on the two kinds of Mac.
struct ProcessArchs {
    std::string appleSilicon; // empty when it does not start there
    std::string intel;
    // The distinct architectures a library must offer. A universal launcher gives arm64 and
    // x86_64; an Intel-only one runs as x86_64 on both kinds of Mac and gives that name once.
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
        // Here the two architectures are equal or one is empty. Equal ones mean an Intel process
        // on both kinds of Mac, hence the mention of Rosetta 2.
        if (!intel.empty()) {
            return text + intel +
                   (appleSilicon.empty() ? "" : " (under Rosetta 2 on Apple silicon)");
        }
        // With both architectures empty this text would make no sense, but then all() is empty too
        // and checkArchitectures returns before asking for it.
        return text + appleSilicon + ", on Apple silicon only";
    }
};

// Models which slice of the launcher the system picks. Slices x86_64 and arm64 without a priority
// run as arm64 on Apple silicon and x86_64 on Intel; with x86_64 first in the priority, both run
// as x86_64.
ProcessArchs processArchs(const std::vector<std::string>& launcherArchs,
                          const std::vector<std::string>& priority) {
    ProcessArchs p;
    if (contains(launcherArchs, "x86_64")) {
        p.intel = "x86_64";
    }
    // Without an arm64 slice, Apple silicon runs the Intel one under Rosetta 2. If that is missing
    // as well, the string stays empty.
    p.appleSilicon = contains(launcherArchs, "arm64")    ? "arm64"
                     : contains(launcherArchs, "arm64e") ? "arm64e"
                                                         : p.intel;
    // LSArchitecturePriority: the first of its architectures that the launcher holds wins.
    for (const std::string& a : priority) {
        // Architectures the launcher lacks are passed over: for i386, x86_64, arm64 and a launcher
        // without i386, x86_64 decides. If arm64 comes first nothing changes, as it was already
        // chosen above.
        if (contains(launcherArchs, a)) {
            if (a == "x86_64") {
                p.appleSilicon = a;
            }
            break;
        }
    }
    return p;
}

// A file's identity, the same through every path and link that leads to it.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

// The identity of the regular file at `path`, links followed; false when there is none.
bool regularFileId(const std::string& path, FileId& id) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    id = FileId{st.st_dev, st.st_ino};
    return true;
}

// `path` without "." and ".." components and with no trailing slash, from its text alone.
std::string lexicallyNormal(const std::string& path) {
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    return normal;
}

// Below /usr/lib or /System: the system's, taken as present (the shared cache holds most of
// them, so they are not files there to be found).
bool isSystemPath(const std::string& normal) {
    for (const std::string dir : {"/usr/lib", "/System"}) {
        if (normal == dir || isBelow(normal, dir)) {
            return true;
        }
    }
    return false;
}

// A name as an index key: ASCII letters folded, so that a file system that ignores case (as
// the Mac's usually does) finds what it would find; the file itself is examined after.
std::string foldedName(std::string name) {
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return name;
}

// What loads a chain of libraries: the launcher, when the system starts it, or the runtime
// library, when the launcher loads it.
struct LoadRoot {
    const char* self;   // "the launcher"
    const char* loaded; // ", which the launcher loads,", after "this library"
    const char* needed; // ", which the launcher needs,"
    const char* fails;  // ", so the launcher cannot start"
};

const LoadRoot launcherRoot{"the launcher", ", which the launcher loads,",
                            ", which the launcher needs,", ", so the launcher cannot start"};
const LoadRoot runtimeRoot{"the runtime library", ", which the runtime library loads,",
                           ", which the runtime library needs,",
                           ", so the runtime cannot be loaded"};

// Whether the file begins as an ELF file does: a library built for Linux.
bool beginsAsElf(const RegularFile& file) {
    char head[4] = {};
    return file.readHead(head, sizeof head) == sizeof head && std::string(head, 4) == "\x7F"
                                                                                      "ELF";
}

// A library that the loader finds by a path relative to what loads it, as bundles name theirs.
bool isRelativeToLoader(const std::string& path) {
    return startsWith(path, "@rpath/") || startsWith(path, "@loader_path/") ||
           startsWith(path, "@executable_path/");
}

const macho::Slice* sliceOf(const macho::File& file, const std::string& arch) {
    for (const macho::Slice& s : file.slices) {
        if (macho::archName(s.cpuType, s.cpuSubtype) == arch) {
            return &s;
        }
    }
    return nullptr;
}

// The platforms of `slices` of a file that are not macOS, as "iOS (platform 2)", or as
// "platform 99" for one without a name.
std::string otherPlatforms(const macho::File& file, const std::vector<std::string>& archs) {
    std::vector<std::string> names;
    for (const macho::Slice& s : file.slices) {
        const std::string number = "platform " + std::to_string(s.platform);
        const std::string known = macho::platformName(s.platform);
        const std::string name = known == number ? number : known + " (" + number + ")";
        if (contains(archs, macho::archName(s.cpuType, s.cpuSubtype)) && !contains(names, name)) {
            names.push_back(name);
        }
    }
    return listed(names);
}

// Whether a slice is built for another platform than macOS; a zippered slice that also lists
// macOS is read as macOS, and a slice without a version command names none.
bool otherPlatform(const macho::Slice& s) {
    return s.hasVersion && s.platform != macho::platformMacOS;
}

class BinaryChecker {
public:
    BinaryChecker(const BinaryCheck& check, Diagnostics& out, std::vector<Binary>& list)
        : what(check), findings(out), binaries(list) {}

    void run();

private:
    // A directory that run paths name, listed once however many libraries search it.
    struct Dir {
        std::string path;  // as the loader opens it
        std::string shown; // normalised, for messages
        bool system = false;
    };
    // How a library that a slice loads is found.
    struct Resolved {
        enum class Kind { File, System, Missing } kind = Kind::Missing;
        std::string path;  // the file, by the path the walk of the bundle lists it
        std::string tried; // when missing: what was searched, for the message
    };
    // A library whose loading is judged, in the order the walk meets it.
    struct Loaded {
        std::string path;
        const LoadRoot* root;
        bool isRoot;
        std::vector<std::size_t> inherited; // the run paths of those that led to it
        std::vector<std::string> reached;   // the architectures it is loaded as
        std::vector<std::string> lacking;   // those of them it has no slice for
    };
    // A library that some slice needs and that is not found.
    struct Missing {
        std::size_t by; // the index of the library that needs it in `loaded`
        std::string dependency;
        bool weak;
        std::string tried;
        std::vector<std::string> loadedArchs; // the slices that are loaded and need it
        std::vector<std::string> otherArchs;  // slices never loaded that need it
    };

    // A file of the bundle that a loaded slice needs and that is no Mach-O file.
    struct NotMachO {
        std::size_t by; // the index of the library that needs it in `loaded`
        std::string path;
    };

    void checkFile(const std::string& path, const macho::File& file);
    void checkMinimumSystem(const std::string& path, const std::string& subject,
                            const macho::File& file);
    void checkRuntime();
    void checkLoading(const std::string& runtime);
    void checkArchive(const std::string& path);
    void checkArchitectures(const Loaded& lib, const macho::File& file);
    // Slices of another platform than macOS: an error for those the process loads (`lib`
    // says which), a warning for the others and for files that it does not load (`lib` null).
    void checkPlatform(const std::string& path, const macho::File& file, const Loaded* lib);
    // A file of the bundle as the check reads it: in the executables' folder, a fat magic that
    // is no universal file's is a damaged one, since no compiled class belongs there.
    macho::File readBinary(const std::string& path) const;
    // The run paths of `slice`, of a file in `dir`, appended to `out` unless already there.
    void addRunPaths(const macho::Slice& slice, const std::string& dir,
                     std::vector<std::size_t>& out);
    std::size_t dirId(const std::string& path);
    Resolved resolve(const std::string& dependency, const std::string& dir,
                     const std::vector<std::size_t>& searched, const LoadRoot& root) const;
    Resolved found(const std::string& candidate, const LoadRoot& root) const;
    // The libraries that the launcher and the runtime load as `arch`, from `loaded`'s roots.
    void walk(const std::string& arch, const std::vector<std::size_t>& launcherRunPaths);
    void noteMissing(std::size_t by, const macho::Dylib& d, const Resolved& r,
                     const std::string& arch, bool isLoaded);
    void reportMissing(const Loaded& lib, const macho::File& file, const Missing& m);
    // A runtime outside the bundle may load libraries from anywhere.
    bool runtimeOutside() const { return hasRuntime && inBundle.count(runtimeId) == 0; }
    bool isRuntimePath(const std::string& path) const {
        return hasRuntime && pathOf.at(runtimeId) == path;
    }
    // Whether an error of `code` about `file` is about code that the launcher's process loads
    // before it calls the runtime, so that the runtime is not called.
    bool stopsStart(const std::string& code, const std::string& file) const;

    const BinaryCheck& what;
    Findings findings;
    std::vector<Binary>& binaries;
    InfoPlistSystem plist;
    std::string root;         // the bundle, normalised
    std::string launcherPath; // likewise
    std::string exeDir;
    macho::File launcher;
    FileId launcherId;
    bool launcherFound = false;
    FileId runtimeId;
    bool hasRuntime = false;
    std::map<std::string, macho::File> machO; // every Mach-O file of the bundle, by path
    std::map<FileId, std::string> pathOf;     // each file checked, by its identity
    std::set<FileId> inBundle;                // the regular files of the bundle
    std::vector<Dir> dirs;
    std::map<std::string, std::size_t> dirIds; // by the path as shown
    // Each name that a listed directory holds, with the directories (indices in `dirs`, in
    // ascending order) that hold it: an @rpath library is looked up once, not per run path.
    std::unordered_map<std::string, std::vector<std::size_t>> holders;
    std::vector<std::string> launcherArchs;
    std::vector<Loaded> loaded;
    std::map<std::string, std::size_t> loadedAt; // the index in `loaded` of each path
    std::vector<Missing> missing;
    std::vector<NotMachO> notMachO;
    std::set<std::string> notMachOPaths;
    std::map<std::pair<std::size_t, std::string>, std::size_t> missingAt; // by library, dependency
    // What the archives cost so far, against what.archiveLimits.
    std::size_t examinedInCheck = 0; // entries
    std::size_t unpackedInCheck = 0; // bytes
    bool checkLimitReached = false;
};

void BinaryChecker::run() {
    root = normalisedPath(what.bundleRoot);
    launcherPath = normalisedPath(what.launcher);
    exeDir = FileUtils::dirname(launcherPath);
    launcher = readBinary(launcherPath);
    if (launcher.kind == macho::File::Kind::NotMachO) {
        return;
    }
    plist = readInfoPlistSystem(root);

    std::vector<std::string> files;
    regularFilesBelow(root, files);
    // Of several links to one file, the first path in order names it.
    std::sort(files.begin(), files.end());
    for (const std::string& path : files) {
        FileId id;
        if (regularFileId(path, id)) {
            pathOf.emplace(id, path);
            inBundle.insert(id);
        }
    }
    hasRuntime = !what.runtimeLibrary.empty() && regularFileId(what.runtimeLibrary, runtimeId);
    if (hasRuntime && pathOf.find(runtimeId) == pathOf.end()) {
        const std::string outside = normalisedPath(what.runtimeLibrary);
        pathOf.emplace(runtimeId, outside);
        files.push_back(outside);
    }
    std::sort(files.begin(), files.end());

    launcherFound = regularFileId(launcherPath, launcherId);
    std::vector<std::string> archives;
    for (const std::string& path : files) {
        FileId id;
        regularFileId(path, id);
        macho::File file = launcherFound && id == launcherId ? launcher : readBinary(path);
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
    findings.finish([this](const std::string& code, const std::string& file) {
        return stopsStart(code, file);
    });
}

bool BinaryChecker::stopsStart(const std::string& code, const std::string& file) const {
    const auto at = loadedAt.find(file);
    const bool isLauncher =
        file == launcherPath ||
        (launcherFound && pathOf.count(launcherId) != 0 && pathOf.at(launcherId) == file);
    const bool isRuntime = isRuntimePath(file) || (!what.runtimeLibrary.empty() &&
                                                   file == normalisedPath(what.runtimeLibrary));
    // Code that nothing the process loads needs (a helper tool, a stray library) fails on its
    // own, after the runtime was called if ever.
    if (at == loadedAt.end() && !isLauncher && !isRuntime && notMachOPaths.count(file) == 0) {
        return false;
    }
    if (code != findingCode(Code::UnsignedCode).name) {
        return true; // the other codes are errors only for what the process loads
    }
    // Unsigned code stops it only in an arm64 slice that the process runs as.
    const std::vector<std::string> archs =
        at != loadedAt.end() ? loaded[at->second].reached
                             : processArchs(launcherArchs, plist.architecturePriority).all();
    const auto binary = machO.find(file);
    if (binary == machO.end()) {
        return false;
    }
    for (const macho::Slice& s : binary->second.slices) {
        if (s.signature == Signature::None && s.cpuType == macho::cpuArm64 &&
            contains(archs, macho::archName(s.cpuType, s.cpuSubtype))) {
            return true;
        }
    }
    return false;
}

macho::File BinaryChecker::readBinary(const std::string& path) const {
    macho::File file = macho::readFile(path);
    if (file.kind == macho::File::Kind::NotMachO && !file.fatProblem.empty() &&
        (path == launcherPath || isBelow(path, FileUtils::mkpath() << root << "Contents/MacOS"))) {
        file.kind = macho::File::Kind::Broken;
        file.problem = file.fatProblem;
    }
    return file;
}

void BinaryChecker::checkFile(const std::string& path, const macho::File& file) {
    const bool isRuntime = isRuntimePath(path);
    const bool isLauncher = path == launcherPath;
    if (file.kind == macho::File::Kind::Broken) {
        findings.add(Code::BadBinary, !isRuntime && !isLauncher, path,
                     std::string("the ") +
                         (isRuntime    ? "runtime library"
                          : isLauncher ? "launcher"
                                       : "file") +
                         " has a Mach-O magic but is broken: " + file.problem +
                         (isRuntime    ? ", so the launcher cannot load it"
                          : isLauncher ? ", so the system cannot start it"
                                       : ""),
                     "build or copy the file again: it may be truncated");
        return;
    }
    const char* kind = kindOf(file);
    std::vector<std::string> unsigned_, arm64Unsigned, linker, adhoc, unhardened, untimed, debug,
        oldSdk;
    std::uint32_t oldest = UINT32_MAX;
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
    checkMinimumSystem(path, std::string("the ") + kind, file);
    const std::string contents = FileUtils::mkpath() << root << "Contents";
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

// A file's or an archive entry's slices that need a newer macOS than Info.plist promises.
void BinaryChecker::checkMinimumSystem(const std::string& path, const std::string& subject,
                                       const macho::File& file) {
    std::vector<std::string> newer;
    std::uint32_t newest = 0;
    for (const macho::Slice& s : file.slices) {
        if (plist.minimumSystem != 0 && s.hasVersion && s.platform == macho::platformMacOS &&
            s.minos > plist.minimumSystem) {
            newer.push_back(macho::archName(s.cpuType, s.cpuSubtype));
            newest = std::max(newest, s.minos);
        }
    }
    if (!newer.empty()) {
        findings.add(
            Code::BinaryMinimumSystem, false, path,
            subject + whichSlices(file, newer) + " needs macOS " + macho::versionText(newest) +
                ", but Info.plist's LSMinimumSystemVersion is " +
                macho::versionText(plist.minimumSystem) +
                ": Finder starts the app on a system where it cannot be loaded",
            "set LSMinimumSystemVersion to " + macho::versionText(newest) +
                ", or build the file for macOS " + macho::versionText(plist.minimumSystem) +
                " (-mmacos-version-min=" + macho::versionText(plist.minimumSystem) + ")");
    }
}

std::size_t BinaryChecker::dirId(const std::string& path) {
    const std::string shown = lexicallyNormal(path);
    const auto known = dirIds.find(shown);
    if (known != dirIds.end()) {
        return known->second;
    }
    const std::size_t id = dirs.size();
    dirIds.emplace(shown, id);
    dirs.push_back(Dir{path, shown, isSystemPath(shown)});
    if (!dirs.back().system) {
        std::vector<std::string> names;
        listDirectory(path, names);
        for (const std::string& name : names) {
            holders[foldedName(name)].push_back(id);
        }
    }
    return id;
}

void BinaryChecker::addRunPaths(const macho::Slice& slice, const std::string& dir,
                                std::vector<std::size_t>& out) {
    for (const std::string& r : slice.rpaths) {
        std::string path = r;
        if (startsWith(r, "@loader_path")) {
            path = dir + r.substr(12);
        } else if (startsWith(r, "@executable_path")) {
            path = exeDir + r.substr(16);
        }
        const std::size_t id = dirId(path);
        if (std::find(out.begin(), out.end(), id) == out.end()) {
            out.push_back(id);
        }
    }
}

BinaryChecker::Resolved BinaryChecker::found(const std::string& candidate,
                                             const LoadRoot& from) const {
    Resolved r;
    FileId id;
    if (isSystemPath(lexicallyNormal(candidate))) {
        r.kind = Resolved::Kind::System;
    } else if (regularFileId(candidate, id) &&
               (inBundle.count(id) != 0 || (&from == &runtimeRoot && runtimeOutside()))) {
        r.kind = Resolved::Kind::File;
        const auto known = pathOf.find(id);
        r.path = known != pathOf.end() ? known->second : normalisedPath(candidate);
    }
    return r;
}

BinaryChecker::Resolved BinaryChecker::resolve(const std::string& dependency,
                                               const std::string& dir,
                                               const std::vector<std::size_t>& searched,
                                               const LoadRoot& from) const {
    if (startsWith(dependency, "@loader_path/") || startsWith(dependency, "@executable_path/")) {
        const bool loader = startsWith(dependency, "@loader_path/");
        const std::string candidate = FileUtils::mkpath() << (loader ? dir : exeDir)
                                                          << dependency.substr(loader ? 13 : 17);
        Resolved r = found(candidate, from);
        if (r.kind == Resolved::Kind::Missing) {
            r.tried = "looked for " + lexicallyNormal(candidate);
        }
        return r;
    }
    // @rpath/: the run paths in order, the first that holds the file wins. Only directories
    // holding an entry of the first component's name are looked into (all of them for a first
    // component that no listing holds, such as "..").
    const std::string rel = dependency.substr(7);
    const std::string first = rel.substr(0, rel.find('/'));
    const bool indexed = !first.empty() && first != "." && first != "..";
    const auto holding = holders.find(foldedName(first));
    for (const std::size_t id : searched) {
        const Dir& d = dirs[id];
        if (d.system) {
            Resolved r;
            r.kind = Resolved::Kind::System;
            return r;
        }
        if (indexed && (holding == holders.end() || !std::binary_search(holding->second.begin(),
                                                                        holding->second.end(), id))) {
            continue;
        }
        Resolved r = found(FileUtils::mkpath() << d.path << rel, from);
        if (r.kind != Resolved::Kind::Missing) {
            return r;
        }
    }
    Resolved r;
    std::vector<std::string> shown;
    for (const std::size_t id : searched) {
        shown.push_back(dirs[id].shown);
    }
    r.tried = shown.empty() ? std::string("no run path to search")
                            : "run paths searched: " + shortList(shown);
    return r;
}

void BinaryChecker::checkArchitectures(const Loaded& lib, const macho::File& file) {
    if (file.kind == macho::File::Kind::Broken) {
        // Reported as damaged with the file; the loader refuses it, so what needs it fails.
        findings.raise(Code::BadBinary, lib.path,
                       std::string("this library") + lib.root->needed +
                           " has a Mach-O magic but is broken: " + file.problem + lib.root->fails,
                       "build or copy the file again: it may be truncated");
        return;
    }
    if (launcher.kind != macho::File::Kind::MachO || lib.lacking.empty() ||
        (lib.root == &launcherRoot && lib.isRoot)) {
        return;
    }
    const ProcessArchs process = processArchs(launcherArchs, plist.architecturePriority);
    const std::vector<std::string> archs = archsOf(file);
    std::vector<std::string> shared;
    for (const std::string& a : lib.reached) {
        if (!contains(lib.lacking, a)) {
            shared.push_back(a);
        }
    }
    const std::string subject =
        lib.isRoot ? std::string(lib.root->self) : std::string("this library") + lib.root->needed;
    findings.add(Code::Architecture, !shared.empty(), lib.path,
                 subject + " holds " + listed(archs) + (archs.size() == 1 ? " only" : "") +
                     ", but " + process.described(launcherArchs) + ": it cannot be loaded " +
                     (shared.empty() ? std::string("on any Mac") : "as " + listed(lib.lacking)),
                 "ship a " + std::string(lib.isRoot ? "runtime library" : "library") + " with " +
                     listed(lib.reached) + (lib.reached.size() > 1 ? " (a universal one)" : "") +
                     ", or build the launcher for " + listed(archs) + " only");
}

void BinaryChecker::checkRuntime() {
    const std::string& runtime = what.runtimeLibrary;
    if (runtime.empty()) {
        checkLoading(std::string());
        return;
    }
    const auto found = hasRuntime ? machO.find(pathOf.at(runtimeId)) : machO.end();
    if (found == machO.end()) {
        const RegularFile file(runtime);
        if (file.isOtherKind()) {
            checkLoading(std::string());
            return; // no file to load: the launcher's own error says so
        }
        const bool elf = beginsAsElf(file);
        findings.add(Code::NotMachO, false, normalisedPath(runtime),
                     std::string("the runtime library is no Mach-O file") +
                         (elf ? " but an ELF file (a library for Linux)" : "") +
                         ", so the launcher cannot load it on a Mac",
                     "copy the runtime's macOS build into the bundle");
        checkLoading(std::string());
        return;
    }
    // Broken: reported with the file.
    checkLoading(found->second.kind == macho::File::Kind::MachO ? found->first : std::string());
}

void BinaryChecker::noteMissing(std::size_t by, const macho::Dylib& d, const Resolved& r,
                                const std::string& arch, bool isLoaded) {
    const auto known = missingAt.emplace(std::make_pair(by, d.path), missing.size());
    if (known.second) {
        missing.push_back(Missing{by, d.path, d.kind == macho::DylibKind::Weak, r.tried, {}, {}});
    }
    Missing& m = missing[known.first->second];
    std::vector<std::string>& archs = isLoaded ? m.loadedArchs : m.otherArchs;
    if (!contains(archs, arch)) {
        archs.push_back(arch);
    }
}

void BinaryChecker::walk(const std::string& arch,
                         const std::vector<std::size_t>& launcherRunPaths) {
    // The queue holds indices into `loaded`; a library is walked once per architecture.
    std::deque<std::size_t> queue;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        if (loaded[i].isRoot) {
            queue.push_back(i);
            seen.insert(loaded[i].path);
        }
    }
    while (!queue.empty()) {
        const std::size_t index = queue.front();
        queue.pop_front();
        const macho::File& lib = machO.at(loaded[index].path);
        if (!contains(loaded[index].reached, arch)) {
            loaded[index].reached.push_back(arch);
        }
        const macho::Slice* slice = sliceOf(lib, arch);
        if (slice == nullptr) {
            loaded[index].lacking.push_back(arch);
            continue;
        }
        const std::string dir = FileUtils::dirname(loaded[index].path);
        const LoadRoot& from = *loaded[index].root;
        std::vector<std::size_t> own;
        addRunPaths(*slice, dir, own);
        std::vector<std::size_t> passed = own;
        for (const std::size_t id : loaded[index].inherited) {
            if (!contains(passed, id)) {
                passed.push_back(id);
            }
        }
        std::vector<std::size_t> searched = passed;
        if (&from == &runtimeRoot) {
            for (const std::size_t id : launcherRunPaths) {
                if (!contains(searched, id)) {
                    searched.push_back(id);
                }
            }
        }
        std::set<std::string> done;
        for (const macho::Dylib& d : slice->dylibs) {
            if (!done.insert(d.path).second || !isRelativeToLoader(d.path)) {
                continue; // an absolute path: the system's, or one that no bundle holds
            }
            const Resolved r = resolve(d.path, dir, searched, from);
            if (r.kind == Resolved::Kind::Missing) {
                noteMissing(index, d, r, arch, true);
            } else if (r.kind == Resolved::Kind::File && machO.count(r.path) == 0) {
                // A file of the bundle, read and found no Mach-O file: the loader refuses it
                // (a weak import aside, which the process may do without).
                FileId id;
                if (d.kind != macho::DylibKind::Weak && regularFileId(r.path, id) &&
                    inBundle.count(id) != 0 && notMachOPaths.insert(r.path).second) {
                    notMachO.push_back(NotMachO{index, r.path});
                }
            } else if (r.kind == Resolved::Kind::File && seen.insert(r.path).second) {
                const auto known = loadedAt.emplace(r.path, loaded.size());
                if (known.second) {
                    loaded.push_back(Loaded{r.path, &from, false, passed, {}, {}});
                }
                queue.push_back(known.first->second);
            }
        }
    }
}

void BinaryChecker::checkLoading(const std::string& runtime) {
    std::vector<std::string> archs;
    if (launcher.kind == macho::File::Kind::MachO) {
        launcherArchs = archsOf(launcher);
        archs = processArchs(launcherArchs, plist.architecturePriority).all();
    } else if (!runtime.empty()) {
        archs = archsOf(machO.at(runtime)); // no launcher to choose: every slice counts
    }
    if (launcher.kind == macho::File::Kind::MachO && machO.count(launcherPath) != 0) {
        loadedAt.emplace(launcherPath, loaded.size());
        loaded.push_back(Loaded{launcherPath, &launcherRoot, true, {}, {}, {}});
    }
    if (!runtime.empty() && loadedAt.emplace(runtime, loaded.size()).second) {
        loaded.push_back(Loaded{runtime, &runtimeRoot, true, {}, {}, {}});
    }
    for (const std::string& arch : archs) {
        std::vector<std::size_t> launcherRunPaths;
        if (const macho::Slice* s = sliceOf(launcher, arch)) {
            addRunPaths(*s, exeDir, launcherRunPaths);
        }
        walk(arch, launcherRunPaths);
    }
    // The slices no process loads: what they lack is a note.
    std::vector<std::size_t> allLauncherRunPaths;
    for (const macho::Slice& s : launcher.slices) {
        addRunPaths(s, exeDir, allLauncherRunPaths);
    }
    for (std::size_t index = 0; index < loaded.size(); ++index) {
        const std::string dir = FileUtils::dirname(loaded[index].path);
        const LoadRoot& from = *loaded[index].root;
        for (const macho::Slice& s : machO.at(loaded[index].path).slices) {
            const std::string arch = macho::archName(s.cpuType, s.cpuSubtype);
            if (contains(archs, arch)) {
                continue;
            }
            std::vector<std::size_t> searched;
            addRunPaths(s, dir, searched);
            for (const std::size_t id : loaded[index].inherited) {
                if (!contains(searched, id)) {
                    searched.push_back(id);
                }
            }
            if (&from == &runtimeRoot) {
                for (const std::size_t id : allLauncherRunPaths) {
                    if (!contains(searched, id)) {
                        searched.push_back(id);
                    }
                }
            }
            std::set<std::string> done;
            for (const macho::Dylib& d : s.dylibs) {
                if (!done.insert(d.path).second || !isRelativeToLoader(d.path)) {
                    continue;
                }
                const Resolved r = resolve(d.path, dir, searched, from);
                if (r.kind == Resolved::Kind::Missing) {
                    noteMissing(index, d, r, arch, false);
                }
            }
        }
    }

    // The findings, library by library in the order the walk met them.
    std::stable_sort(missing.begin(), missing.end(),
                     [](const Missing& a, const Missing& b) { return a.by < b.by; });
    std::size_t next = 0;
    for (std::size_t index = 0; index < loaded.size(); ++index) {
        const Loaded& lib = loaded[index];
        const macho::File& file = machO.at(lib.path);
        checkArchitectures(lib, file);
        checkPlatform(lib.path, file, &lib);
        for (; next < missing.size() && missing[next].by == index; ++next) {
            reportMissing(lib, file, missing[next]);
        }
        for (const NotMachO& n : notMachO) {
            if (n.by != index) {
                continue;
            }
            // Read, it was no Mach-O file; one that cannot be read is not judged here.
            const RegularFile library(n.path);
            if (!library.isOpen()) {
                continue;
            }
            const bool elf = beginsAsElf(library);
            findings.add(Code::NotMachO, false, n.path,
                         std::string("this library") + lib.root->needed + " is no Mach-O file" +
                             (elf ? " but an ELF file (a library for Linux)" : "") +
                             lib.root->fails,
                         "copy the library's macOS build into the bundle");
        }
    }
    for (const auto& file : machO) {
        if (file.second.kind == macho::File::Kind::MachO && loadedAt.count(file.first) == 0) {
            checkPlatform(file.first, file.second, nullptr);
        }
    }
}

void BinaryChecker::checkPlatform(const std::string& path, const macho::File& file,
                                  const Loaded* lib) {
    std::vector<std::string> loadedOther, other;
    for (const macho::Slice& s : file.slices) {
        const std::string arch = macho::archName(s.cpuType, s.cpuSubtype);
        if (otherPlatform(s)) {
            (lib != nullptr && contains(lib->reached, arch) ? loadedOther : other).push_back(arch);
        }
    }
    const bool loads = !loadedOther.empty();
    const std::vector<std::string>& archs = loads ? loadedOther : other;
    if (archs.empty()) {
        return;
    }
    const std::string subject = lib == nullptr ? std::string("the ") + kindOf(file)
                                : lib->isRoot  ? std::string(lib->root->self)
                                               : "this library" + std::string(lib->root->loaded);
    findings.add(Code::Platform, !loads, path,
                 subject + " is built for " + otherPlatforms(file, archs) +
                     whichSlices(file, archs) + ", not for macOS" +
                     (!loads ? std::string(", which no process on a Mac loads (the launcher's "
                                           "process does not load it)")
                      : lib->isRoot && lib->root == &launcherRoot
                          ? std::string(", so the system cannot start it on a Mac")
                          : ", so it cannot be loaded on a Mac"),
                 "build it for macOS (for example clang --target=arm64-apple-macos11)");
}

void BinaryChecker::reportMissing(const Loaded& lib, const macho::File& file, const Missing& m) {
    const bool isLoaded = !m.loadedArchs.empty();
    const std::vector<std::string>& needing = isLoaded ? m.loadedArchs : m.otherArchs;
    std::vector<std::string> archs; // in the file's order
    for (const std::string& a : archsOf(file)) {
        if (contains(needing, a)) {
            archs.push_back(a);
        }
    }
    // The slices are named when not all of them need it.
    const std::string slices = archs.size() < file.slices.size() ? whichSlices(file, archs) : "";
    std::string message = (lib.isRoot ? std::string(lib.root->self) + slices
                                      : "this library" + slices + lib.root->loaded) +
                          (m.weak ? " imports " : " needs ") + m.dependency +
                          (m.weak ? " weakly" : "") +
                          ", which resolves to no file of the bundle (" + m.tried + ")";
    if (!isLoaded) {
        message +=
            ", but " +
            processArchs(launcherArchs, plist.architecturePriority).described(launcherArchs) +
            (archs.size() == 1 ? ", so that slice is never loaded"
                               : ", so those slices are never loaded");
    } else if (!m.weak) {
        message += lib.root->fails;
    }
    findings.add(Code::UnresolvedLibrary, m.weak || !isLoaded, lib.path, message,
                 startsWith(m.dependency, "@rpath/")
                     ? "ship the library in one of the run paths, or add a run path to the "
                       "library that needs it (install_name_tool -add_rpath)"
                     : "ship the library where the path points");
}

struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipClose {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// How the unpacking of an entry ended.
enum class Unpacked { Whole, AtBound, Failed };

// Unpacks the rest of `entry` after the bytes in `data`, keeping at most `bound` bytes in all:
// AtBound when the entry holds more. `declared`, the size its directory states, only sizes
// the buffer (a lying directory costs a larger one, never more than the bound).
Unpacked unpack(zip_file_t* entry, std::size_t bound, std::uint64_t declared,
                std::vector<unsigned char>& data) {
    if (data.size() > bound) {
        return Unpacked::AtBound;
    }
    data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declared, bound)));
    unsigned char buffer[65536];
    zip_int64_t got = 0;
    while ((got = zip_fread(entry, buffer, sizeof buffer)) > 0) {
        const std::size_t n = static_cast<std::size_t>(got);
        if (n > bound - data.size()) {
            return Unpacked::AtBound;
        }
        data.insert(data.end(), buffer, buffer + n);
    }
    return got < 0 ? Unpacked::Failed : Unpacked::Whole;
}

const char archiveAdvice[] =
    "see what the archive holds (unzip -l): no application archive needs this much";

void BinaryChecker::checkArchive(const std::string& path) {
    const ArchiveLimits& limits = what.archiveLimits;
    if (checkLimitReached) {
        return; // said once, where the check stopped
    }
    RegularFile opened(path);
    int error = 0;
    const std::unique_ptr<zip_t, ZipDiscard> archive(
        opened.isOpen() ? zip_fdopen(opened.descriptor(), ZIP_RDONLY, &error) : nullptr);
    if (!archive) {
        return; // no zip archive after all
    }
    opened.release(); // the archive owns the descriptor now
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::size_t examined = 0;     // entries of this archive
    std::size_t fromArchive = 0;  // bytes unpacked from this archive
    const auto unpacked = [&](std::size_t n) {
        fromArchive += n;
        unpackedInCheck += n;
    };
    // What is left out when the check stops at entry `i`.
    const auto left = [count](zip_int64_t i) {
        return count - i == 1 ? std::string("the last entry is")
                              : "the last " + std::to_string(count - i) + " entries are";
    };
    const char* const rest = "the rest of this archive and the archives after it are not checked";
    for (zip_int64_t i = 0; i < count; ++i) {
        const zip_uint64_t index = static_cast<zip_uint64_t>(i);
        const char* name = zip_get_name(archive.get(), index, 0);
        if (name == nullptr || (*name != '\0' && name[std::strlen(name) - 1] == '/')) {
            continue;
        }
        // A directory can list one entry's data a thousand times, or list millions of entries:
        // what is examined is bounded per archive and per check.
        if (examined == limits.archiveEntries) {
            findings.add(Code::ArchiveLimit, false, path,
                         "the archive lists " + std::to_string(count) +
                             " entries; the check examines at most " +
                             std::to_string(limits.archiveEntries) +
                             " of one archive, so " + left(i) + " not checked",
                         archiveAdvice);
            return;
        }
        if (examinedInCheck == limits.checkEntries) {
            checkLimitReached = true;
            findings.add(Code::ArchiveLimit, false, path,
                         "the bundle's archives list more than " +
                             std::to_string(limits.checkEntries) +
                             " entries, the most the check examines, so it stops at the entry " +
                             name + " of this archive: " + rest,
                         archiveAdvice);
            return;
        }
        ++examined;
        ++examinedInCheck;
        const std::unique_ptr<zip_file_t, ZipClose> entry(zip_fopen_index(archive.get(), index, 0));
        if (!entry) {
            continue;
        }
        std::vector<unsigned char> data(8);
        const zip_int64_t got = zip_fread(entry.get(), data.data(), data.size());
        if (got < 0) {
            continue;
        }
        data.resize(static_cast<std::size_t>(got));
        unpacked(data.size());
        if (!macho::hasMagic(data.data(), data.size())) {
            continue;
        }
        // A small archive can unpack to gigabytes: the entry is read only up to the nearest
        // bound, whatever size its directory states.
        const std::size_t archiveLeft =
            limits.archiveBytes - std::min(limits.archiveBytes, fromArchive - data.size());
        const std::size_t checkLeft =
            limits.checkBytes - std::min(limits.checkBytes, unpackedInCheck - data.size());
        const std::size_t bound = std::min({limits.entryBytes, archiveLeft, checkLeft});
        zip_stat_t st;
        zip_stat_init(&st);
        const std::uint64_t declared =
            zip_stat_index(archive.get(), index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)
                ? st.size
                : 0;
        const std::size_t before = data.size();
        const Unpacked outcome = unpack(entry.get(), bound, declared, data);
        unpacked(data.size() - before);
        if (outcome == Unpacked::AtBound && bound == limits.entryBytes) {
            findings.add(Code::BadBinary, true, path,
                         std::string("the archive entry ") + name +
                             " has a Mach-O magic and unpacks to more than " +
                             std::to_string(limits.entryBytes >> 20) +
                             " MiB, more than any library needs; it is not read",
                         "check what the archive holds, and build the entry again");
            continue;
        }
        if (outcome == Unpacked::AtBound && bound == archiveLeft) {
            findings.add(Code::ArchiveLimit, false, path,
                         "the archive's Mach-O entries unpack to more than " +
                             std::to_string(limits.archiveBytes >> 20) +
                             " MiB, the most the check unpacks from one archive, so it stops at "
                             "the entry " +
                             name + ": " + left(i) + " not checked",
                         archiveAdvice);
            return;
        }
        if (outcome == Unpacked::AtBound) {
            checkLimitReached = true;
            findings.add(Code::ArchiveLimit, false, path,
                         "the Mach-O entries of the bundle's archives unpack to more than " +
                             std::to_string(limits.checkBytes >> 20) +
                             " MiB, the most the check unpacks, so it stops at the entry " + name +
                             " of this archive: " + rest,
                         archiveAdvice);
            return;
        }
        if (outcome == Unpacked::Failed) {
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
        checkMinimumSystem(path, std::string("the archive entry ") + name, file);
        if (!lacks.empty()) {
            findings.add(Code::UnsignedCodeInArchive, false, path,
                         std::string("the archive's entry ") + name + " is Mach-O code that " +
                             listed(lacks) +
                             ": the notary service checks code inside archives and rejects it",
                         "sign the entry with a Developer ID, --options runtime and --timestamp "
                         "before it is archived");
        }
    }
}

} // namespace

// Appends to both lists and leaves what they already hold. Files come first, sorted by path,
// followed by the entries of archives.
void checkBinaries(const BinaryCheck& what, Diagnostics& diagnostics,
                   std::vector<Binary>& binaries) {
    BinaryChecker(what, diagnostics, binaries).run();
}

std::string normalisedPath(const std::string& path) {
    const std::string normal = lexicallyNormal(path);
    bool dotDot = false;
    for (const std::filesystem::path& part : std::filesystem::path(path)) {
        dotDot = dotDot || part == "..";
    }
    struct stat given, shortened;
    if (dotDot && ::stat(path.c_str(), &given) == 0 &&
        (::stat(normal.c_str(), &shortened) != 0 || given.st_dev != shortened.st_dev ||
         given.st_ino != shortened.st_ino)) {
        std::error_code ec;
        const std::filesystem::path real = std::filesystem::canonical(path, ec);
        if (!ec) {
            return real.string();
        }
    }
    return normal;
}

} // namespace check
