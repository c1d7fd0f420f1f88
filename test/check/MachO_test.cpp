// The Mach-O reader on files linked here by clang and ld64.lld, checked against what LLVM's own
// tools read from the same files; on signatures the test writes from the layout; and on broken
// and hostile files, which give Broken (or NotMachO), never a crash or a read outside the bytes.
#include "share/native/check/MachO.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/ChildProcess.h"
#include "test/support/MachOFixtures.h"
#include "test/support/TempDir.h"

namespace {

namespace macho = check::macho;
using testsupport::macho::LinkOptions;
using testsupport::macho::Cms;
using testsupport::macho::SignatureLayout;
using testsupport::macho::Toolchain;
using Lines = std::vector<std::string>;
using Kind = macho::File::Kind;

// The files the tests here read, each linked when first asked for (the test processes are
// one per test) and removed at exit.
struct Fixture {
    // The file name inside the shared temporary folder, and also the key under which the path is
    // remembered.
    const char* name;
    // Not used when lipoOf names files: fixture() then joins those instead of linking anything.
    LinkOptions wanted;
    std::vector<std::string> lipoOf; // made universal from these instead
    // Bytes changed after linking (for what the linker does not write); null for none.
    std::function<void(std::string&)> patch = nullptr;
};

// Declared ahead because the two functions call each other: describeFixture() asks for the files a
// fixture is made from, and fixture() asks describeFixture() how to make one. The names must
// therefore form no cycle, or the calls would never end.
const std::string& fixture(const std::string& name);

// The install name becomes the library's LC_ID_DYLIB, which sliceSummary() reports and the damages
// with command 0xD overwrite.
LinkOptions lib(const char* target, const char* installName) {
    LinkOptions b;
    b.target = target;
    b.dylib = true;
    b.installName = installName;
    return b;
}

// Without run paths the executable gets no LC_RPATH at all, so the readers are also compared on
// files that have none.
LinkOptions exe(const char* target, std::vector<std::string> rpaths = {}) {
    LinkOptions b;
    b.target = target;
    b.rpaths = std::move(rpaths);
    return b;
}

// Gives the recipe for a name. Asking for a recipe can itself link files: the entries that name
// other fixtures call fixture() while the recipe is being built, so the inputs exist on disk
// before the file that needs them. A name that matches no branch gets the recipe of "old".
Fixture describeFixture(const std::string& name) {
    if (name == "x86exe") {
        return {"x86exe", exe("x86_64-apple-macos11", {"@loader_path/../Frameworks"}), {}};
    }
    if (name == "libx86.dylib") {
        LinkOptions b = lib("x86_64-apple-macos11", "@rpath/libx86.dylib");
        // For x86_64 the linker adds no signature unless asked, as "x86exe" shows. The signature
        // tests and the damages need one here, since they find the LC_CODE_SIGNATURE command of
        // this library and change what it points to.
        b.adhocSign = true;
        return {"libx86.dylib", b, {}};
    }
    if (name == "libdep.dylib") {
        return {"libdep.dylib", lib("arm64-apple-macos11", "@rpath/libdep.dylib"), {}};
    }
    if (name == "libweak.dylib") {
        return {"libweak.dylib", lib("arm64-apple-macos11", "@loader_path/libweak.dylib"), {}};
    }
    if (name == "libre.dylib") {
        return {
            "libre.dylib", lib("arm64-apple-macos11", "@executable_path/../lib/libre.dylib"), {}};
    }
    if (name == "libzell.dylib") {
        LinkOptions b = lib("arm64-apple-macos13", "@rpath/libzell.dylib");
        // Two run paths, so that the comparison with llvm-objdump also checks their order.
        b.rpaths = {"@loader_path", "@loader_path/server"};
        // One library of each way of linking, so that all three values of DylibKind are read from
        // one file: load, weak and re-exported.
        b.libs = {fixture("libdep.dylib")};
        b.weakLibs = {fixture("libweak.dylib")};
        b.reexportLibs = {fixture("libre.dylib")};
        b.sdkVersion = "14.0";
        return {"libzell.dylib", b, {}};
    }
    if (name == "armexe") {
        return {"armexe", exe("arm64-apple-macos11"), {}};
    }
    // The order matters: the tests expect slice 0 to be x86_64 without a signature and slice 1 to
    // be arm64 with the linker's.
    if (name == "universal") {
        return {"universal", {}, {fixture("x86exe"), fixture("armexe")}};
    }
    if (name == "ios") {
        return {"ios", exe("arm64-apple-ios14.0"), {}};
    }
    if (name == "libcatalyst.dylib") {
        return {
            "libcatalyst.dylib", lib("arm64-apple-ios14.0-macabi", "@rpath/libcatalyst.dylib"), {}};
    }
    if (name == "universal-ios") {
        return {"universal-ios", {}, {fixture("x86exe"), fixture("ios")}};
    }
    if (name == "fat64") {
        // The joined file is rewritten with the 64-bit form of the slice table; what the slices
        // hold must read the same as in "universal".
        return {"fat64", {}, {fixture("x86exe"), fixture("armexe")}, [](std::string& b) {
                    b = testsupport::macho::fat64(b);
                }};
    }
    if (name == "zippered" || name == "sdk0") {
        // Room for one more load command: a zippered slice lists Mac Catalyst beside macOS.
        LinkOptions b = exe("x86_64-apple-macos11");
        // Asks the linker to leave at least 0x100 (256) bytes free after the load commands.
        // addLoadCommand() needs that gap, because the contents that follow sit at fixed offsets
        // and cannot move.
        b.linkerFlags = {"-headerpad,0x100"};
        if (name == "zippered") {
            // Adds platform 6 with minimum 14.0 and SDK 14.2 to a slice linked for macOS 11.0. The
            // numbers differ on purpose from the macOS ones, so a reader that took the version
            // from the wrong command would give 14.0 and fail.
            return {"zippered", b, {}, [](std::string& bytes) {
                        testsupport::macho::addLoadCommand(
                            bytes, testsupport::macho::buildVersion(6, macho::version(14, 0),
                                                                    macho::version(14, 2)));
                    }};
        }
        // 0x32 is LC_BUILD_VERSION. Its words are the command, its size, the platform, the minimum
        // version and the SDK, so the SDK lies at 4 * 4 = 16 bytes from its start.
        return {"sdk0", b, {}, [](std::string& bytes) {
                    testsupport::macho::putLE32(bytes,
                                                testsupport::macho::commandAt(bytes, 0x32) + 16, 0);
                }};
    }
    // A deployment target before macOS 10.14 gets the older LC_VERSION_MIN_MACOSX command instead
    // of LC_BUILD_VERSION, so this fixture takes the reader and the oracle through their other way
    // of finding a version.
    LinkOptions old = exe("x86_64-apple-macos10.13");
    old.sdkVersion = "10.15";
    return {"old", old, {}};
}

using testsupport::macho::putBE32;
using testsupport::macho::putLE32;

// Returns the path of a fixture, making the file on the first call and taking it from the map
// afterwards. The file is shared by all callers in the process, so a test that wants to change it
// must work on a copy.
const std::string& fixture(const std::string& name) {
    // Static, so the folder outlives every test in the process and its destructor runs at exit. As
    // a local it would be gone while the map still named files in it.
    static testsupport::TempDir dir;
    static std::map<std::string, std::string> made;
    const auto found = made.find(name);
    if (found != made.end()) {
        return found->second;
    }
    // This call may come back into fixture() for other names and add them to the map. Nothing
    // looked up above is used after it, and the entry for this name is added only at the end, once
    // its file is complete.
    const Fixture f = describeFixture(name);
    const std::string path = dir / f.name;
    if (f.lipoOf.empty()) {
        Toolchain::get().build(f.wanted, path);
    } else {
        Toolchain::get().lipo(f.lipoOf, path);
    }
    // Patches run on the finished file, after linking or joining, because they depend on where the
    // linker put the load commands.
    if (f.patch) {
        std::string bytes = testsupport::readFile(path);
        f.patch(bytes);
        testsupport::writeFile(path, bytes);
    }
    // The reference stays valid when later fixtures are added, since a std::map never moves its
    // elements. An unordered or flat container with values stored in an array would not promise
    // that.
    return made.emplace(name, path).first->second;
}

// Every name describeFixture() knows. A new fixture must be added here too, or it is not compared
// with LLVM's tools.
const char* const allFixtures[] = {
    "x86exe", "libx86.dylib", "libdep.dylib", "libweak.dylib", "libre.dylib",       "libzell.dylib",
    "armexe", "universal",    "old",          "ios",           "libcatalyst.dylib", "universal-ios",
    "fat64",  "zippered",     "sdk0"};

// llvm-objdump's words for the platforms of the fixtures.
std::string llvmPlatform(std::uint32_t platform) {
    switch (platform) {
    case 1:
        return "macos";
    case 2:
        return "ios";
    case 6:
        return "macCatalyst";
    default:
        // A platform without a word here shows up as its number in the lines that are compared.
        return std::to_string(platform);
    }
}

// What a slice holds, in the words of llvm-objdump's load commands.
Lines sliceSummary(const macho::Slice& s) {
    // The order of the lines is part of the comparison: architecture, platforms, versions,
    // identity, libraries, run paths, signature. oracleSummaries() joins its groups in this same
    // order, so a change to one needs the same change to the other.
    Lines out{"arch " + macho::archName(s.cpuType, s.cpuSubtype)};
    for (std::uint32_t p : s.platforms) {
        out.push_back("platform " + llvmPlatform(p));
    }
    if (s.hasVersion) {
        out.push_back("minos " + macho::versionText(s.minos));
        // llvm-objdump prints "n/a" for an SDK of 0, as in the "sdk0" fixture, where versionText()
        // would give a number.
        out.push_back("sdk " + (s.sdk == 0 ? std::string("n/a") : macho::versionText(s.sdk)));
    }
    if (!s.installName.empty()) {
        out.push_back("LC_ID_DYLIB " + s.installName);
    }
    for (const macho::Dylib& d : s.dylibs) {
        out.push_back(std::string(d.kind == macho::DylibKind::Load   ? "LC_LOAD_DYLIB "
                                  : d.kind == macho::DylibKind::Weak ? "LC_LOAD_WEAK_DYLIB "
                                                                     : "LC_REEXPORT_DYLIB ") +
                      d.path);
    }
    for (const std::string& r : s.rpaths) {
        out.push_back("LC_RPATH " + r);
    }
    // Only the presence of the command is compared, because llvm-objdump prints where the
    // signature lies but not what kind it is. The kinds are checked by the Signatures tests.
    if (s.signature != macho::Signature::None) {
        out.push_back("LC_CODE_SIGNATURE");
    }
    return out;
}

// llvm-objdump writes "@rpath/libdep.dylib (offset 24)", of which only the path is kept. Searching
// from the end means that a path that holds the same words itself loses only the part the tool
// added.
std::string stripOffset(const std::string& value) {
    const std::size_t at = value.rfind(" (offset ");
    return at == std::string::npos ? value : value.substr(0, at);
}

bool contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The same from llvm-objdump --macho --private-headers --arch=all and llvm-lipo -info, both run
// once for all the files: of each file one list per slice, in the file's order.
std::map<std::string, std::vector<Lines>> oracleSummaries(const Lines& paths) {
    // Two tools are needed: llvm-lipo gives the architecture names in the spelling of archName(),
    // and llvm-objdump gives the load commands. Their outputs are joined by path and by the
    // position of the slice in the file.
    Toolchain& t = Toolchain::get();
    Lines lipo{t.tool("llvm-lipo"), "-info"},
        objdump{t.tool("llvm-objdump"), "--macho", "--private-headers", "--arch=all"};
    lipo.insert(lipo.end(), paths.begin(), paths.end());
    objdump.insert(objdump.end(), paths.begin(), paths.end());
    // "Non-fat file: P is architecture: A", "Architectures in the fat file: P are: A B".
    std::map<std::string, Lines> archs;
    for (const std::string& line : testsupport::splitLines(t.run(lipo))) {
        for (const std::string& p : paths) {
            // The space after the path keeps "/d/universal" from matching the line of
            // "/d/universal-ios". In "Architectures in the fat file: /d/universal are: x86_64
            // arm64", the next ": " after the path ends the word "are", and the list starts two
            // characters on.
            const std::size_t at = line.find(": " + p + " ");
            if (at == std::string::npos) {
                continue;
            }
            const std::string list = line.substr(line.find(": ", at + 2 + p.size()) + 2);
            // Splits the list at spaces. A space at the end or two in a row give no empty name,
            // and the last name is ended by the size of the list, since find() then returns npos.
            for (std::size_t pos = 0; pos < list.size();) {
                const std::size_t end = std::min(list.find(' ', pos), list.size());
                if (end > pos) {
                    archs[p].push_back(list.substr(pos, end - pos));
                }
                pos = end + 1;
            }
        }
    }
    // Per slice: the architecture, the version, the identity, the libraries, the run paths and
    // the signature, each group in the file's order, as sliceSummary() lists them.
    struct Groups {
        Lines arch, platforms, version, id, dylibs, rpaths, signature;
        // Whether the version lines came from a macOS command. Once true, no later command of the
        // slice may replace them.
        bool macOSVersion = false;
    };
    std::map<std::string, std::vector<Groups>> groups;
    // The file being read and the command being collected. Both are empty until the output names
    // the first one.
    std::string current, cmd;
    // The words and values printed for the current command, kept until flush() knows that the
    // command is complete.
    std::map<std::string, std::string> fields;
    // Files the command collected so far under the last slice of the current file. The output has
    // no mark for the end of a command, so this runs whenever something new starts: another
    // command, another header, another file, or the end of the output. It must run before current
    // is changed or a slice is added, or the command would land in the wrong one.
    const auto flush = [&]() {
        // Before the first header of a file there is no slice to add to. Looking up the empty name
        // at the very start leaves an entry without slices, which adds nothing to the result.
        if (groups[current].empty()) {
            return;
        }
        Groups& g = groups[current].back();
        // Empty for commands that carry no version, which then go on to the branches below.
        std::string platform = cmd == "LC_BUILD_VERSION"        ? fields["platform"]
                               : cmd == "LC_VERSION_MIN_MACOSX" ? "macos"
                                                                : "";
        if (!platform.empty()) {
            // A platform named by two commands of a slice is listed once, at its first place.
            if (!contains(g.platforms, "platform " + platform)) {
                g.platforms.push_back("platform " + platform);
            }
            // The first version counts, or the macOS one of a slice for several platforms.
            if (g.version.empty() || (!g.macOSVersion && platform == "macos")) {
                // LC_BUILD_VERSION prints "minos" and LC_VERSION_MIN_MACOSX prints "version".
                // "minos" is looked for first, because a build version command may also print a
                // "version" for the tool that wrote it.
                g.version = {"minos " + fields[fields.count("minos") ? "minos" : "version"],
                             "sdk " + fields["sdk"]};
                g.macOSVersion = platform == "macos";
            }
        } else if (cmd == "LC_ID_DYLIB") {
            g.id.push_back(cmd + " " + stripOffset(fields["name"]));
        } else if (cmd == "LC_LOAD_DYLIB" || cmd == "LC_LOAD_WEAK_DYLIB" ||
                   cmd == "LC_REEXPORT_DYLIB") {
            g.dylibs.push_back(cmd + " " + stripOffset(fields["name"]));
        } else if (cmd == "LC_RPATH") {
            g.rpaths.push_back(cmd + " " + stripOffset(fields["path"]));
        } else if (cmd == "LC_CODE_SIGNATURE") {
            g.signature.push_back(cmd);
        }
        // Cleared for the next command. The table printed under "Mach header" is dropped here as
        // well: its words are collected into fields, but no cmd goes with them.
        cmd.clear();
        fields.clear();
    };
    for (const std::string& line : testsupport::splitLines(t.run(objdump))) {
        // A thin file is announced as "P:" and a slice of a universal one as "P (architecture
        // A):". Comparing with the known paths, and not just looking for a colon, keeps other
        // lines that end in one from being taken for a file.
        const bool fileLine = std::any_of(paths.begin(), paths.end(), [&](const std::string& p) {
            return line == p + ":" || line.rfind(p + " (architecture ", 0) == 0;
        });
        if (fileLine) {
            flush();
            const std::size_t arch = line.find(" (architecture ");
            // Cuts the line back to the bare path, which is the key in archs and groups: up to "
            // (architecture ", or without the colon at the end. All slices of a universal file so
            // collect under one key.
            current = line.substr(0, arch != std::string::npos ? arch : line.size() - 1);
        } else if (line == "Mach header") {
            flush();
            std::vector<Groups>& slices = groups[current];
            Groups g;
            // The number of slices seen so far is the index of this one, so the second header of
            // "universal" takes the second name from llvm-lipo, arm64. Should llvm-lipo list
            // fewer, at() throws and the test fails.
            g.arch = {"arch " + archs[current].at(slices.size())};
            slices.push_back(g);
        } else if (line.rfind("Load command", 0) == 0) {
            flush();
        } else {
            // Splits an indented line into its first word and the rest, so "  name
            // @rpath/libre.dylib (offset 24)" gives the key "name" and a value that may hold
            // spaces. Lines of one word or none have no value and are passed over.
            const std::size_t start = line.find_first_not_of(' ');
            const std::size_t space =
                start == std::string::npos ? std::string::npos : line.find(' ', start);
            if (space == std::string::npos) {
                continue;
            }
            const std::string key = line.substr(start, space - start);
            const std::string value = line.substr(line.find_first_not_of(' ', space));
            if (key == "cmd") {
                cmd = value;
            } else {
                // emplace() keeps the first value when a word comes twice in one command, so a
                // later line cannot replace what was read.
                fields.emplace(key, value);
            }
        }
    }
    // The last command of the last file has nothing after it that would file it.
    flush();
    std::map<std::string, std::vector<Lines>> out;
    for (const auto& file : groups) {
        for (const Groups& g : file.second) {
            Lines s;
            for (const Lines* part :
                 {&g.arch, &g.platforms, &g.version, &g.id, &g.dylibs, &g.rpaths, &g.signature}) {
                s.insert(s.end(), part->begin(), part->end());
            }
            out[file.first].push_back(s);
        }
    }
    return out;
}

// A path that the tools did not report gives an empty list, which then differs from what the
// reader found.
std::vector<Lines> oracleSummary(const std::string& path) {
    return oracleSummaries({path})[path];
}

std::vector<Lines> readerSummary(const macho::File& f) {
    std::vector<Lines> out;
    for (const macho::Slice& s : f.slices) {
        out.push_back(sliceSummary(s));
    }
    return out;
}

// All fixtures are linked before the tools run, since each tool is started once with the whole
// list. The summaries are compared slice by slice and line by line, order included.
TEST(MachOReader, AgreesWithTheLLVMToolsOnLinkedFiles) {
    SKIP_IF_NO_MACHO_TOOLS();
    Lines paths;
    for (const char* name : allFixtures) {
        paths.push_back(fixture(name));
    }
    const std::map<std::string, std::vector<Lines>> oracle = oracleSummaries(paths);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const macho::File f = macho::readFile(path);
        ASSERT_EQ(Kind::MachO, f.kind) << f.problem;
        // Checked before at(), so that a file missing from the tools' output fails with its name
        // and not with an exception.
        ASSERT_EQ(1u, oracle.count(path));
        EXPECT_EQ(oracle.at(path), readerSummary(f));
    }
}

