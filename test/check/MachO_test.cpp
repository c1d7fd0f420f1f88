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
    const char* name;
    // Used when lipoOf is empty; a universal file is put together from finished files and leaves
    // these at their defaults.
    LinkOptions wanted;
    std::vector<std::string> lipoOf; // made universal from these instead
};

// Declared ahead because describeFixture() and this function call each other: a library's
// description asks for the libraries it links. No fixture may depend on itself through that chain,
// or the recursion would not end.
const std::string& fixture(const std::string& name);

// Describes a dylib. The install name is what the reader should give back as LC_ID_DYLIB, and what
// libraries linked against this one record as its path.
LinkOptions lib(const char* target, const char* installName) {
    LinkOptions b;
    b.target = target;
    b.dylib = true;
    b.installName = installName;
    return b;
}

LinkOptions exe(const char* target, std::vector<std::string> rpaths = {}) {
    LinkOptions b;
    b.target = target;
    b.rpaths = std::move(rpaths);
    return b;
}

// Asking for a description may already link other files, since the names in libs, lipoOf and the
// like are turned into paths through fixture(). The last fixture, old, has no test of its own and
// is what remains at the end.
Fixture describeFixture(const std::string& name) {
    if (name == "x86exe") {
        return {"x86exe", exe("x86_64-apple-macos11", {"@loader_path/../Frameworks"}), {}};
    }
    if (name == "libx86.dylib") {
        LinkOptions b = lib("x86_64-apple-macos11", "@rpath/libx86.dylib");
        // The linker is asked to sign this one, as it does not sign x86_64 output unasked. The
        // signature tests and the damage table need a signature command in the file to overwrite;
        // x86exe stays unsigned as the counterpart.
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
        // This library gathers what the others lack: two run paths whose order matters, a plain, a
        // weak and a re-exported library, and an SDK (14.0) that differs from the minimum system
        // (13.0), so that a mix-up of the two would show.
        b.rpaths = {"@loader_path", "@loader_path/server"};
        b.libs = {fixture("libdep.dylib")};
        b.weakLibs = {fixture("libweak.dylib")};
        b.reexportLibs = {fixture("libre.dylib")};
        b.sdkVersion = "14.0";
        return {"libzell.dylib", b, {}};
    }
    if (name == "armexe") {
        return {"armexe", exe("arm64-apple-macos11"), {}};
    }
    if (name == "universal") {
        // The order matters: ReadsWhatEachFixtureWasLinkedWith expects x86_64 as slice 0 and arm64
        // as slice 1.
        return {"universal", {}, {fixture("x86exe"), fixture("armexe")}};
    }
    // A target before 10.14 gets the older LC_VERSION_MIN_MACOSX command in place of
    // LC_BUILD_VERSION, so this file covers the other way of stating a version.
    LinkOptions old = exe("x86_64-apple-macos10.13");
    old.sdkVersion = "10.15";
    return {"old", old, {}};
}

const std::string& fixture(const std::string& name) {
    // Static, so the directory outlives the single test and the paths handed out stay valid until
    // the process ends.
    static testsupport::TempDir dir;
    // Callers keep references into this map. That holds because std::map does not move its
    // elements when others are inserted, as happens when one fixture builds another; a vector or
    // an unordered erase-and-rebuild scheme would need copies.
    static std::map<std::string, std::string> made;
    const auto found = made.find(name);
    if (found != made.end()) {
        return found->second;
    }
    // Dependencies are built and entered in the map during this call, before this file is linked
    // against them.
    const Fixture f = describeFixture(name);
    const std::string path = dir / f.name;
    if (f.lipoOf.empty()) {
        Toolchain::get().build(f.wanted, path);
    } else {
        Toolchain::get().lipo(f.lipoOf, path);
    }
    return made.emplace(name, path).first->second;
}

// The files compared with LLVM's tools. A new fixture is compared once its name is added here as
// well as in describeFixture().
const char* const allFixtures[] = {"x86exe",        "libx86.dylib", "libdep.dylib",
                                   "libweak.dylib", "libre.dylib",  "libzell.dylib",
                                   "armexe",        "universal",    "old"};