// The fixtures are linked by running ld64.lld as clang's driver would: the command for each
// kind of fixture is the one the driver prints (-###) for the same options, the object it
// compiles aside.
TEST(MachOFixtures, LinkAsClangsDriverWould) {
    SKIP_IF_NO_MACHO_TOOLS();
    Toolchain& t = Toolchain::get();
    testsupport::TempDir dir;
    const std::string dep = dir / "libdep.dylib";
    // An empty file is enough: the driver only prints its commands here, and linkCommand() only
    // lists the arguments, so nothing opens it as a library.
    testsupport::writeFile(dep, "");
    // The options set below go by index into this list, so a new kind belongs at the end.
    std::vector<LinkOptions> kinds = {exe("x86_64-apple-macos11", {"@loader_path/../Frameworks"}),
                                      lib("arm64-apple-macos13", "@rpath/libzell.dylib"),
                                      exe("arm64-apple-ios14.0"),
                                      lib("arm64-apple-ios14.0-macabi", "@rpath/libcat.dylib"),
                                      exe("x86_64-apple-macos10.13"),
                                      exe("arm64-apple-macos12.0")};
    kinds[1].rpaths = {"@loader_path", "@loader_path/server"};
    kinds[1].libs = {dep};
    kinds[1].weakLibs = {dep};
    kinds[1].reexportLibs = {dep};
    kinds[1].sdkVersion = "14.0";
    kinds[2].adhocSign = true;
    kinds[4].sdkVersion = "10.15";
    kinds[5].noSign = true;
    kinds[5].linkerFlags = {"-headerpad,0x100"};
    for (const LinkOptions& k : kinds) {
        SCOPED_TRACE(k.target);
        Lines ours = t.linkCommand(k, "OBJECT", dir / "out");
        // The driver must get the same SDK folder as our command, or the two would differ in a
        // path that says nothing about the options. It is the argument after "-syslibroot".
        const auto sysroot = std::find(ours.begin(), ours.end(), "-syslibroot");
        ASSERT_NE(ours.end(), sysroot);
        // The driver names its temporary object after the source, "lib-" or "main-" and some more
        // letters, and the comparison below knows it by that.
        const std::string source = dir / (k.dylib ? "lib.c" : "main.c");
        testsupport::writeFile(source, "int f(void) { return 0; }\n");
        Lines driver{t.tool("clang"),
                     "--target=" + k.target,
                     "-isysroot",
                     *(sysroot + 1),
                     "-fuse-ld=lld",
                     "-nostdlib",
                     "-o",
                     dir / "out"};
        if (k.dylib) {
            driver.insert(driver.end(), {"-shared", "-Wl,-install_name," + k.installName});
        }
        driver.insert(driver.end(), {source, "-lSystem"});
        // The options follow the order in which linkCommand() lists them, because the driver hands
        // them on in the order given and the two lists are compared as sequences.
        for (const std::string& r : k.rpaths) {
            driver.push_back("-Wl,-rpath," + r);
        }
        driver.insert(driver.end(), k.libs.begin(), k.libs.end());
        for (const std::string& l : k.weakLibs) {
            driver.push_back("-Wl,-weak_library," + l);
        }
        for (const std::string& l : k.reexportLibs) {
            driver.push_back("-Wl,-reexport_library," + l);
        }
        if (k.adhocSign) {
            driver.push_back("-Wl,-adhoc_codesign");
        }
        if (k.noSign) {
            driver.push_back("-Wl,-no_adhoc_codesign");
        }
        for (const std::string& f : k.linkerFlags) {
            driver.push_back("-Wl," + f);
        }
        // Makes the driver print the commands it would run, on its error output, and run none of
        // them. The source is therefore never compiled.
        driver.push_back("-###");
        const testsupport::ChildResult r = testsupport::runProcess(driver);
        ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
        // The linker's line, each argument quoted; the object the driver would compile is
        // a temporary file named after the source.
        Lines theirs;
        for (const std::string& line : r.errLines()) {
            // The quote after the name is the one that closes the program's argument, so this
            // picks the linker's line and not the compiler's. Without such a line theirs stays
            // empty and the comparison fails.
            if (line.find("ld64.lld\"") == std::string::npos) {
                continue;
            }
            // At the head of the loop, at is the quote that opens an argument. The inner loop
            // leaves it on the closing quote, so the search from at + 1 finds the next opening
            // one.
            for (std::size_t at = line.find('"'); at != std::string::npos;
                 at = line.find('"', at + 1)) {
                std::string arg;
                for (++at; at < line.size() && line[at] != '"'; ++at) {
                    // A backslash inside the quotes stands for the character after it, so an
                    // escaped quote does not end the argument.
                    if (line[at] == '\\' && at + 1 < line.size()) {
                        ++at;
                    }
                    arg += line[at];
                }
                // For an argument without a slash, rfind() gives npos and npos + 1 is 0, so the
                // whole argument is taken.
                const std::string base = arg.substr(arg.rfind('/') + 1);
                if (arg.rfind("-L", 0) == 0) {
                    continue; // from the environment's LIBRARY_PATH
                }
                // Turns "/tmp/lib-1a2b3c.o" into the "OBJECT" that linkCommand() was given. The
                // prefix is tested as well as the ending, so that another object on the line would
                // still show as a difference.
                const bool object = arg.size() > 2 && arg.compare(arg.size() - 2, 2, ".o") == 0 &&
                                    base.rfind(k.dylib ? "lib-" : "main-", 0) == 0;
                theirs.push_back(object ? "OBJECT" : arg);
            }
        }
        EXPECT_EQ(theirs, ours);
    }
}

// What the oracle above cannot show: the exact reading of each file.
TEST(MachOReader, ReadsWhatEachFixtureWasLinkedWith) {
    SKIP_IF_NO_MACHO_TOOLS();
    const macho::File lib = macho::readFile(fixture("libzell.dylib"));
    ASSERT_EQ(Kind::MachO, lib.kind) << lib.problem;
    ASSERT_EQ(1u, lib.slices.size());
    const macho::Slice& s = lib.slices[0];
    EXPECT_EQ(macho::fileDylib, s.fileType);
    EXPECT_EQ(macho::version(13, 0), s.minos);
    EXPECT_EQ(macho::version(14, 0), s.sdk);
    EXPECT_EQ(macho::platformMacOS, s.platform);
    // ld64.lld signs arm64 output itself, ad hoc and marked as the linker's.
    EXPECT_EQ(macho::Signature::Linker, s.signature);
    EXPECT_EQ(macho::flagAdhoc | macho::flagLinkerSigned, s.codeDirectoryFlags);
    EXPECT_FALSE(s.cms);

    const macho::File x86 = macho::readFile(fixture("x86exe"));
    ASSERT_EQ(1u, x86.slices.size());
    EXPECT_EQ(macho::Signature::None, x86.slices[0].signature);
    EXPECT_EQ(macho::fileExecute, x86.slices[0].fileType);
    // The x86_64 library was signed because the linker was told to, and is still marked as signed
    // by the linker, not as plain ad hoc.
    EXPECT_EQ(macho::Signature::Linker,
              macho::readFile(fixture("libx86.dylib")).slices.at(0).signature);

    const macho::File fat = macho::readFile(fixture("universal"));
    EXPECT_TRUE(fat.universal);
    ASSERT_EQ(2u, fat.slices.size());
    EXPECT_EQ("x86_64", macho::archName(fat.slices[0].cpuType, fat.slices[0].cpuSubtype));
    EXPECT_EQ("arm64", macho::archName(fat.slices[1].cpuType, fat.slices[1].cpuSubtype));
    EXPECT_EQ(macho::Signature::None, fat.slices[0].signature);
    EXPECT_EQ(macho::Signature::Linker, fat.slices[1].signature);
    const std::string bytes = testsupport::readFile(fixture("universal"));
    // Offsets are counted from the start of the universal file, so each slice has to end within
    // its bytes.
    for (const macho::Slice& slice : fat.slices) {
        EXPECT_LE(slice.offset + slice.size, bytes.size());
    }

    // The platform judged: the one named, or macOS when a zippered slice names it beside Mac
    // Catalyst; an SDK of 0 names none.
    struct PlatformCase {
        const char* fixture;
        // The platform the slice is judged by; platforms below is the list of all it names, in the
        // file's order.
        std::uint32_t platform;
        std::vector<std::uint32_t> platforms;
        std::uint32_t minos, sdk;
    };
    const PlatformCase platforms[] = {
        {"ios", macho::platformIOS, {2}, macho::version(14, 0), macho::version(11, 0)},
        {"zippered", macho::platformMacOS, {1, 6}, macho::version(11, 0), macho::version(11, 0)},
        {"sdk0", macho::platformMacOS, {1}, macho::version(11, 0), 0},
        {"old", macho::platformMacOS, {1}, macho::version(10, 13), macho::version(10, 15)},
    };
    // The "zippered" row is the telling one: it lists {1, 6} but is judged as macOS, with the
    // minimum 11.0 of the linked command and not the 14.0 of the one added by the patch.
    for (const PlatformCase& c : platforms) {
        const macho::File f = macho::readFile(fixture(c.fixture));
        ASSERT_EQ(1u, f.slices.size()) << c.fixture << ": " << f.problem;
        EXPECT_EQ(c.platform, f.slices[0].platform) << c.fixture;
        EXPECT_EQ(c.platforms, f.slices[0].platforms) << c.fixture;
        EXPECT_EQ(c.minos, f.slices[0].minos) << c.fixture;
        EXPECT_EQ(c.sdk, f.slices[0].sdk) << c.fixture;
    }
    // With no macOS command beside it, Mac Catalyst is itself the platform.
    EXPECT_EQ(macho::platformMacCatalyst,
              macho::readFile(fixture("libcatalyst.dylib")).slices.at(0).platform);
    // Each slice is judged alone: macOS in the first does not hide iOS in the second.
    const macho::File mixed = macho::readFile(fixture("universal-ios"));
    ASSERT_EQ(2u, mixed.slices.size());
    EXPECT_EQ(macho::platformMacOS, mixed.slices[0].platform);
    EXPECT_EQ(macho::platformIOS, mixed.slices[1].platform);
    EXPECT_TRUE(macho::readFile(fixture("fat64")).universal);
}