// What a slice holds, in the words of llvm-objdump's load commands.
Lines sliceSummary(const macho::Slice& s) {
    Lines out{"arch " + macho::archName(s.cpuType, s.cpuSubtype)};
    // A slice without a version command gives no lines here, just as the oracle's version group
    // stays empty for it.
    if (s.hasVersion) {
        out.push_back("minos " + macho::versionText(s.minos));
        out.push_back("sdk " + macho::versionText(s.sdk));
    }
    if (!s.installName.empty()) {
        out.push_back("LC_ID_DYLIB " + s.installName);
    }
    for (const macho::Dylib& d : s.dylibs) {
        // The three kinds share one list, so their order relative to each other is compared too. A
        // kind that is neither Load nor Weak is written as a re-export.
        out.push_back(std::string(d.kind == macho::DylibKind::Load   ? "LC_LOAD_DYLIB "
                                  : d.kind == macho::DylibKind::Weak ? "LC_LOAD_WEAK_DYLIB "
                                                                     : "LC_REEXPORT_DYLIB ") +
                      d.path);
    }
    for (const std::string& r : s.rpaths) {
        out.push_back("LC_RPATH " + r);
    }
    // The tools' output shows that the command exists, not what sort of signature it points to, so
    // the kinds are merged here and told apart in the Signatures tests.
    if (s.signature != macho::Signature::None) {
        out.push_back("LC_CODE_SIGNATURE");
    }
    return out;
}

// llvm-objdump prints a string with its place in the command: "@rpath/libdep.dylib (offset 24)"
// becomes "@rpath/libdep.dylib". The search runs from the end, so a path that contains the same
// words keeps them. A value without the suffix comes back unchanged.
std::string stripOffset(const std::string& value) {
    const std::size_t at = value.rfind(" (offset ");
    return at == std::string::npos ? value : value.substr(0, at);
}