struct SignatureCase {
    const char* name;
    // What superBlob() writes; the members after it are what the reader must make of it.
    SignatureLayout wanted;
    macho::Signature kind;
    // Whether a signer with a signature was found. A CMS blob that is empty, one byte long or
    // without a signature counts as none.
    bool cms;
    bool timestamp;
};

// googletest finds this by the type's namespace and prints the name for a failing case. Without it
// the message would be a dump of the structure's bytes.
void PrintTo(const SignatureCase& c, std::ostream* os) {
    *os << c.name;
}

// Must stay above signatureCases, which copies it: objects at namespace scope are initialized in
// the order they are defined in the file.
const std::string debugEntitlements =
    testsupport::macho::entitlementsPlist({"com.apple.security.get-task-allow"});

// The flags are 0x2 for ad hoc, 0x10000 for the hardened runtime and 0x20000 for the linker's own
// signature, so 0x20002 is ad hoc and linker-signed. The flags alone do not decide the kind: 0x0
// without a CMS blob is still ad hoc, because only a signer makes an identity. The last member of
// the layout selects BER lengths, which the reader must follow to the same answer as the usual
// encoding.
const SignatureCase signatureCases[] = {
    {"linker-signed", {0x20002, "", Cms::None, false}, macho::Signature::Linker, false, false},
    {"ad hoc, empty CMS", {0x2, "", Cms::Empty, false}, macho::Signature::Adhoc, false, false},
    {"ad hoc, hardened",
     {0x10002, debugEntitlements, Cms::Empty, false},
     macho::Signature::Adhoc,
     false,
     false},
    {"no flags, no CMS", {0x0, "", Cms::None, false}, macho::Signature::Adhoc, false, false},
    {"identity", {0x0, "", Cms::Signed, false}, macho::Signature::Identity, true, false},
    {"identity, hardened, timestamp",
     {0x10000, debugEntitlements, Cms::Timestamped, false},
     macho::Signature::Identity,
     true,
     true},
    {"identity, timestamp, BER lengths",
     {0x10000, "", Cms::Timestamped, true},
     macho::Signature::Identity,
     true,
     true},
    {"identity, BER lengths, no timestamp",
     {0x10000, "", Cms::Signed, true},
     macho::Signature::Identity,
     true,
     false},
    // No signer with a signature: no identity, whatever the flags leave out.
    {"hardened, a CMS blob of one byte",
     {0x10000, "", Cms::OneByte, false},
     macho::Signature::Adhoc,
     false,
     false},
    {"no certificates, an empty signature, a timestamp attribute without values",
     {0x10000, "", Cms::NoSignature, false},
     macho::Signature::Adhoc,
     false,
     false},
    {"a timestamp attribute whose token signs no TSTInfo",
     {0x10000, "", Cms::NotTstInfo, false},
     macho::Signature::Identity,
     true,
     false},
};

class Signatures : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(Signatures, KindFlagsEntitlementsAndTimestamp) {
    SKIP_IF_NO_MACHO_TOOLS();
    const SignatureCase& c = GetParam();
    testsupport::TempDir dir;
    const std::string path = dir / "signed";
    // A copy, because the fixture is shared by everything else that runs in this process.
    testsupport::copyFile(fixture("libx86.dylib"), path);
    testsupport::macho::replaceSignature(path, testsupport::macho::superBlob(c.wanted));
    const macho::File f = macho::readFile(path);
    ASSERT_EQ(Kind::MachO, f.kind) << f.problem;
    const macho::Slice& s = f.slices.at(0);
    EXPECT_EQ(c.kind, s.signature);
    // The flags must come back exactly as written, also where the kind rests on something else.
    EXPECT_EQ(c.wanted.flags, s.codeDirectoryFlags);
    EXPECT_EQ(c.cms, s.cms);
    EXPECT_EQ(c.timestamp, s.timestamp);
    // Two separate facts: whether there is an entitlements blob, and its text, which must match
    // byte for byte.
    EXPECT_EQ(!c.wanted.entitlementsXml.empty(), s.hasEntitlements);
    EXPECT_EQ(c.wanted.entitlementsXml, s.entitlementsXml);
    // LLVM's tools still read the file as before: only the signature's bytes changed.
    EXPECT_EQ(oracleSummary(path), readerSummary(f));
}

INSTANTIATE_TEST_SUITE_P(WrittenFromTheLayout, Signatures, ::testing::ValuesIn(signatureCases));

// ---- Broken and hostile files.

// Offsets in the x86_64 library as ld64.lld lays it out: the header, then load commands.
std::size_t commandOffset(const std::string& bytes, std::uint32_t cmd) {
    // A 64-bit header is 32 bytes long and holds the number of commands at 16. Each command starts
    // with its type and then its size, which leads to the next one.
    std::size_t pos = 32;
    for (std::uint32_t i = 0; i < testsupport::macho::getLE32(bytes, 16); ++i) {
        if (testsupport::macho::getLE32(bytes, pos) == cmd) {
            return pos;
        }
        pos += testsupport::macho::getLE32(bytes, pos + 4);
    }
    // The test is marked as failed, and the 0 returned is still an offset inside the file for the
    // write that follows.
    ADD_FAILURE() << "no load command " << cmd;
    return 0;
}