// The same from llvm-objdump --macho --private-headers --arch=all and llvm-lipo -info: one
// list per slice, in the file's order.
std::vector<Lines> oracleSummary(const std::string& path) {
    Toolchain& t = Toolchain::get();
    const std::string info = t.run({t.tool("llvm-lipo"), "-info", path});
    Lines archs;
    // The architectures follow the last colon and space, for a thin file as for a universal one;
    // searching from the end passes over the earlier colon in the sentence.
    const std::size_t colon = info.rfind(": ");
    std::string list = info.substr(colon + 2);
    // Splits at blanks and newlines. For "x86_64 arm64 \n" it gives x86_64 and arm64; the empty
    // word between the last blank and the newline is dropped.
    for (std::size_t pos = 0; pos < list.size();) {
        const std::size_t end = list.find_first_of(" \n", pos);
        const std::string word = list.substr(pos, end - pos);
        if (!word.empty() && word != "are" && word != "is" && word != "architecture") {
            archs.push_back(word);
        }
        pos = end == std::string::npos ? list.size() : end + 1;
    }
    const std::string out =
        t.run({t.tool("llvm-objdump"), "--macho", "--private-headers", "--arch=all", path});
    // Per slice: the architecture, the version, the identity, the libraries, the run paths and
    // the signature, each group in the file's order, as sliceSummary() lists them.
    struct Groups {
        Lines arch, version, id, dylibs, rpaths, signature;
    };
    std::vector<Groups> groups;
    std::string cmd;
    std::map<std::string, std::string> fields;
    // Files the load command collected so far under the latest slice, then clears it for the next.
    // It runs when a new command or header begins and once after the last line. Commands that the
    // reader does not report match no branch and are dropped.
    const auto flush = [&]() {
        if (groups.empty()) {
            return;
        }
        Groups& g = groups.back();
        if (cmd == "LC_BUILD_VERSION") {
            // The two version commands label the minimum system differently, "minos" here and
            // "version" below; both become the same two lines.
            g.version = {"minos " + fields["minos"], "sdk " + fields["sdk"]};
        } else if (cmd == "LC_VERSION_MIN_MACOSX") {
            g.version = {"minos " + fields["version"], "sdk " + fields["sdk"]};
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
        cmd.clear();
        fields.clear();
    };
    for (const std::string& line : testsupport::splitLines(out)) {
        if (line == "Mach header") {
            // Must come before the new group is added, or the last command of the previous slice
            // would be counted to this one.
            flush();
            // The size before the insertion is the new slice's index, so the nth header takes the
            // nth architecture from llvm-lipo. With more headers than architectures, at() throws
            // instead of reading past the end.
            groups.push_back(Groups{{"arch " + archs.at(groups.size())}, {}, {}, {}, {}, {}});
        } else if (line.rfind("Load command", 0) == 0) {
            flush();
        } else {
            const std::size_t start = line.find_first_not_of(' ');
            const std::size_t space =
                start == std::string::npos ? std::string::npos : line.find(' ', start);
            // Lines that are blank or hold a single word carry no key with a value.
            if (space == std::string::npos) {
                continue;
            }
            // Splits at the first run of blanks: "      cmd LC_RPATH" gives the key "cmd" and the
            // value "LC_RPATH". The value keeps its own blanks, which stripOffset() relies on.
            const std::string key = line.substr(start, space - start);
            const std::string value = line.substr(line.find_first_not_of(' ', space));
            if (key == "cmd") {
                cmd = value;
            } else {
                // When a key appears twice in one command, emplace() keeps the first value.
                fields.emplace(key, value);
            }
        }
    }
    // No further header or command follows the last one, so it has to be filed here.
    flush();
    std::vector<Lines> slices;
    for (const Groups& g : groups) {
        Lines s;
        // The same order as in sliceSummary(); a group added to one must go to the same place in
        // the other.
        for (const Lines* part : {&g.arch, &g.version, &g.id, &g.dylibs, &g.rpaths, &g.signature}) {
            s.insert(s.end(), part->begin(), part->end());
        }
        slices.push_back(s);
    }
    return slices;
}

std::vector<Lines> readerSummary(const macho::File& f) {
    std::vector<Lines> out;
    for (const macho::Slice& s : f.slices) {
        out.push_back(sliceSummary(s));
    }
    return out;
}

TEST(MachOReader, AgreesWithTheLLVMToolsOnLinkedFiles) {
    // Ends the test as skipped where the tools to link the files are not there.
    SKIP_IF_NO_MACHO_TOOLS();
    for (const char* name : allFixtures) {
        const std::string& path = fixture(name);
        SCOPED_TRACE(path);
        const macho::File f = macho::readFile(path);
        // Checked first, so that a file the reader refuses shows its problem text and not a long
        // difference between lists.
        ASSERT_EQ(Kind::MachO, f.kind) << f.problem;
        EXPECT_EQ(oracleSummary(path), readerSummary(f));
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
    // With at(0), an empty slice list gives an exception and a failed test, where [0] would read
    // outside the vector.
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
    for (const macho::Slice& slice : fat.slices) {
        // A slice's offset counts from the start of the universal file, so its end can be compared
        // with the size of the whole file.
        EXPECT_LE(slice.offset + slice.size, bytes.size());
    }
}

struct SignatureCase {
    const char* name;
    // Both the input and part of the expectation: superBlob() writes the signature from it, and
    // the test then compares the flags and entitlements read back with these same fields.
    SignatureLayout wanted;
    macho::Signature kind;
    bool cms;
    bool timestamp;
};

void PrintTo(const SignatureCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string debugEntitlements =
    testsupport::macho::entitlementsPlist({"com.apple.security.get-task-allow"});

// The kind comes from the flags and the CMS blob together. The linker-signed row, 0x20002, has the
// ad hoc bit 0x2 plus the linker's 0x20000, while 0x2 alone is Adhoc. An empty CMS blob counts as
// none, and a signature with neither flags nor CMS is still Adhoc. The hardened bit 0x10000 does
// not change the kind. The rows with BER lengths encode the CMS differently and must read the
// same.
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
};

class Signatures : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(Signatures, KindFlagsEntitlementsAndTimestamp) {
    SKIP_IF_NO_MACHO_TOOLS();
    const SignatureCase& c = GetParam();
    testsupport::TempDir dir;
    const std::string path = dir / "signed";
    // A copy is signed anew, since fixture() hands out one shared file per name and later readers
    // expect the linker's signature in it.
    testsupport::copyFile(fixture("libx86.dylib"), path);
    testsupport::macho::replaceSignature(path, testsupport::macho::superBlob(c.wanted));
    const macho::File f = macho::readFile(path);
    ASSERT_EQ(Kind::MachO, f.kind) << f.problem;
    const macho::Slice& s = f.slices.at(0);
    EXPECT_EQ(c.kind, s.signature);
    EXPECT_EQ(c.wanted.flags, s.codeDirectoryFlags);
    EXPECT_EQ(c.cms, s.cms);
    EXPECT_EQ(c.timestamp, s.timestamp);
    EXPECT_EQ(!c.wanted.entitlementsXml.empty(), s.hasEntitlements);
    // The text must come back byte for byte, without the blob's header or any padding.
    EXPECT_EQ(c.wanted.entitlementsXml, s.entitlementsXml);
    // LLVM's tools still read the file as before: only the signature's bytes changed.
    EXPECT_EQ(oracleSummary(path), readerSummary(f));
}

INSTANTIATE_TEST_SUITE_P(WrittenFromTheLayout, Signatures, ::testing::ValuesIn(signatureCases));

// ---- Broken and hostile files.

// Offsets in the x86_64 library as ld64.lld lays it out: the header, then load commands.
std::size_t commandOffset(const std::string& bytes, std::uint32_t cmd) {
    // The 64-bit Mach-O header takes 32 bytes and has the number of commands at offset 16. Each
    // command begins with its type and, 4 bytes on, its size, which leads to the next one. With a
    // first command of 72 bytes the second starts at 104.
    std::size_t pos = 32;
    for (std::uint32_t i = 0; i < testsupport::macho::getLE32(bytes, 16); ++i) {
        if (testsupport::macho::getLE32(bytes, pos) == cmd) {
            return pos;
        }
        pos += testsupport::macho::getLE32(bytes, pos + 4);
    }
    // Records the failure without leaving the function, which still has to return an offset.
    ADD_FAILURE() << "no load command " << cmd;
    return 0;
}

struct Damage {
    const char* name;
    // Changes the bytes in place; the test gives it a copy of the library's bytes, never the file.
    std::function<void(std::string&)> apply;
    Kind kind;
    const char* problem; // a part of the problem's text; "" for NotMachO
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

using testsupport::macho::putBE32;
using testsupport::macho::putLE32;

// LC_CODE_SIGNATURE (0x1D) holds the signature's file offset at byte 8 and its size at byte 12.
// The result is where the SuperBlob starts in the file.
std::size_t signatureAt(const std::string& b) {
    return testsupport::macho::getLE32(b, commandOffset(b, 0x1D) + 8);
}

// Load commands are little-endian here and the signature is big-endian, hence the two put
// functions. In the header, 16 is the command count and 20 their total size; 36 is the first
// command's size. In the SuperBlob, 4 is the length, 8 the count, 12 and 16 the first entry's type
// and offset, and the CodeDirectory starts at 24. Large values also test the arithmetic:
// 0xFFFFFFF0 plus a size of 16 or more would wrap to a small number in 32 bits.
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
         const std::size_t at = commandOffset(b, 0xD);
         const std::uint32_t size = testsupport::macho::getLE32(b, at + 4);
         // The name starts after the 24 fixed bytes of the command. Filling up to the command's
         // end overwrites the closing zero and the padding, so a reader that looks for the end
         // must stop at the command's size.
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

TEST_P(Damaged, GivesBrokenWithWhatDoesNotFit) {
    SKIP_IF_NO_MACHO_TOOLS();
    std::string bytes = testsupport::readFile(fixture("libx86.dylib"));
    GetParam().apply(bytes);
    const macho::File f = macho::readBytes(bytes.data(), bytes.size());
    EXPECT_EQ(GetParam().kind, f.kind);
    // A file that fails anywhere gives no slices at all, so callers do not meet half-read ones.
    EXPECT_TRUE(f.slices.empty());
    // An empty text is found at position 0 of any string, so the NotMachO row accepts whatever the
    // problem says.
    EXPECT_NE(std::string::npos, f.problem.find(GetParam().problem)) << f.problem;
}

INSTANTIATE_TEST_SUITE_P(OneFaultEach, Damaged, ::testing::ValuesIn(damages));

// Every prefix of a thin file is broken (or, shorter than a magic, no Mach-O file); every
// prefix of a universal one has slices outside the file and is no Mach-O file at all.
TEST(MachOReader, EveryTruncationIsBrokenNeverARead) {
    SKIP_IF_NO_MACHO_TOOLS();
    for (const std::string& path : {fixture("libzell.dylib"), fixture("universal")}) {
        const std::string bytes = testsupport::readFile(path);
        const bool fat = macho::readFile(path).universal;
        // Cuts at each length below 2048, where headers and commands begin, then at steps of 61 to
        // keep the run short. The full length is left out, as the whole file is valid.
        for (std::size_t n = 0; n < bytes.size(); n += n < 2048 ? 1 : 61) {
            // A copy of exactly n bytes, so that the sanitizer sees any read past them.
            const std::vector<unsigned char> prefix(bytes.begin(), bytes.begin() + n);
            const macho::File f = macho::readBytes(prefix.data(), prefix.size());
            // The condition groups as (n < 4 || fat). Four bytes are the magic; a thin file cut
            // after them is recognized and therefore Broken.
            const Kind expected = n < 4 || fat ? Kind::NotMachO : Kind::Broken;
            ASSERT_EQ(expected, f.kind) << path << " cut at " << n << ": " << f.problem;
        }
    }
}

// The count is given apart from the entries, so that a header can promise more than it holds: a
// count of 2 with one entry makes 28 bytes where the table needs 48. Each entry is CPU type,
// subtype, offset, size and alignment, stored big-endian.
std::string fatHeader(std::uint32_t count,
                      const std::vector<std::array<std::uint32_t, 5>>& arches) {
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
    const std::uint32_t arm = macho::cpuArm64, n = static_cast<std::uint32_t>(thin.size());
    struct Case {
        const char* name;
        std::string bytes;
        Kind kind;
    };
    // A header with one entry takes 8 + 20 = 28 bytes, so this padding makes the thin file start
    // at 4096, the offset the entries give.
    std::string page(4096 - 28, '\0');
    // The class file shares the magic, and its version word read as a count gives 0x34, or 52
    // slices, which is too many. A table that does not fit the file means NotMachO; a fitting
    // table whose slice is wrong means Broken. The last row's slice starts at 0, on the fat header
    // itself. The valid row lists alignment 14 with offset 4096, so the reader must not insist on
    // that alignment.
    const Case cases[] = {
        // A compiled class: the magic, then its minor and major version.
        {"a class file", std::string("\xCA\xFE\xBA\xBE\x00\x00\x00\x34", 8) + std::string(64, 'c'),
         Kind::NotMachO},
        {"31 slices", fatHeader(31, {}) + std::string(4096, '\0'), Kind::NotMachO},
        {"no slices", fatHeader(0, {}), Kind::NotMachO},
        {"a table past the end", fatHeader(2, {{arm, 0, 4096, n, 14}}), Kind::NotMachO},
        {"a slice past the end", fatHeader(1, {{arm, 0, 4096, n + 1, 14}}) + page + thin,
         Kind::NotMachO},
        {"a slice offset past the end", fatHeader(1, {{arm, 0, 0xFFFFFF00, n, 14}}) + page + thin,
         Kind::NotMachO},
        {"one slice", fatHeader(1, {{arm, 0, 4096, n, 14}}) + page + thin, Kind::MachO},
        {"a slice listed as another architecture",
         fatHeader(1, {{macho::cpuX86_64, 3, 4096, n, 14}}) + page + thin, Kind::Broken},
        {"a slice without a Mach-O header", fatHeader(1, {{arm, 0, 0, n, 0}}) + thin, Kind::Broken},
    };
    for (const Case& c : cases) {
        const macho::File f = macho::readBytes(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(c.kind, f.kind) << c.name << ": " << f.problem;
    }
}

TEST(MachOReader, AFileThatCannotBeReadIsNoMachOFile) {
    testsupport::TempDir dir;
    // A directory and a missing path give the same answer as a file of another type, so callers
    // need no check of their own before readFile().
    EXPECT_EQ(Kind::NotMachO, macho::readFile(dir.path()).kind);
    EXPECT_EQ(Kind::NotMachO, macho::readFile(dir / "missing").kind);
    testsupport::writeFile(dir / "text", "hello\n");
    EXPECT_EQ(Kind::NotMachO, macho::readFile(dir / "text").kind);
}

TEST(MachOReader, NamesAndVersions) {
    EXPECT_EQ("x86_64", macho::archName(macho::cpuX86_64, 3));
    EXPECT_EQ("x86_64h", macho::archName(macho::cpuX86_64, 8));
    EXPECT_EQ("arm64", macho::archName(macho::cpuArm64, 0));
    // The top bit of the subtype is a flag and not part of the number: 0x80000002 is subtype 2,
    // arm64e. An unknown CPU is named by its number in hex.
    EXPECT_EQ("arm64e", macho::archName(macho::cpuArm64, 0x80000002));
    EXPECT_EQ("i386", macho::archName(7, 3));
    EXPECT_EQ("cpu 0x99", macho::archName(0x99, 0));
    EXPECT_EQ("11.0", macho::versionText(macho::version(11, 0)));
    // The third part is printed when it is not zero; 11.0 above stays at two parts, as the tools
    // print it.
    EXPECT_EQ("10.15.4", macho::versionText(macho::version(10, 15, 4)));
}

} // namespace