struct Damage {
    const char* name;
    std::function<void(std::string&)> apply;
    Kind kind;
    const char* problem; // a part of the problem's text; "" for NotMachO
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

// 0x1D is LC_CODE_SIGNATURE, with the file offset of the signature at 8 and its size at 12. The
// offset can be used on the bytes directly because this library is thin.
std::size_t signatureAt(const std::string& b) {
    return testsupport::macho::getLE32(b, commandOffset(b, 0x1D) + 8);
}

// Offsets used: 16 and 20 are the header's command count and total size, and 36 is the first
// command's size (32 + 4). In the signature, 4 is the length, 8 the count, 12 the first blob's
// slot and 16 its offset. That header and one index entry take 20 bytes, and the linker rounds up
// to 24, where its CodeDirectory starts, with its length at 28. Signature numbers are big-endian
// and load commands little-endian, hence the two ways of writing.
const Damage damages[] = {
    {"load commands larger than the file", [](std::string& b) { putLE32(b, 20, 0x7FFFFFF0); },
     Kind::Broken, "the load commands (2147483632 bytes) run past the end of the file"},
    {"more commands than fit", [](std::string& b) { putLE32(b, 16, 0xFFFFFFFF); }, Kind::Broken,
     "lies past the end of the load commands"},
    {"a command of size 0", [](std::string& b) { putLE32(b, 36, 0); }, Kind::Broken,
     "load command 0 has a size (0)"},
    {"a command past the others' end", [](std::string& b) { putLE32(b, 36, 0x10000); },
     Kind::Broken, "load command 0 has a size (65536)"},
    {"an identity's string outside its command",
     [](std::string& b) { putLE32(b, commandOffset(b, 0xD) + 8, 4096); }, Kind::Broken,
     "lies outside the command"},
    {"an identity's string without its end",
     [](std::string& b) {
         // The name of an LC_ID_DYLIB command starts at 24 and is padded with zeros up to the
         // command's size. Filling all of it removes every zero that could end the string.
         const std::size_t at = commandOffset(b, 0xD);
         const std::uint32_t size = testsupport::macho::getLE32(b, at + 4);
         for (std::size_t i = at + 24; i < at + size; ++i) {
             b[i] = 'x';
         }
     },
     Kind::Broken, "has no end inside the command"},
    {"a signature past the end",
     [](std::string& b) { putLE32(b, commandOffset(b, 0x1D) + 12, 0x100000); }, Kind::Broken,
     "runs past the end of the file"},
    {"a signature offset past the end",
     [](std::string& b) { putLE32(b, commandOffset(b, 0x1D) + 8, 0xFFFFFFF0); }, Kind::Broken,
     "runs past the end of the file"},
    {"a signature that is no SuperBlob",
     [](std::string& b) { putBE32(b, signatureAt(b), 0x12345678); }, Kind::Broken,
     "the code signature is no SuperBlob"},
    {"a SuperBlob longer than the signature",
     [](std::string& b) { putBE32(b, signatureAt(b) + 4, 0x7FFFFFFF); }, Kind::Broken,
     "does not fit"},
    {"a SuperBlob index past its end",
     [](std::string& b) { putBE32(b, signatureAt(b) + 8, 0x10000000); }, Kind::Broken,
     "index of 268435456 blobs runs past its end"},
    {"a blob offset past the end",
     [](std::string& b) { putBE32(b, signatureAt(b) + 16, 0x7FFFFFF0); }, Kind::Broken,
     "lies past its end"},
    {"a blob length past the end",
     [](std::string& b) { putBE32(b, signatureAt(b) + 24 + 4, 0x7FFFFFF0); }, Kind::Broken,
     "runs past its end"},
    {"a CodeDirectory with a wrong magic",
     [](std::string& b) { putBE32(b, signatureAt(b) + 24, 0xFADE0C01); }, Kind::Broken,
     "CodeDirectory blob has a wrong magic"},
    {"no CodeDirectory", [](std::string& b) { putBE32(b, signatureAt(b) + 12, 2); }, Kind::Broken,
     "holds no CodeDirectory"},
    {"a CodeDirectory too short for its flags",
     [](std::string& b) { putBE32(b, signatureAt(b) + 24 + 4, 12); }, Kind::Broken,
     "too short for its flags"},
    {"no magic at all", [](std::string& b) { putLE32(b, 0, 0x464C457F); }, Kind::NotMachO, ""},
};

class Damaged : public ::testing::TestWithParam<Damage> {};

// Each case changes a fresh copy in memory, so no case sees the damage of another.
TEST_P(Damaged, GivesBrokenWithWhatDoesNotFit) {
    SKIP_IF_NO_MACHO_TOOLS();
    std::string bytes = testsupport::readFile(fixture("libx86.dylib"));
    GetParam().apply(bytes);
    const macho::File f = macho::readBytes(bytes.data(), bytes.size());
    EXPECT_EQ(GetParam().kind, f.kind);
    // A broken file gives no slices at all, not even those read before the fault, so a caller
    // cannot judge it by half of its contents.
    EXPECT_TRUE(f.slices.empty());
    // The empty text of the NotMachO case is found in any string, so this line asks nothing of it.
    EXPECT_NE(std::string::npos, f.problem.find(GetParam().problem)) << f.problem;
}

INSTANTIATE_TEST_SUITE_P(OneFaultEach, Damaged, ::testing::ValuesIn(damages));

// Every prefix of a file is broken (or, shorter than a magic or a fat header, no Mach-O file):
// a signed one ends inside its signature, an unsigned one inside its segments, a universal one
// inside its slices.
TEST(MachOReader, EveryTruncationIsBrokenNeverARead) {
    SKIP_IF_NO_MACHO_TOOLS();
    for (const std::string& path :
         {fixture("libzell.dylib"), fixture("x86exe"), fixture("universal")}) {
        const std::string bytes = testsupport::readFile(path);
        const bool fat = macho::readFile(path).universal;
        // Cuts at every byte through the first 2048, where the header and the commands are, then
        // at every 61st. The step is odd, so the cuts fall on changing alignments.
        for (std::size_t n = 0; n < bytes.size(); n += n < 2048 ? 1 : 61) {
            // A copy of exactly n bytes, so that the sanitizer sees any read past them.
            const std::vector<unsigned char> prefix(bytes.begin(), bytes.begin() + n);
            const macho::File f = macho::readBytes(prefix.data(), prefix.size());
            // Under 4 bytes there is no whole magic. A universal file also needs its slice count,
            // bytes 4 to 7, before the magic counts, so it becomes Broken only from 8 bytes on.
            const Kind expected = n < 4 || (fat && n < 8) ? Kind::NotMachO : Kind::Broken;
            ASSERT_EQ(expected, f.kind) << path << " cut at " << n << ": " << f.problem;
        }
    }
}

std::string fatHeader(std::uint32_t count,
                      const std::vector<std::array<std::uint32_t, 5>>& arches) {
    // The magic and the count take 8 bytes, and each slice five big-endian words: CPU type,
    // subtype, offset, size and alignment. The count is passed on its own, so a header can claim
    // more slices than the table holds.
    std::string out(8 + 20 * arches.size(), '\0');
    putBE32(out, 0, 0xCAFEBABE);
    putBE32(out, 4, count);
    for (std::size_t i = 0; i < arches.size(); ++i) {
        for (std::size_t j = 0; j < 5; ++j) {
            putBE32(out, 8 + 20 * i + 4 * j, arches[i][j]);
        }
    }
    return out;
}

TEST(MachOReader, TheFatMagicCountsOnlyWithAPlausibleSliceTable) {
    SKIP_IF_NO_MACHO_TOOLS();
    const std::string thin = testsupport::readFile(fixture("armexe"));
    // The size of the real slice. Cases with n describe it exactly, and n + 1 claims one byte that
    // is not there.
    const std::uint32_t arm = macho::cpuArm64, n = static_cast<std::uint32_t>(thin.size());
    struct Case {
        const char* name;
        std::string bytes;
        Kind kind;
    };
    // Fills the space after a header of one slice, 8 + 20 = 28 bytes, so that the slice starts at
    // 4096.
    std::string page(4096 - 28, '\0');
    // The class file's version bytes read as a count of 0x34 = 52, more than the 30 slices the
    // reader accepts, and 31 is the first count over that limit. An offset of 0xFFFFFF00 plus the
    // slice's size wraps round in 32 bits, so the sum has to be made in a wider type. "one slice"
    // is the sound case the damaged ones differ from. It also shows that alignment is not judged:
    // it claims 2^14 = 16384 and starts at 4096.
    const Case cases[] = {
        // A compiled class: the magic, then its minor and major version.
        {"a class file", std::string("\xCA\xFE\xBA\xBE\x00\x00\x00\x34", 8) + std::string(64, 'c'),
         Kind::NotMachO},
        {"31 slices", fatHeader(31, {}) + std::string(4096, '\0'), Kind::NotMachO},
        {"no more than the magic", std::string("\xCA\xFE\xBA\xBE", 4), Kind::NotMachO},
        // No class has a version that makes a count of 30 or less: a universal file, damaged.
        {"no slices", fatHeader(0, {}), Kind::Broken},
        {"a table past the end", fatHeader(2, {{arm, 0, 4096, n, 14}}), Kind::Broken},
        {"a slice past the end", fatHeader(1, {{arm, 0, 4096, n + 1, 14}}) + page + thin,
         Kind::Broken},
        {"a slice offset past the end", fatHeader(1, {{arm, 0, 0xFFFFFF00, n, 14}}) + page + thin,
         Kind::Broken},
        {"an empty slice", fatHeader(1, {{arm, 0, 4096, 0, 14}}) + page + thin, Kind::Broken},
        {"a slice over the fat header", fatHeader(1, {{arm, 0, 16, n, 0}}) + thin, Kind::Broken},
        {"two slices over one range",
         fatHeader(2, {{arm, 0, 4096, n, 14}, {macho::cpuX86_64, 3, 4096, n, 14}}) + page + thin,
         Kind::Broken},
        {"two slices of one architecture",
         fatHeader(2, {{arm, 0, 4096, n, 14}, {arm, 0, 4096 + n, n, 0}}) + page + thin + thin,
         Kind::Broken},
        {"one slice", fatHeader(1, {{arm, 0, 4096, n, 14}}) + page + thin, Kind::MachO},
        {"a slice listed as another architecture",
         fatHeader(1, {{macho::cpuX86_64, 3, 4096, n, 14}}) + page + thin, Kind::Broken},
        {"a slice without a Mach-O header", fatHeader(1, {{arm, 0, 0, n, 0}}) + thin, Kind::Broken},
    };
    for (const Case& c : cases) {
        const macho::File f = macho::readBytes(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(c.kind, f.kind) << c.name << ": " << f.problem;
        // A fat magic not taken for a universal file says so, for the folders where it must be.
        EXPECT_EQ(c.kind == Kind::NotMachO, !f.fatProblem.empty()) << c.name;
    }
}

TEST(MachOReader, AFileThatCannotBeReadIsNoMachOFile) {
    testsupport::TempDir dir;
    // A folder can be named but not read as a file; it gives the same answer as a missing one, not
    // Broken.
    EXPECT_EQ(Kind::NotMachO, macho::readFile(dir.path()).kind);
    EXPECT_EQ(Kind::NotMachO, macho::readFile(dir / "missing").kind);
    testsupport::writeFile(dir / "text", "hello\n");
    EXPECT_EQ(Kind::NotMachO, macho::readFile(dir / "text").kind);
}

TEST(MachOReader, NamesAndVersions) {
    EXPECT_EQ("x86_64", macho::archName(macho::cpuX86_64, 3));
    EXPECT_EQ("x86_64h", macho::archName(macho::cpuX86_64, 8));
    EXPECT_EQ("arm64", macho::archName(macho::cpuArm64, 0));
    // The top bits of the subtype are capability flags and do not change the name: 0x80000002 is
    // read as subtype 2, arm64e.
    EXPECT_EQ("arm64e", macho::archName(macho::cpuArm64, 0x80000002));
    EXPECT_EQ("i386", macho::archName(7, 3));
    // An unknown CPU type is given in hexadecimal, so a message can still name the slice.
    EXPECT_EQ("cpu 0x99", macho::archName(0x99, 0));
    EXPECT_EQ("11.0", macho::versionText(macho::version(11, 0)));
    // The third part is written only when it is not 0, so 11.0 above has two parts and 10.15.4
    // three.
    EXPECT_EQ("10.15.4", macho::versionText(macho::version(10, 15, 4)));
}

} // namespace

namespace {

// ---- What the reader reads of files that claim more than they hold.

// A file of `size` bytes that are zeros but where `parts` say otherwise, counting the bytes read:
// a sparse file of gigabytes costs nothing to make.
class SparseSource : public macho::Source {
public:
    SparseSource(std::uint64_t length, std::map<std::uint64_t, std::string> at)
        : n(length), parts(std::move(at)) {}
    std::uint64_t size() const override { return n; }
    bool read(std::uint64_t offset, std::size_t count, unsigned char* out) const override {
        // Subtracting from n after the first test cannot wrap, where offset + count could. A read
        // that starts at the very end is allowed only if it asks for 0 bytes.
        if (offset > n || count > n - offset) {
            return false;
        }
        // Refused reads are not counted, only the bytes handed over.
        readBytes += count;
        std::fill(out, out + count, 0);
        for (const auto& part : parts) {
            // The overlap of the read with the part. A part of 36 bytes at 4096 and a read of 8 at
            // 4100 give 4100 to 4108, which are bytes 4 to 11 of the part. Without an overlap
            // begin is not below end, and the loop does nothing.
            const std::uint64_t begin = std::max(offset, part.first);
            const std::uint64_t end =
                std::min<std::uint64_t>(offset + count, part.first + part.second.size());
            for (std::uint64_t i = begin; i < end; ++i) {
                out[i - offset] = static_cast<unsigned char>(part.second[i - part.first]);
            }
        }
        return true;
    }
    // Mutable because read() is const in the interface, yet has to count.
    mutable std::uint64_t readBytes = 0;

private:
    std::uint64_t n;
    std::map<std::uint64_t, std::string> parts;
};

// The cast comes before the shift, because 2 << 30 does not fit a 32-bit int.
const std::uint64_t twoGiB = std::uint64_t(2) << 30;

// A thin x86_64 header with `ncmds` commands of `sizeofcmds` bytes, then `commands`.
std::string thinHeader(std::uint32_t ncmds, std::uint32_t sizeofcmds, const std::string& commands) {
    // The count and the size are written as given and not derived from the commands, so a header
    // can claim gigabytes of them. Fields not set here stay 0.
    std::string h(32, '\0');
    putLE32(h, 0, 0xFEEDFACF);
    putLE32(h, 4, macho::cpuX86_64);
    putLE32(h, 12, macho::fileDylib);
    putLE32(h, 16, ncmds);
    putLE32(h, 20, sizeofcmds);
    return h + commands;
}

std::string codeSignatureCommand(std::uint32_t offset, std::uint32_t size) {
    // The whole command is 16 bytes: its type, its size, and the offset and size of the signature.
    std::string c(16, '\0');
    putLE32(c, 0, 0x1D);
    putLE32(c, 4, 16);
    putLE32(c, 8, offset);
    putLE32(c, 12, size);
    return c;
}

std::string beWords(const std::vector<std::uint32_t>& words) {
    // Code signatures are big-endian even in a little-endian file, unlike the header and the
    // commands above.
    std::string out(4 * words.size(), '\0');
    for (std::size_t i = 0; i < words.size(); ++i) {
        putBE32(out, 4 * i, words[i]);
    }
    return out;
}

// Needs no tools, as all the bytes are written here. Each case must end with the right verdict and
// also with few bytes read.
TEST(MachOReader, ReadsWithinItsLimitsWhateverAFileClaims) {
    // The signature ends one byte before the end of the file, so it fits and the reader cannot
    // refuse it for its size alone.
    const std::uint32_t sig = 4096, sigSize = static_cast<std::uint32_t>(twoGiB - 4096 - 1);
    const std::uint32_t cd = 0xFADE0C02, superBlob = 0xFADE0CC0;
    struct Case {
        const char* name;
        std::map<std::uint64_t, std::string> parts;
        Kind kind;
        const char* problem;
    };
    // Blob offsets count from the start of the signature. With one index entry the first blob
    // starts at 12 + 8 = 20; with two, at 12 + 16 = 28, and its 16 bytes end at 44, where the
    // second starts. Slot 5 holds entitlements and 0x10000 the CMS signature. A blob's length
    // includes its own 8 bytes of header, so (2 << 20) + 8 leaves the 2097152 bytes that the
    // messages name.
    const Case cases[] = {
        {"load commands claiming the whole file",
         {{0, thinHeader(1, static_cast<std::uint32_t>(twoGiB - 64), "")}},
         Kind::Broken,
         "the load commands claim 2147483584 bytes, more than the 1 MiB the check reads"},
        // Only the index, the CodeDirectory's flags and the blobs of the slots looked at.
        {"a signature and its CodeDirectory claiming the whole file",
         {{0, thinHeader(1, 16, codeSignatureCommand(sig, sigSize))},
          {sig, beWords({superBlob, sigSize, 1, 0, 20, cd, sigSize - 20, 0x20400, 0x2})}},
         Kind::MachO,
         ""},
        {"entitlements of 2 MiB",
         {{0, thinHeader(1, 16, codeSignatureCommand(sig, sigSize))},
          {sig, beWords({superBlob, sigSize, 2, 0, 28, 5, 44, cd, 16, 0x20400, 0x2, 0xFADE7171,
                         (2u << 20) + 8})}},
         Kind::Broken,
         "entitlements blob (2097152 bytes) is larger than the 1 MiB"},
        {"a CMS signature of 2 MiB",
         {{0, thinHeader(1, 16, codeSignatureCommand(sig, sigSize))},
          {sig, beWords({superBlob, sigSize, 2, 0, 28, 0x10000, 44, cd, 16, 0x20400, 0x0,
                         0xFADE0B01, (2u << 20) + 8})}},
         Kind::Broken,
         "CMS signature blob (2097152 bytes) is larger than the 1 MiB"},
        {"an index of a million blobs",
         {{0, thinHeader(1, 16, codeSignatureCommand(sig, sigSize))},
          {sig, beWords({superBlob, sigSize, 1u << 20})}},
         Kind::Broken,
         "index lists 1048576 blobs, more than the 64 the check reads"},
    };
    for (const Case& c : cases) {
        const SparseSource source(twoGiB, c.parts);
        const macho::File f = macho::read(source);
        EXPECT_EQ(c.kind, f.kind) << c.name << ": " << f.problem;
        EXPECT_NE(std::string::npos, f.problem.find(c.problem)) << c.name << ": " << f.problem;
        // Less than 64 KiB of a file of 2 GiB, for the sound case as well as the broken ones.
        EXPECT_GT(std::uint64_t(64) << 10, source.readBytes) << c.name;
    }

    // 30 slices listed over one range: damaged before any slice is read.
    std::vector<std::array<std::uint32_t, 5>> arches;
    // The subtypes all differ, so the slices are not two of one architecture and the overlap is
    // the fault that gets reported. Each range also lies within the file.
    for (std::uint32_t i = 0; i < macho::maxSlices; ++i) {
        arches.push_back(
            {macho::cpuX86_64, i, 4096, static_cast<std::uint32_t>(twoGiB - 8192), 12});
    }
    const SparseSource fat(
        twoGiB, {{0, fatHeader(macho::maxSlices, arches)}, {4096, thinHeader(0, 0, "")}});
    const macho::File f = macho::read(fat);
    EXPECT_EQ(Kind::Broken, f.kind);
    EXPECT_NE(std::string::npos, f.problem.find("overlaps slice 1")) << f.problem;
    // The slices start at 4096, and the table of 30 ends at 8 + 20 * 30 = 608.
    EXPECT_GT(std::uint64_t(4096), fat.readBytes);
}

} // namespace

namespace {

// ---- Damaged files: the reader's verdict against llvm-objdump's, which refuses to print the
// headers of a file whose structure does not fit.

// A change made to a generated file; `sound` when the file stays readable by both.
struct Harm {
    const char* name;
    std::function<void(std::string&)> apply;
    // False unless an entry says otherwise, so most entries need only a name and a change.
    bool sound = false;
};

std::uint32_t le(const std::string& b, std::size_t at) {
    return testsupport::macho::getLE32(b, at);
}
std::uint32_t be(const std::string& b, std::size_t at) {
    return testsupport::macho::getBE32(b, at);
}

// The offset of the last segment command (__LINKEDIT, which reaches the end of the file).
std::size_t lastSegment(const std::string& b) {
    // Walks the commands in order and remembers each LC_SEGMENT_64 (0x19) it meets. A file without
    // one gives 0.
    std::size_t pos = 32, last = 0;
    for (std::uint32_t i = 0; i < le(b, 16); ++i) {
        if (le(b, pos) == 0x19) {
            last = pos;
        }
        pos += le(b, pos + 4);
    }
    return last;
}

// In a 64-bit segment command, 48 is the size in the file and 64 the number of sections. The
// sections follow from 72, each with its own file offset at 48. "cut by one byte" is damage
// because the last segment reaches the end of the file.
const Harm thinHarms[] = {
    {"cut inside the load commands", [](std::string& b) { b.resize(32 + le(b, 20) / 2); }},
    {"cut to 2,000 bytes", [](std::string& b) { b.resize(2000); }},
    {"cut in half", [](std::string& b) { b.resize(b.size() / 2); }},
    {"cut by one byte", [](std::string& b) { b.pop_back(); }},
    {"the last segment grown past the end",
     [](std::string& b) { putLE32(b, lastSegment(b) + 48, le(b, lastSegment(b) + 48) + 4096); }},
    {"a section's offset past the end",
     [](std::string& b) {
         // Segments without sections, such as __PAGEZERO in an executable, are passed over.
         // Nothing else ends the loop, so this change is only for files that have a section.
         std::size_t pos = 32;
         while (le(b, pos) != 0x19 || le(b, pos + 64) == 0) { // the first segment with sections
             pos += le(b, pos + 4);
         }
         // An offset equal to the file's size leaves no room for even one byte of the section.
         putLE32(b, pos + 72 + 48, static_cast<std::uint32_t>(b.size()));
     }},
    // Room after the commands that the header counts: both readers accept it.
    {"room after the load commands", [](std::string& b) { putLE32(b, 20, le(b, 20) + 8); }, true},
};

// For the 32-bit slice table only: entry i starts at 8 + 20 * i, with the slice's offset at 8 and
// its size at 12. A cut to 20 bytes ends inside the first entry.
const Harm fatHarms[] = {
    {"no slices", [](std::string& b) { putBE32(b, 4, 0); }},
    {"cut inside the slice table", [](std::string& b) { b.resize(20); }},
    {"cut inside the last slice", [](std::string& b) { b.resize(b.size() - 100); }},
    {"the last slice grown past the end",
     [](std::string& b) {
         // With two slices this is 8 + 20 = 28, so the size changed is at 40.
         const std::size_t at = 8 + 20 * (be(b, 4) - 1);
         putBE32(b, at + 12, be(b, at + 12) + 4096);
     }},
    {"the second slice over the first",
     [](std::string& b) { putBE32(b, 8 + 20 + 8, be(b, 8 + 8)); }},
    {"the first slice over the fat header", [](std::string& b) { putBE32(b, 8 + 8, 0); }},
    {"two slices of one architecture",
     [](std::string& b) {
         // Copies the type and the subtype both, since it is the pair that makes two slices the
         // same architecture.
         putBE32(b, 8 + 20, be(b, 8));
         putBE32(b, 8 + 20 + 4, be(b, 8 + 4));
     }},
};

struct CrossCheck {
    const char* fixture;
    // Chooses the table of changes. It must match the file, because the offsets of one kind mean
    // something else in the other.
    bool fat;
};

void PrintTo(const CrossCheck& c, std::ostream* os) {
    *os << c.fixture;
}

class AgainstLLVM : public ::testing::TestWithParam<CrossCheck> {};

// Each harm of the file's kind is damage to both readers, or sound to both.
TEST_P(AgainstLLVM, DamagedAndSoundAlike) {
    SKIP_IF_NO_MACHO_TOOLS();
    Toolchain& t = Toolchain::get();
    const std::string original = testsupport::readFile(fixture(GetParam().fixture));
    testsupport::TempDir dir;
    const Harm* const begin = GetParam().fat ? std::begin(fatHarms) : std::begin(thinHarms);
    const Harm* const end = GetParam().fat ? std::end(fatHarms) : std::end(thinHarms);
    for (const Harm* h = begin; h != end; ++h) {
        // From the original each time, so that the changes do not add up.
        std::string bytes = original;
        h->apply(bytes);
        const std::string path = dir / "harmed";
        testsupport::writeFile(path, bytes);
        const testsupport::ChildResult llvm = testsupport::runProcess(
            {t.tool("llvm-objdump"), "--macho", "--private-headers", "--arch=all", path});
        // A tool that was ended by a signal has given no verdict, so that is a failure here and
        // not a refusal.
        ASSERT_TRUE(llvm.exited) << h->name;
        const macho::File f = macho::readFile(path);
        // The exit code is the tool's verdict: 0 when it printed the headers, anything else when
        // it refused the file.
        EXPECT_EQ(h->sound, llvm.exitCode == 0) << h->name << ": " << llvm.err;
        EXPECT_EQ(h->sound ? Kind::MachO : Kind::Broken, f.kind) << h->name << ": " << f.problem;
    }
}

// Covers an executable without a signature, a signed library with several kinds of dependencies, a
// file with the older version command, and a universal file.
const CrossCheck crossChecks[] = {
    {"x86exe", false},
    {"libzell.dylib", false},
    {"old", false},
    {"universal", true},
};

INSTANTIATE_TEST_SUITE_P(GeneratedFiles, AgainstLLVM, ::testing::ValuesIn(crossChecks));

} // namespace
