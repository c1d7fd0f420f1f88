// The bundle check on Mach-O bundles linked here: one bundle per finding about the binaries,
// with its code, severity, file and exit status, and the clean cases (a universal launcher with
// a universal runtime, a thin pair of one architecture).
#include "share/native/check/BundleCheck.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "share/native/check/BinaryFindings.h"
#include "share/native/check/CheckOutput.h"
#include "test/support/MachOFixtures.h"
#include "test/support/PrivilegeDrop.h"
#include "test/support/ScopedEnv.h"
#include "test/support/TempBundle.h"
#include "test/support/TestNames.h"
#include "test/support/ZipArchive.h"

namespace {

namespace fx = testsupport::macho;
using testsupport::Bundle;
using Lines = std::vector<std::string>;

// Every multi-slice case uses both, so x86_64 is linked and handed to lipo first. The expected
// JSON further down lists the slices in that order too, and JSON arrays compare by position.
const std::vector<std::string> x86 = {"x86_64"};
const std::vector<std::string> arm = {"arm64"};
const std::vector<std::string> both = {"x86_64", "arm64"};

// Signed as for distribution: an identity, the hardened runtime, a timestamp.
const fx::SignatureLayout distributed{0x10000, "", fx::Cms::Timestamped, false};

// What a Mach-O file of a case is made of.
struct Binary {
    // More than one name here gives a universal file, exactly one gives a thin file with no fat
    // header around it.
    std::vector<std::string> archs = both;
    // Appended to the system name in the target, so "macos" and "11" make arm64-apple-macos11. The
    // reports show it as minos 11.0.
    std::string minimum = "11";        // -mmacos-version-min, in the target
    std::string os = "macos";          // the target's system: "ios" for iOS
    std::string environment;           // the target's environment: "-macabi" for Mac Catalyst
    // A change to each architecture's file after linking; null for none.
    std::function<void(std::string&)> patch = nullptr;
    // While this is true, put() replaces the linker's signature with one built from `signature`.
    // When it is false, `signature` is ignored.
    bool signedForDistribution = true; // else as the linker leaves it
    fx::SignatureLayout signature = distributed;
    // Applies to every architecture in archs, x86_64 as well. The helpers and cases that set it
    // also clear signedForDistribution, as put() would otherwise go on to replace a signature in a
    // file linked without one.
    bool unsignedArm = false; // no signature at all, arm64 included
    // Independent of `minimum`: the old-sdk case lowers this to 10.8 and leaves the minimum system
    // at 11, so the SDK is the one thing it changes.
    std::string sdk = "11.0";
    // Libraries linked into one slice only: (architecture, library).
    std::vector<std::pair<std::string, std::string>> sliceLibs;
};

// A Mach-O bundle: a launcher linked as the real one is (its run paths), a runtime library, and
// whatever a case adds. Each file is linked per architecture, signed, and made universal.
class MachOBundle {
public:
    // The minimal configuration is written up front, so a case calls writeCfg itself only when it
    // needs other content, which then replaces this.
    MachOBundle() : bundle("Demo", "", "") { bundle.writeCfg(testsupport::minimalCfg); }

    // Links one file per architecture, patches it, signs it, and then copies or merges the results
    // to `rel`. The returned path is what a case passes as a library to whatever links against it,
    // so a library has to be put before its user. `wanted` is a copy, so the changes made here do
    // not reach the caller.
    std::string put(const std::string& rel, const Binary& binary, fx::LinkOptions wanted) {
        const std::string out = bundle.path(rel);
        std::vector<std::string> thin;
        for (const std::string& a : binary.archs) {
            // For example, arm64 with builtFor("ios", "-macabi") gives arm64-apple-ios14.0-macabi,
            // and a default x86_64 binary gives x86_64-apple-macos11.
            wanted.target = a + "-apple-" + binary.os + binary.minimum + binary.environment;
            if (binary.patch) {
                // Reserves 256 bytes after the load commands. Without that room a command added by
                // a patch, such as the one from zippered(), could run into the contents of the
                // first section.
                wanted.linkerFlags = {"-headerpad,0x100"}; // room for a command it adds
            }
            wanted.sdkVersion = binary.sdk;
            // The two options are opposites. The ad-hoc signature is asked for explicitly because
            // the linker signs arm64 by itself but not x86_64, and the reports expect a linker
            // signature on both slices.
            wanted.adhocSign = !binary.unsignedArm;
            wanted.noSign = binary.unsignedArm;
            // A fresh copy for each architecture: a library from sliceLibs added to `wanted`
            // itself would stay there and be linked into the next architecture as well.
            fx::LinkOptions slice = wanted;
            for (const auto& only : binary.sliceLibs) {
                if (only.first == a) {
                    slice.libs.push_back(only.second);
                }
            }
            // Each architecture's own file, also for a place outside the bundle ("../").
            std::string below = rel;
            // Turns "../outside/libarm.dylib" into "up/outside/libarm.dylib", so that the thin
            // file stays below its own architecture's directory. With ".." kept, the path would
            // climb out of it and both architectures could end up writing the same file. The loop
            // ends because the replacement contains no "..".
            for (std::size_t up; (up = below.find("..")) != std::string::npos;) {
                below.replace(up, 2, "up");
            }
            // The architecture is a directory and not part of the file name, so both thin files
            // keep the name of the final one.
            const std::string path = bundle.inTmp("thin/" + a + "/" + below);
            fx::Toolchain::get().build(slice, path);
            if (binary.patch) {
                // The patch sees the thin file as the linker left it, before the signature is
                // replaced and before lipo adds a fat header. Offsets in a patch therefore count
                // from the start of the Mach-O header.
                std::string bytes = testsupport::readFile(path);
                binary.patch(bytes);
                testsupport::writeFile(path, bytes);
            }
            // Done per thin file, so each slice of a universal binary carries its own signature.
            if (binary.signedForDistribution) {
                fx::replaceSignature(path, fx::superBlob(binary.signature));
            }
            thin.push_back(path);
        }
        // lipo and the copy write straight to `out`, whose directory may not exist yet, for
        // example Contents/Helpers or a place outside the bundle.
        testsupport::makeDirs(out.substr(0, out.rfind('/')));
        // A single architecture is copied as it is, which keeps it a plain Mach-O file. The cases
        // about thin launchers and runtimes depend on that.
        if (thin.size() == 1) {
            testsupport::copyFile(thin[0], out);
        } else {
            fx::Toolchain::get().lipo(thin, out);
        }
        return out;
    }

    // Static because it is the default argument of launcher(), where a non-static member could not
    // be called. The third path is what lets the launcher find @rpath libraries in
    // Contents/Frameworks.
    static std::vector<std::string> launcherRunPaths() {
        return {"@loader_path", "@loader_path/server", "@executable_path/../Frameworks/",
                "@executable_path/../PlugIns/"};
    }

    // `libs` takes the paths that library() returned. Passing {} for `rpaths` gives a launcher
    // without run paths, so none of its @rpath names can resolve.
    void launcher(const Binary& binary, std::vector<std::string> libs = {},
                  std::vector<std::string> rpaths = launcherRunPaths()) {
        fx::LinkOptions wanted;
        wanted.rpaths = std::move(rpaths);
        wanted.libs = std::move(libs);
        put("Contents/MacOS/Demo", binary, wanted);
    }

    // Libraries in `weak` are linked weakly: the process starts without them, and so a missing one
    // is reported as a note where a missing one from `libs` is an error.
    void runtime(const Binary& binary, std::vector<std::string> libs = {},
                 std::vector<std::string> weak = {},
                 std::vector<std::string> rpaths = {"@loader_path"}) {
        fx::LinkOptions wanted;
        wanted.dylib = true;
        wanted.installName = "@rpath/libzell.dylib";
        wanted.rpaths = std::move(rpaths);
        wanted.libs = std::move(libs);
        wanted.weakLibs = std::move(weak);
        // Places the file where `lib` points, so the expected findings can name it by that
        // constant. A runtime outside the bundle has to be built with put() directly.
        put(std::string("Contents/runtime/") + testsupport::firstLibCandidate, binary, wanted);
    }

    // A library of the bundle at `rel` with the install name given.
    std::string library(const std::string& rel, const std::string& installName, const Binary& binary) {
        fx::LinkOptions wanted;
        wanted.dylib = true;
        // Whatever links against this library records the install name and not the path of the
        // file. A library put at "../outside/" under an @rpath name therefore links without
        // trouble, yet its user then asks for a name that no file of the bundle answers.
        wanted.installName = installName;
        return put(rel, binary, wanted);
    }

    // A zip archive at `rel` with the entries given (name, content).
    void archive(const std::string& rel,
                 const std::vector<std::pair<std::string, std::string>>& entries) {
        testsupport::writeZip(bundle.path(rel), entries);
    }

    // Public because the cases also write the configuration, the Info.plist and damaged files
    // through it.
    Bundle bundle;
};

// One row of the table: `setup` fills a fresh bundle, and the rest says what the check must report
// of it. The list of findings is compared whole and in order, so a finding too many fails the row
// just as a missing one does.
struct BinaryCase {
    const char* name;
    std::function<void(MachOBundle&)> setup;
    // Passed on as Options::distribution. Some findings, such as no-hardened-runtime, appear only
    // with it, and ad-hoc-signature rises from a note to a warning.
    bool distribution;
    Lines expected; // "severity code file", the file below the bundle root
    // 0 with no findings or just notes, 1 when the worst is a warning, 2 when there is an error.
    int status;
    // The errors are about code that the launcher's process does not load, so the runtime is
    // called all the same.
    bool calledDespiteErrors = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// BinaryCase. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const BinaryCase& c, std::ostream* os) {
    *os << c.name;
}

// Despite the name, thin(both) gives a universal file: the list alone decides. All else keeps its
// default, so the file is built for macOS 11 and signed for distribution, and causes no finding by
// itself.
Binary thin(const std::vector<std::string>& archs) {
    Binary p;
    p.archs = archs;
    return p;
}

// Keeps the ad-hoc signature that the linker made, which put() requests for x86_64 too.
Binary linkerSigned(const std::vector<std::string>& archs) {
    Binary p = thin(archs);
    p.signedForDistribution = false;
    return p;
}

// No signature at all, not even the linker's on arm64.
Binary unsignedCode(const std::vector<std::string>& archs) {
    // Starts from linkerSigned() so that put() leaves the file alone after linking. Setting
    // unsignedArm then takes away the linker's signature as well.
    Binary p = linkerSigned(archs);
    p.unsignedArm = true;
    return p;
}

// The default architecture is x86_64, which suits the cases that look at a single property of a
// signature. Cases with a universal launcher pass `both`, so that no architecture finding is mixed
// in.
Binary signedWith(const fx::SignatureLayout& s, const std::vector<std::string>& archs = x86) {
    Binary p = thin(archs);
    p.signature = s;
    return p;
}

// Has to stand above binaryCases: the objects of one source file are initialised from top to
// bottom, and the table builds its expected strings from this one while it is being initialised.
const std::string lib = std::string("Contents/runtime/") + testsupport::firstLibCandidate;
const std::string libDir = "Contents/runtime/Contents/Home/lib/";

// Built for another system than macOS (14.0 of it).
Binary builtFor(const char* os, const char* environment = "") {
    // arm64 alone, so the cases that use it have an arm64 launcher. Otherwise architecture
    // findings would join the platform finding.
    Binary p = thin(arm);
    p.os = os;
    p.minimum = "14.0";
    p.environment = environment;
    return p;
}

// A macOS build whose slices also list Mac Catalyst: zippered.
Binary zippered(const std::vector<std::string>& archs) {
    // The added command is a second build version beside the linker's own for macOS. Platform 6 is
    // Mac Catalyst, and 14 << 16 is version 14.0.0 in the packed form of Mach-O, with the major
    // number in the upper 16 bits.
    Binary p = thin(archs);
    p.patch = [](std::string& bytes) {
        fx::addLoadCommand(bytes, fx::buildVersion(6, 14 << 16, 14 << 16));
    };
    return p;
}

// The file at `rel` of the bundle cut to `size` bytes, or changed by `change`.
void cut(MachOBundle& m, const std::string& rel, std::size_t size) {
    // Call this after linking whatever needs the file, as the linker could not read the rest. A
    // size beyond the end leaves the content unchanged.
    const std::string path = m.bundle.path(rel);
    testsupport::writeFile(path, testsupport::readFile(path).substr(0, size));
}
// Works on the finished file, so for a universal binary the offsets count from the fat header.
// Binary::patch, in contrast, sees each thin file.
void change(MachOBundle& m, const std::string& rel, const std::function<void(std::string&)>& f) {
    const std::string path = m.bundle.path(rel);
    std::string bytes = testsupport::readFile(path);
    f(bytes);
    testsupport::writeFile(path, bytes);
}

const std::string launcherFile = "Contents/MacOS/Demo";

// Within a setup the order matters: libraries come before their users, and damage comes after
// linking. Rows with findings in two files expect them in byte order of the path, capitals first,
// so Contents/Frameworks comes before Contents/app.
const BinaryCase binaryCases[] = {
    {"universal launcher, universal runtime",
     [](MachOBundle& m) {
         m.launcher(thin(both));
         m.runtime(thin(both));
     },
     true,
     {},
     0},
    {"thin pair of one architecture",
     [](MachOBundle& m) {
         m.launcher(thin(x86));
         m.runtime(thin(x86));
     },
     true,
     {},
     0},
    {"universal launcher preferring x86_64, x86_64 runtime",
     [](MachOBundle& m) {
         // The priority list puts x86_64 first, so the launcher runs as x86_64 on Apple silicon
         // too and the missing arm64 slice of the runtime does no harm. The next row has the same
         // binaries without the list and gets a warning.
         m.launcher(thin(both));
         m.runtime(thin(x86));
         m.bundle.writeInfoPlist(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>CFBundleExecutable</key><string>Demo</string>"
             "<key>LSMinimumSystemVersion</key><string>11.0</string>"
             "<key>LSArchitecturePriority</key><array><string>x86_64</string>"
             "<string>arm64</string></array></dict></plist>\n");
     },
     false,
     {},
     0},
    {"architecture: universal launcher, x86_64 runtime",
     [](MachOBundle& m) {
         // A warning and not an error, because the pair still works where the launcher runs as
         // x86_64. What fails is the arm64 process on Apple silicon, which finds no slice to load.
         m.launcher(thin(both));
         m.runtime(thin(x86));
     },
     false,
     {"warning architecture " + lib},
     1},
    {"architecture: arm64 launcher, x86_64 runtime",
     [](MachOBundle& m) {
         // With no architecture in common there is no Mac on which this launcher could load the
         // runtime, hence an error.
         m.launcher(thin(arm));
         m.runtime(thin(x86));
     },
     false,
     {"error architecture " + lib},
     2},
    {"architecture: a library the runtime needs",
     [](MachOBundle& m) {
         // The launcher and the runtime both have two slices, so the gap is in the dependency, and
         // the finding names that file and not the runtime.
         m.launcher(thin(both));
         const std::string dep =
             m.library(libDir + "libdep.dylib", "@rpath/libdep.dylib", thin(x86));
         m.runtime(thin(both), {dep});
     },
     false,
     {"warning architecture " + libDir + "libdep.dylib"},
     1},
    {"binary-minimum-system",
     [](MachOBundle& m) {
         // The launcher stays at the default 11 while the runtime asks for 13.0. The launcher can
         // start on a system between the two where the runtime is too new.
         m.launcher(thin(x86));
         Binary p = thin(x86);
         p.minimum = "13.0";
         m.runtime(p);
     },
     false,
     {"warning binary-minimum-system " + lib},
     1},
    {"unsigned-code: x86_64",
     [](MachOBundle& m) {
         // Intel code runs without a signature, so this is a warning. The next row makes the same
         // change on arm64, where macOS refuses unsigned code, and gets an error.
         m.launcher(thin(x86));
         Binary p = linkerSigned(x86);
         p.unsignedArm = true;
         m.runtime(p);
     },
     false,
     {"warning unsigned-code " + lib},
     1},
    {"unsigned-code: arm64",
     [](MachOBundle& m) {
         m.launcher(thin(arm));
         Binary p = linkerSigned(arm);
         p.unsignedArm = true;
         m.runtime(p);
     },
     false,
     {"error unsigned-code " + lib},
     2},
    {"unsigned-code: arm64, left out by a suppression, stops no start",
     [](MachOBundle& m) {
         // The same bundle as in the row above. The directive drops the finding, and with it go
         // both the exit status of 2 and the verdict that the runtime is not called. The new
         // configuration replaces the constructor's, so minimalCfg is repeated after the
         // directive.
         m.launcher(thin(arm));
         Binary p = linkerSigned(arm);
         p.unsignedArm = true;
         m.runtime(p);
         m.bundle.writeCfg(std::string("; tavik-check: ignore-file=unsigned-code\n") +
                           testsupport::minimalCfg);
     },
     false,
     {},
     0},
    // Code that the launcher's process does not load fails on its own, not the runtime's call.
    {"unsigned-code: an arm64 helper tool in Contents/Helpers",
     [](MachOBundle& m) {
         m.launcher(thin(arm));
         m.runtime(thin(arm));
         // Default link options make a plain executable. Neither the launcher nor the runtime
         // links to it, so the status is 2 while the start itself still succeeds.
         m.put("Contents/Helpers/helper", unsignedCode(arm), fx::LinkOptions());
     },
     false,
     {"error unsigned-code Contents/Helpers/helper"},
     2,
     true},
    {"unsigned-code: an arm64 program beside the launcher",
     [](MachOBundle& m) {
         m.launcher(thin(arm));
         m.runtime(thin(arm));
         m.put("Contents/MacOS/tool", unsignedCode(arm), fx::LinkOptions());
     },
     false,
     {"error unsigned-code Contents/MacOS/tool"},
     2,
     true},
    {"unsigned-code: an arm64 library among the application's files that nothing links",
     [](MachOBundle& m) {
         m.launcher(thin(arm));
         m.runtime(thin(arm));
         // One file with two findings: the missing signature is an error for arm64 code, and
         // Contents/app is no place for code whatever its signature.
         m.library("Contents/app/libstray.dylib", "@rpath/libstray.dylib", unsignedCode(arm));
     },
     false,
     {"error unsigned-code Contents/app/libstray.dylib",
      "warning code-outside-code-places Contents/app/libstray.dylib"},
     2,
     true},
    // An x86_64 launcher runs as x86_64 on Apple silicon too: the arm64 slice is not loaded.
    {"unsigned-code: a universal runtime unsigned, an x86_64 launcher",
     [](MachOBundle& m) {
         // The error comes from the arm64 slice. A start of this launcher uses the x86_64 slice,
         // which can run unsigned, so the runtime is still called.
         m.launcher(thin(x86));
         m.runtime(unsignedCode(both));
     },
     false,
     {"error unsigned-code " + lib},
     2,
     true},
    {"unsigned-code: an arm64 library that the runtime needs",
     [](MachOBundle& m) {
         // Unlike the stray library above, this one is linked into the runtime, so loading the
         // runtime fails with it and calledDespiteErrors stays false.
         m.launcher(thin(arm));
         const std::string dep =
             m.library(libDir + "libdep.dylib", "@rpath/libdep.dylib", unsignedCode(arm));
         m.runtime(thin(arm), {dep});
     },
     false,
     {"error unsigned-code " + libDir + "libdep.dylib"},
     2},
    {"ad-hoc-signature: a development build",
     [](MachOBundle& m) {
         m.launcher(thin(both));
         m.runtime(linkerSigned(both));
     },
     false,
     {"note ad-hoc-signature " + lib},
     0},
    {"ad-hoc-signature: for distribution",
     [](MachOBundle& m) {
         m.launcher(thin(both));
         // 0x10002 is the hardened runtime (0x10000) together with the ad-hoc flag (0x2), and the
         // signature names no identity. The hardened runtime is kept so that ad-hoc-signature is
         // the one finding. The missing timestamp is not reported on top of it.
         m.runtime(signedWith(fx::SignatureLayout{0x10002, "", fx::Cms::Empty, false}, both));
     },
     true,
     {"warning ad-hoc-signature " + lib},
     1},
    {"no-hardened-runtime",
     [](MachOBundle& m) {
         m.launcher(thin(x86));
         // Flags of 0 leave out the hardened runtime, while identity and timestamp stay, so
         // nothing else is reported.
         m.runtime(signedWith(fx::SignatureLayout{0x0, "", fx::Cms::Timestamped, false}));
     },
     true,
     {"warning no-hardened-runtime " + lib},
     1},
    {"no-hardened-runtime: not without --distribution",
     [](MachOBundle& m) {
         m.launcher(thin(x86));
         m.runtime(signedWith(fx::SignatureLayout{0x0, "", fx::Cms::Timestamped, false}));
     },
     false,
     {},
     0},
    {"no-timestamp",
     [](MachOBundle& m) {
         m.launcher(thin(x86));
         // Signed with an identity but without a timestamp: the counterpart of the case above,
         // with the hardened runtime kept.
         m.runtime(signedWith(fx::SignatureLayout{0x10000, "", fx::Cms::Signed, false}));
     },
     true,
     {"warning no-timestamp " + lib},
     1},
    {"debug-entitlement",
     [](MachOBundle& m) {
         // Two entitlements, of which get-task-allow is the one that lets a debugger attach.
         // allow-jit is there to show that an ordinary entitlement beside it causes no finding.
         m.launcher(signedWith(
             fx::SignatureLayout{0x10000,
                               fx::entitlementsPlist({"com.apple.security.cs.allow-jit",
                                                      "com.apple.security.get-task-allow"}),
                               fx::Cms::Timestamped, false}));
         m.runtime(thin(x86));
     },
     true,
     {"warning debug-entitlement Contents/MacOS/Demo"},
     1},
    {"old-sdk",
     [](MachOBundle& m) {
         m.launcher(thin(x86));
         Binary p = thin(x86);
         p.sdk = "10.8";
         m.runtime(p);
     },
     true,
     {"warning old-sdk " + lib},
     1},
    {"code-outside-code-places",
     [](MachOBundle& m) {
         m.launcher(thin(x86));
         m.runtime(thin(x86));
         // Both libraries are properly signed and nothing loads them, so the place alone is what
         // the check objects to. The second one shows that directories below Contents/app count as
         // well.
         m.library("Contents/Resources/libnative.dylib", "@rpath/libnative.dylib", thin(x86));
         m.library("Contents/app/lib/libother.dylib", "@rpath/libother.dylib", thin(x86));
     },
     false,
     {"warning code-outside-code-places Contents/Resources/libnative.dylib",
      "warning code-outside-code-places Contents/app/lib/libother.dylib"},
     1},
    {"unsigned-code-in-archive",
     [](MachOBundle& m) {
         m.launcher(thin(x86));
         m.runtime(thin(x86));
         // The libraries are linked into Contents/Frameworks first because the archive needs their
         // bytes. They stay there, which is why libplain.dylib also gets a note of its own.
         const std::string plain = m.library("Contents/Frameworks/libplain.dylib",
                                             "@rpath/libplain.dylib", linkerSigned(arm));
         const std::string good =
             m.library("Contents/Frameworks/libgood.dylib", "@rpath/libgood.dylib", thin(arm));
         // Of the four entries, the library with just the linker's signature causes the warning.
         // The class file begins with the same four bytes as a universal Mach-O file and must not
         // be taken for one. Its length of 8 is given because the literal contains zero bytes.
         m.archive("Contents/app/app.kab",
                   {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                    {"com/example/Main.class",
                     std::string("\xCA\xFE\xBA\xBE\x00\x00\x00\x37", 8) + std::string(40, 'c')},
                    {"native/libgood.dylib", testsupport::readFile(good)},
                    {"native/libplain.dylib", testsupport::readFile(plain)}});
         // A file that only begins like a zip archive gives nothing.
         testsupport::writeFile(m.bundle.path("Contents/app/broken.kab"), "PK\x03\x04 no archive");
     },
     false,
     {"note ad-hoc-signature Contents/Frameworks/libplain.dylib",
      "warning unsigned-code-in-archive Contents/app/app.kab"},
     1},
    {"unresolved-library",
     [](MachOBundle& m) {
         m.launcher(thin(x86));
         // Four dependencies, two of them missing. libstart.dylib is required and gives the error,
         // libweak.dylib is weak and gives the note. libvm.dylib resolves from the runtime's own
         // directory, and libexe.dylib from the launcher's, so neither is reported.
         const std::string start =
             m.library("../outside/libstart.dylib", "@rpath/libstart.dylib", thin(x86));
         const std::string weak =
             m.library("../outside/libweak.dylib", "@loader_path/libweak.dylib", thin(x86));
         const std::string found = m.library(libDir + "server/libvm.dylib",
                                             "@loader_path/server/libvm.dylib", thin(x86));
         const std::string exe =
             m.library("Contents/Frameworks/libexe.dylib",
                       "@executable_path/../Frameworks/libexe.dylib", thin(x86));
         m.runtime(thin(x86), {start, found, exe}, {weak});
     },
     false,
     {"error unresolved-library " + lib, "note unresolved-library " + lib},
     2},
    {"unresolved-library: a run path below /usr/lib is the system's",
     [](MachOBundle& m) {
         m.launcher(thin(x86));
         // The file lies outside the bundle, but the run path /usr/lib/swift could supply it from
         // the system. The check cannot tell from the bundle, so it reports nothing.
         const std::string swift =
             m.library("../outside/libswiftCore.dylib", "@rpath/libswiftCore.dylib", thin(x86));
         m.runtime(thin(x86), {swift}, {}, {"@loader_path", "/usr/lib/swift"});
     },
     false,
     {},
     0},
    {"unresolved-library: an @rpath name that climbs with ..",
     [](MachOBundle& m) {
         m.launcher(thin(x86));
         // The runtime's run path is its own directory, so the name becomes
         // Contents/Home/lib/../libup.dylib, which is this file one level up.
         const std::string up = m.library("Contents/runtime/Contents/Home/libup.dylib",
                                          "@rpath/../libup.dylib", thin(x86));
         m.runtime(thin(x86), {up});
     },
     false,
     {},
     0},
    {"unresolved-library: a runtime outside the bundle loads from beside it",
     [](MachOBundle& m) {
         m.launcher(thin(x86));
         // path() starts at the bundle's root, so ".." leads to the temporary directory, the same
         // place as inTmp("ext-runtime") in the configuration. @loader_path has to follow the
         // runtime there and not stay with the bundle.
         const std::string home = "../ext-runtime/Contents/Home/lib/";
         const std::string dep =
             m.library(home + "libdep.dylib", "@loader_path/libdep.dylib", thin(x86));
         fx::LinkOptions wanted;
         wanted.dylib = true;
         wanted.installName = "@rpath/libzell.dylib";
         wanted.libs = {dep};
         m.put(home + "libzell.dylib", thin(x86), wanted);
         m.bundle.writeCfg("[Application]\napp.mainclass=Main\napp.runtime=" +
                           m.bundle.inTmp("ext-runtime") + "\n");
     },
     false,
     {},
     0},
    {"unresolved-library: in a slice that an x86_64 launcher never loads",
     [](MachOBundle& m) {
         m.launcher(thin(x86));
         const std::string dep =
             m.library("../outside/libarm.dylib", "@rpath/libarm.dylib", thin(arm));
         // The dependency is linked into the arm64 slice alone. An x86_64 launcher makes an x86_64
         // process even on Apple silicon, so that slice stays unused and the missing library is
         // worth just a note.
         Binary runtime = thin(both);
         runtime.sliceLibs = {{"arm64", dep}};
         m.runtime(runtime);
     },
     false,
     {"note unresolved-library " + lib},
     0},
    {"unresolved-library: in a slice that LSArchitecturePriority leaves unloaded",
     [](MachOBundle& m) {
         m.launcher(thin(both));
         const std::string dep =
             m.library("../outside/libarm.dylib", "@rpath/libarm.dylib", thin(arm));
         // The same runtime as above with a universal launcher. Here it is the priority list,
         // x86_64 first, that keeps the arm64 slice from being loaded.
         Binary runtime = thin(both);
         runtime.sliceLibs = {{"arm64", dep}};
         m.runtime(runtime);
         m.bundle.writeInfoPlist(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>CFBundleExecutable</key><string>Demo</string>"
             "<key>LSMinimumSystemVersion</key><string>11.0</string>"
             "<key>LSArchitecturePriority</key><array><string>x86_64</string>"
             "<string>arm64</string></array></dict></plist>\n");
     },
     false,
     {"note unresolved-library " + lib},
     0},
    {"unresolved-library: in the slice a universal launcher loads on Apple silicon",
     [](MachOBundle& m) {
         m.launcher(thin(both));
         const std::string dep =
             m.library("../outside/libarm.dylib", "@rpath/libarm.dylib", thin(arm));
         // Without a priority list a universal launcher runs as arm64 on Apple silicon and loads
         // exactly the slice with the missing library, so the note becomes an error.
         Binary runtime = thin(both);
         runtime.sliceLibs = {{"arm64", dep}};
         m.runtime(runtime);
     },
     false,
     {"error unresolved-library " + lib},
     2},
    {"unresolved-library: the launcher's @rpath library without a run path",
     [](MachOBundle& m) {
         const std::string helper =
             m.library("../outside/libhelper.dylib", "@rpath/libhelper.dylib", thin(both));
         // The empty list replaces the default run paths, so there is nowhere to look for an
         // @rpath name.
         m.launcher(thin(both), {helper}, {});
         m.runtime(thin(both));
     },
     false,
     {"error unresolved-library Contents/MacOS/Demo"},
     2},
    {"unresolved-library: the launcher's @executable_path library missing",
     [](MachOBundle& m) {
         const std::string helper =
             m.library("../outside/libhelper.dylib",
                       "@executable_path/../Frameworks/libhelper.dylib", thin(x86));
         m.launcher(thin(x86), {helper});
         m.runtime(thin(x86));
     },
     false,
     {"error unresolved-library Contents/MacOS/Demo"},
     2},
    {"the launcher's libraries found, and judged like the runtime's",
     [](MachOBundle& m) {
         const std::string helper =
             m.library("Contents/Frameworks/libhelper.dylib", "@rpath/libhelper.dylib", thin(x86));
         // The helper is found through the run path to Contents/Frameworks but has no arm64 slice.
         // It gets the same warning as a runtime without one.
         m.launcher(thin(both), {helper});
         m.runtime(thin(both));
     },
     false,
     {"warning architecture Contents/Frameworks/libhelper.dylib"},
     1},
    {"binary-minimum-system: a library and an archive entry",
     [](MachOBundle& m) {
         m.launcher(thin(x86));
         m.runtime(thin(x86));
         Binary newer = thin(x86);
         newer.minimum = "14.0";
         const std::string native =
             m.library("Contents/Frameworks/libnew.dylib", "@rpath/libnew.dylib", newer);
         // The archive holds a copy of the library's bytes, so one build yields two findings: one
         // for the file itself and one for the archive, named by the archive's path.
         m.archive("Contents/app/app.kab",
                   {{"native/libnew.dylib", testsupport::readFile(native)}});
     },
     false,
     {"warning binary-minimum-system Contents/Frameworks/libnew.dylib",
      "warning binary-minimum-system Contents/app/app.kab"},
     1},
    {"a helper beside the launcher in Contents/MacOS, checked as code",
     [](MachOBundle& m) {
         m.launcher(thin(x86));
         m.runtime(thin(x86));
         m.put("Contents/MacOS/Updater", linkerSigned(x86), fx::LinkOptions());
     },
     false,
     {"note ad-hoc-signature Contents/MacOS/Updater"},
     0},
    {"not-mach-o",
     [](MachOBundle& m) {
         m.launcher(thin(x86));
         // This puts a runtime that is no Mach-O file at the path of `lib`. Beside a Mach-O
         // launcher that is an error.
         m.bundle.installRuntime(testsupport::Runtime::Library);
     },
     false,
     {"error not-mach-o " + lib},
     2},
    {"not-mach-o: a library the launcher needs is a Linux library",
     [](MachOBundle& m) {
         const std::string helper =
             m.library("Contents/Frameworks/libhelper.dylib", "@rpath/libhelper.dylib", thin(x86));
         m.launcher(thin(x86), {helper});
         m.runtime(thin(x86));
         // The literal is split after \x7F because a hexadecimal escape takes in all hex digits
         // that follow, and the E of ELF is one.
         const std::string elfHead("\x7F"
                                   "ELF\x02\x01\x01",
                                   7);
         // Overwritten after linking, as the linker needed a real library. The launcher still asks
         // for it by the same name and now finds a file of another format.
         testsupport::writeFile(helper, elfHead + std::string(200, '\0'));
     },
     false,
     {"error not-mach-o Contents/Frameworks/libhelper.dylib"},
     2},
    {"bad-binary",
     [](MachOBundle& m) {
         m.launcher(thin(x86));
         m.runtime(thin(x86));
         // The damage has to come after linking. The runtime is needed for the start, so cutting
         // it is an error. Nothing loads libcut.dylib, so the same kind of damage there is a
         // warning.
         const std::string path = m.bundle.path(lib);
         const std::string bytes = testsupport::readFile(path);
         testsupport::writeFile(path, bytes.substr(0, bytes.size() / 2));
         const std::string other =
             m.library("Contents/Frameworks/libcut.dylib", "@rpath/libcut.dylib", thin(x86));
         testsupport::writeFile(other, testsupport::readFile(other).substr(0, 100));
     },
     false,
     {"warning bad-binary Contents/Frameworks/libcut.dylib", "error bad-binary " + lib},
     2},
    {"bad-binary: a library the launcher needs, cut short, is an error of its own",
     [](MachOBundle& m) {
         const std::string helper =
             m.library("Contents/Frameworks/libhelper.dylib", "@rpath/libhelper.dylib", thin(x86));
         m.launcher(thin(x86), {helper});
         m.runtime(thin(x86));
         testsupport::writeFile(helper, testsupport::readFile(helper).substr(0, 3000));
     },
     false,
     {"error bad-binary Contents/Frameworks/libhelper.dylib"},
     2},
    // An unsigned runtime cut inside its segments.
    {"bad-binary: an unsigned runtime cut to 2,000 bytes",
     [](MachOBundle& m) {
         m.launcher(thin(x86));
         Binary p = linkerSigned(x86);
         p.unsignedArm = true;
         m.runtime(p);
         cut(m, lib, 2000);
     },
     false,
     {"error bad-binary " + lib},
     2},
    // A damaged universal launcher is no script: the bundle's binaries are all checked.
    {"bad-binary: a universal launcher cut short",
     [](MachOBundle& m) {
         m.launcher(thin(both));
         m.runtime(thin(x86));
         // Leaves the file far too short for what its fat header describes. The x86_64 runtime
         // would normally bring an architecture warning, but the launcher's damage is the one
         // finding expected.
         cut(m, launcherFile, 4096 + 100);
     },
     false,
     {"error bad-binary " + launcherFile},
     2},
    {"bad-binary: a universal launcher listing no slices",
     [](MachOBundle& m) {
         m.launcher(thin(both));
         m.runtime(thin(both));
         // Offset 4 of the fat header holds the number of slices, stored big-endian.
         change(m, launcherFile, [](std::string& b) { fx::putBE32(b, 4, 0); });
     },
     false,
     {"error bad-binary " + launcherFile},
     2},
    {"bad-binary: a universal launcher whose last slice reaches past the end",
     [](MachOBundle& m) {
         m.launcher(thin(both));
         m.runtime(thin(both));
         // The header takes 8 bytes and the first slice's entry 20, and the size is 12 bytes into
         // the second entry, so offset 40. The new size of 16 MiB reaches past the end of the
         // file.
         change(m, launcherFile, [](std::string& b) { fx::putBE32(b, 8 + 20 + 12, 1u << 24); });
     },
     false,
     {"error bad-binary " + launcherFile},
     2},
    // As many slices as a compiled class's version gives, where no class belongs.
    {"bad-binary: a launcher with the fat magic and 52 slices",
     [](MachOBundle& m) {
         m.launcher(thin(both));
         m.runtime(thin(both));
         // 52 is 0x34, the version in the class file of the next row. In Contents/MacOS it must be
         // read as a broken universal binary and not passed over as a class.
         change(m, launcherFile, [](std::string& b) { fx::putBE32(b, 4, 52); });
     },
     false,
     {"error bad-binary " + launcherFile},
     2},
    {"a compiled class among the application's files",
     [](MachOBundle& m) {
         m.launcher(thin(both));
         m.runtime(thin(both));
         testsupport::writeFile(m.bundle.path("Contents/app/Main.class"),
                                std::string("\xCA\xFE\xBA\xBE\x00\x00\x00\x34", 8) +
                                    std::string(200, 'c'));
     },
     false,
     {},
     0},
    {"platform: an iOS runtime",
     [](MachOBundle& m) {
         m.launcher(thin(arm));
         m.runtime(builtFor("ios"));
     },
     false,
     {"error platform " + lib},
     2},
    {"platform: a Mac Catalyst library that the runtime loads",
     [](MachOBundle& m) {
         m.launcher(thin(arm));
         // The linker refuses the mix: linked with a macOS build, then given the other one.
         const std::string dep =
             m.library(libDir + "libcatalyst.dylib", "@rpath/libcatalyst.dylib", thin(arm));
         m.runtime(thin(arm), {dep});
         // Puts another build at the same path under the same install name. The runtime is already
         // linked and keeps its reference, so it now finds a library of the wrong platform.
         m.library(libDir + "libcatalyst.dylib", "@rpath/libcatalyst.dylib",
                   builtFor("ios", "-macabi"));
     },
     false,
     {"error platform " + libDir + "libcatalyst.dylib"},
     2},
    {"platform: an iOS launcher",
     [](MachOBundle& m) {
         m.launcher(builtFor("ios"));
         m.runtime(thin(arm));
     },
     false,
     {"error platform " + launcherFile},
     2},
    {"platform: a Mac Catalyst library that nothing loads",
     [](MachOBundle& m) {
         m.launcher(thin(arm));
         m.runtime(thin(arm));
         // The same library as two rows up, but nothing links to it, so it is a warning and the
         // start is unaffected.
         m.library("Contents/Frameworks/libcatalyst.dylib", "@rpath/libcatalyst.dylib",
                   builtFor("ios", "-macabi"));
     },
     false,
     {"warning platform Contents/Frameworks/libcatalyst.dylib"},
     1},
    {"platform: a zippered runtime counts as macOS",
     [](MachOBundle& m) {
         m.launcher(thin(both));
         // The slices carry two platforms, and macOS among them is enough: the Catalyst entry must
         // not turn into a platform finding.
         m.runtime(zippered(both));
     },
     false,
     {},
     0},
};

class BinaryFindings : public ::testing::TestWithParam<BinaryCase> {};

// Runs one row: fills the bundle, checks it within this process, and compares the findings, the
// exit status and the verdict on the start.
TEST_P(BinaryFindings, CodeSeverityFileAndStatus) {
    SKIP_IF_NO_MACHO_TOOLS();
    const BinaryCase& c = GetParam();
    MachOBundle m;
    c.setup(m);
    // Points HOME into the temporary directory, so that a configuration in the account's real home
    // cannot change the result. Declared after the bundle, it is undone before the bundle goes.
    testsupport::ScopedEnv home("HOME", m.bundle.home().c_str());
    check::Options options;
    options.bundle = m.bundle.root();
    options.distribution = c.distribution;
    const check::Report r = check::checkBundle(options);
    Lines found;
    for (const check::Diagnostic& d : r.diagnostics) {
        // rfind with position 0 tests whether the path begins with the root. If so, the root and
        // the slash are cut off, and otherwise the full path is kept, so a finding outside the
        // bundle stays recognisable.
        const std::string rel = d.file.rfind(m.bundle.root() + "/", 0) == 0
                                    ? d.file.substr(m.bundle.root().size() + 1)
                                    : d.file;
        found.push_back(std::string(check::severityName(d.severity)) + " " + d.code + " " + rel);
    }
    EXPECT_EQ(c.expected, found) << check::formatText(r);
    EXPECT_EQ(c.status, r.exitStatus());
    // A status of 2 normally means that the runtime is not called. Rows with calledDespiteErrors
    // expect status 2 and a start all the same, and with status 0 or 1 a start is expected in any
    // case.
    EXPECT_EQ(c.status != 2 || c.calledDespiteErrors, r.wouldStart);
    if (c.calledDespiteErrors) {
        EXPECT_TRUE(r.finderWouldStart) << r.finderReason;
        EXPECT_NE(std::string::npos, check::formatText(r).find("\nruntime called: yes\n"))
            << check::formatText(r);
    }
}

// No name generator is given, so the tests are numbered, and PrintTo supplies the row's name in a
// failure.
INSTANTIATE_TEST_SUITE_P(OnePerFinding, BinaryFindings, ::testing::ValuesIn(binaryCases));

TEST(BinaryReport, ListsEachBinaryWithItsSlicesInTheJson) {
    SKIP_IF_NO_MACHO_TOOLS();
    MachOBundle m;
    m.launcher(signedWith(
        fx::SignatureLayout{0x10000, fx::entitlementsPlist({"com.apple.security.cs.allow-jit"}),
                          fx::Cms::Timestamped, false},
        both));
    Binary runtime = linkerSigned(both);
    // Differs from the launcher's 11, so the expected JSON shows that each binary reports its own
    // minimum.
    runtime.minimum = "12.0";
    m.runtime(runtime);
    testsupport::ScopedEnv home("HOME", m.bundle.home().c_str());
    check::Options options;
    options.bundle = m.bundle.root();
    // Both sides are parsed before they are compared, so spacing and the order of keys do not
    // matter. The order of binaries and slices does.
    const nlohmann::json j = nlohmann::json::parse(check::formatJson(check::checkBundle(options)));
    const nlohmann::json expected = nlohmann::json::parse(R"([
      {"path": "Contents/MacOS/Demo", "entry": null, "problem": null, "slices": [
        {"architecture": "x86_64", "platform": "macOS", "minos": "11.0", "sdk": "11.0",
         "signature": "identity", "hardenedRuntime": true, "timestamp": true,
         "entitlements": ["com.apple.security.cs.allow-jit"]},
        {"architecture": "arm64", "platform": "macOS", "minos": "11.0", "sdk": "11.0",
         "signature": "identity",
         "hardenedRuntime": true, "timestamp": true,
         "entitlements": ["com.apple.security.cs.allow-jit"]}]},
      {"path": "Contents/runtime/Contents/Home/lib/libzell.dylib", "entry": null, "problem": null,
       "slices": [
        {"architecture": "x86_64", "platform": "macOS", "minos": "12.0", "sdk": "11.0",
         "signature": "linker", "hardenedRuntime": false, "timestamp": false,
         "entitlements": null},
        {"architecture": "arm64", "platform": "macOS", "minos": "12.0", "sdk": "11.0",
         "signature": "linker",
         "hardenedRuntime": false, "timestamp": false, "entitlements": null}]}
    ])");
    nlohmann::json binaries = j.at("binaries");
    for (nlohmann::json& b : binaries) {
        // Taken by reference, so the paths in `binaries` itself change. The report has absolute
        // paths that differ from run to run, and the expected text has them relative to the
        // bundle. The extra 1 drops the slash.
        b["path"] = b["path"].get<std::string>().substr(m.bundle.root().size() + 1);
    }
    EXPECT_EQ(expected, binaries);
}

// A slice's platform and an SDK of 0, which names none, in both outputs.
TEST(BinaryReport, ShowsThePlatformAndNoSdkForAnSdkOfZero) {
    SKIP_IF_NO_MACHO_TOOLS();
    MachOBundle m;
    m.launcher(thin(arm));
    Binary runtime = thin(arm);
    runtime.patch = [](std::string& bytes) {
        // 0x32 is the build version command of Mach-O. Its fields are four bytes each: command,
        // size, platform, minimum system, SDK. The SDK is thus at offset 16, and the minimum
        // system before it stays at 11.0.
        fx::putLE32(bytes, fx::commandAt(bytes, 0x32) + 16, 0);
    };
    m.runtime(runtime);
    m.library("Contents/Frameworks/libios.dylib", "@rpath/libios.dylib", builtFor("ios"));
    testsupport::ScopedEnv home("HOME", m.bundle.home().c_str());
    check::Options options;
    options.bundle = m.bundle.root();
    const check::Report r = check::checkBundle(options);
    const nlohmann::json j = nlohmann::json::parse(check::formatJson(r));
    std::map<std::string, nlohmann::json> slices;
    for (const nlohmann::json& b : j.at("binaries")) {
        // The binaries here are all arm64 alone, so the first slice is the complete list.
        slices[b["path"].get<std::string>().substr(m.bundle.root().size() + 1)] = b["slices"][0];
    }
    EXPECT_EQ("macOS", slices.at(lib)["platform"]);
    EXPECT_TRUE(slices.at(lib)["sdk"].is_null());
    EXPECT_EQ("11.0", slices.at(lib)["minos"]);
    EXPECT_EQ("iOS", slices.at("Contents/Frameworks/libios.dylib")["platform"]);
    const std::string text = check::formatText(r);
    EXPECT_NE(std::string::npos,
              text.find("arm64: platform macOS, minos 11.0, sdk (none), signature"))
        << text;
    EXPECT_NE(std::string::npos, text.find("arm64: platform iOS, minos 14.0, sdk 11.0")) << text;
}

// A platform without a name here is named by its number once.
TEST(BinaryReport, NamesAPlatformWithoutANameByItsNumberOnce) {
    SKIP_IF_NO_MACHO_TOOLS();
    MachOBundle m;
    m.launcher(thin(x86));
    m.runtime(thin(x86));
    Binary other = thin(x86);
    other.patch = [](std::string& bytes) {
        // Offset 8 of the build version command is the platform. 99 has no name in the report, so
        // the message has to fall back on the number.
        fx::putLE32(bytes, fx::commandAt(bytes, 0x32) + 8, 99);
    };
    m.library("Contents/Frameworks/libother.dylib", "@rpath/libother.dylib", other);
    testsupport::ScopedEnv home("HOME", m.bundle.home().c_str());
    check::Options options;
    options.bundle = m.bundle.root();
    const check::Report r = check::checkBundle(options);
    std::vector<std::string> messages;
    for (const check::Diagnostic& d : r.diagnostics) {
        // Other findings are passed over. The list must hold exactly one message, in which
        // "platform 99" appears a single time.
        if (d.code == "platform") {
            messages.push_back(d.message);
        }
    }
    EXPECT_EQ((Lines{"the library is built for platform 99, not for macOS, which no process on a "
                     "Mac loads (the launcher's process does not load it)"}),
              messages);
}

// The working directory changed for a scope, as a user's shell has it.
class ScopedWorkDir {
public:
    // The old directory is stored by the initialiser before the body changes to the new one. A
    // relative `dir` is taken from the directory current at that moment.
    explicit ScopedWorkDir(const std::string& dir) : saved(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedWorkDir() { std::filesystem::current_path(saved); }
    // A copy would restore the directory a second time, possibly in the middle of another scope.
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

private:
    std::filesystem::path saved;
};

// The three outputs of one check, the SARIF one relative to `base`.
struct Outputs {
    std::string text, json, sarif;
    int status;
};

// `named` goes into the options as it stands, so a relative one depends on the working directory
// set by the caller. `base` affects the SARIF output alone.
Outputs checkedAs(const std::string& named, const std::string& base) {
    check::Options options;
    options.bundle = named;
    const check::Report r = check::checkBundle(options);
    const std::vector<check::Outcome> outcomes{check::Outcome{r, std::nullopt}};
    return Outputs{
        check::formatText(r), check::formatJson(r),
        check::formatSarif(outcomes, check::FailOn::Warning, check::findingRules(), base, "1.0.0"),
        r.exitStatus()};
}

// A bundle whose runtime loads libraries of the bundle by @loader_path and @rpath, checked by
// every way a user names it: the same report as by its plain absolute path.
TEST(BinaryReport, EveryWayOfNamingTheBundleGivesTheSameReport) {
    SKIP_IF_NO_MACHO_TOOLS();
    MachOBundle m;
    m.launcher(thin(both));
    // x86_64 alone under a universal runtime, which causes the one warning of this bundle. With a
    // finding present, the comparisons below cover a file path in each output and not just empty
    // reports.
    const std::string byLoader =
        m.library(libDir + "libdep.dylib", "@loader_path/libdep.dylib", thin(x86));
    const std::string byRunPath =
        m.library("Contents/Frameworks/libfw.dylib", "@rpath/libfw.dylib", thin(both));
    // The second run path climbs four levels from Contents/runtime/Contents/Home/lib to the outer
    // Contents and from there into Frameworks, where libfw.dylib is.
    m.runtime(thin(both), {byLoader, byRunPath}, {},
              {"@loader_path", "@loader_path/../../../../Frameworks"});
    testsupport::ScopedEnv home("HOME", m.bundle.home().c_str());
    const std::string root = m.bundle.root();
    const std::string tmp = m.bundle.tmpDir();
    // The last part of the temporary directory's path, needed for the form that leaves the
    // directory with ".." and comes back by name.
    const std::string tmpName = tmp.substr(tmp.rfind('/') + 1);
    const std::string base = tmp.substr(0, tmp.rfind('/'));

    // The reference for all the forms below, checked from the working directory the test started
    // in.
    const Outputs plain = checkedAs(root, base);
    EXPECT_EQ(1, plain.status) << plain.text;
    // The one finding: libdep.dylib lacks arm64; everything else resolves.
    EXPECT_EQ(std::string::npos, plain.text.find("unresolved-library")) << plain.text;
    EXPECT_NE(std::string::npos, plain.text.find(root + "/" + libDir + "libdep.dylib: warning: "))
        << plain.text;

    struct Form {
        std::string workDir;
        std::string named;
    };
    // Pairs of a working directory and a name that lead to the same bundle, by way of a leading
    // "./", a trailing slash, "..", "/./", a doubled slash, or a start from /.
    const Form forms[] = {
        {tmp, "./Demo.app"},
        {tmp, "Demo.app/"},
        {root, "."},
        {root + "/Contents", ".."},
        {tmp, "../" + tmpName + "/Demo.app"},
        {"/", tmp.substr(1) + "/./Demo.app"},
        {"/", tmp + "/./Demo.app/Contents/.."},
        {"/", tmp + "//Demo.app"},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.named + " from " + f.workDir);
        // Lives for one round of the loop, so each form starts from the directory in effect before
        // the loop.
        const ScopedWorkDir in(f.workDir);
        const Outputs o = checkedAs(f.named, base);
        EXPECT_EQ(plain.text, o.text);
        EXPECT_EQ(plain.json, o.json);
        EXPECT_EQ(plain.sarif, o.sarif);
        EXPECT_EQ(plain.status, o.status);
    }
    // A launcher named is started by that path: the start keeps it, and the findings are the same.
    const ScopedWorkDir in(tmp);
    check::Options options;
    options.bundle = "./Demo.app/Contents/MacOS/Demo";
    const check::Report r = check::checkBundle(options);
    // The launcher's path is made absolute but keeps its "/./", whereas the bundle's path is given
    // in its plain form.
    EXPECT_EQ(tmp + "/./Demo.app/Contents/MacOS/Demo", r.launcher);
    EXPECT_EQ(root, r.bundle);
    check::Options direct;
    direct.bundle = root;
    const check::Report p = check::checkBundle(direct);
    // ASSERT and not EXPECT, as the loop below uses one index for both lists and would read past
    // the end of the shorter one.
    ASSERT_EQ(p.diagnostics.size(), r.diagnostics.size()) << check::formatText(r);
    for (std::size_t i = 0; i < p.diagnostics.size(); ++i) {
        EXPECT_EQ(p.diagnostics[i].file, r.diagnostics[i].file);
        EXPECT_EQ(p.diagnostics[i].message, r.diagnostics[i].message);
    }
}

// The messages name the slices and what loads them: the launcher's own libraries, a slice that
// is never loaded, a list of run paths shortened with a count.
TEST(BinaryReport, UnresolvedLibraryMessages) {
    SKIP_IF_NO_MACHO_TOOLS();
    MachOBundle m;
    const std::string helper =
        m.library("../outside/libhelper.dylib", "@rpath/libhelper.dylib", thin(x86));
    // No run paths at all, which gives the wording "no run path to search" in the first message.
    m.launcher(thin(x86), {helper}, {});
    const std::string armOnly =
        m.library("../outside/libarm.dylib", "@rpath/libarm.dylib", thin(arm));
    Binary runtime = thin(both);
    runtime.sliceLibs = {{"arm64", armOnly}};
    std::vector<std::string> many;
    // Twelve run paths, r0 to r11, none of which exists. The message lists ten and counts the
    // rest.
    for (int i = 0; i < 12; ++i) {
        many.push_back("@loader_path/r" + std::to_string(i));
    }
    m.runtime(runtime, {}, {}, many);
    testsupport::ScopedEnv home("HOME", m.bundle.home().c_str());
    check::Options options;
    options.bundle = m.bundle.root();
    const check::Report r = check::checkBundle(options);
    const std::string dir = m.bundle.path("Contents/runtime/Contents/Home/lib");
    std::string shown;
    // Builds the ten paths expected in the message, with @loader_path already replaced by the
    // runtime's directory. The remaining two appear as "and 2 more".
    for (int i = 0; i < 10; ++i) {
        shown += (i ? ", " : "") + dir + "/r" + std::to_string(i);
    }
    const Lines expected = {
        "error " + m.bundle.exePath() +
            ": the launcher needs @rpath/libhelper.dylib, which resolves to no file of the bundle "
            "(no run path to search), so the launcher cannot start",
        "note " + m.bundle.path(lib) +
            ": the runtime library (the arm64 slice) needs @rpath/libarm.dylib, which resolves to "
            "no file of the bundle (run paths searched: " +
            shown +
            " and 2 more), but the launcher (x86_64) runs as x86_64 (under Rosetta 2 on Apple "
            "silicon), so that slice is never loaded",
    };
    Lines found;
    for (const check::Diagnostic& d : r.diagnostics) {
        if (d.code == "unresolved-library") {
            found.push_back(std::string(check::severityName(d.severity)) + " " + d.file + ": " +
                            d.message);
        }
    }
    EXPECT_EQ(expected, found);
}

// A library that cannot be read may be Mach-O all the same: the check does not call it
// otherwise. Run as an ordinary user, since root reads it.
TEST(BinaryReport, ANeededLibraryThatCannotBeReadIsNotCalledNoMachO) {
    SKIP_IF_NO_MACHO_TOOLS();
    // Root can read a file of mode 0, so under root the test has to be able to become another
    // user, or it would prove nothing.
    SKIP_IF_ROOT_CANNOT_DROP_PRIVILEGES();
    MachOBundle m;
    const std::string helper =
        m.library("Contents/Frameworks/libhelper.dylib", "@rpath/libhelper.dylib", thin(x86));
    m.launcher(thin(x86), {helper});
    m.runtime(thin(x86));
    ::chmod(m.bundle.tmpDir().c_str(), 0755);
    ::chmod(helper.c_str(), 0);
    // Giving up root cannot be undone in the process, so the check runs in a child. Its exit code
    // tells the outcomes apart: 0 when the finding is absent, 1 when it is there, with its message
    // in stderr, and 3 when the privileges could not be dropped.
    const testsupport::ChildResult r = testsupport::runInChild([&] {
        if (!testsupport::dropToNobody()) {
            return 3;
        }
        testsupport::ScopedEnv home("HOME", m.bundle.home().c_str());
        check::Options options;
        options.bundle = m.bundle.root();
        options.home = check::Options::Home::None;
        const check::Report report = check::checkBundle(options);
        for (const check::Diagnostic& d : report.diagnostics) {
            if (d.code == "not-mach-o") {
                std::fprintf(stderr, "%s\n", d.message.c_str());
                return 1;
            }
        }
        return 0;
    });
    // Checked separately from the code, so that a child ended by a signal is not taken for a
    // result.
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(0, r.exitCode) << r.err;
}

// Links nothing, so it needs no Mach-O tools and no skip. Distribution is switched on to show that
// the stricter findings about signatures stay away too.
TEST(BinaryReport, ALinuxBundleHasNoBinariesAndNoFindingsOfThem) {
    Bundle b;
    b.installRuntime(testsupport::Runtime::Library);
    b.writeCfg(testsupport::minimalCfg);
    testsupport::ScopedEnv home("HOME", b.home().c_str());
    check::Options options;
    options.bundle = b.root();
    options.distribution = true;
    const check::Report r = check::checkBundle(options);
    EXPECT_TRUE(r.binaries.empty());
    EXPECT_TRUE(r.diagnostics.empty()) << check::formatText(r);
    EXPECT_EQ(0, r.exitStatus());
}

// The bounds on what the check reads of archives, made small so that each is met at little
// cost: a row's archives (below Contents/app), its limits, and what the check finds and lists.
struct ArchiveLimitCase {
    const char* name;
    // Pairs of an archive's name and its entries, and an entry is in turn a pair of name and
    // content.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>
        archives;
    check::ArchiveLimits limits;
    Lines expected;          // "severity code archive" of each finding, in order
    std::string inMessage;   // what the archive-limit finding says; empty: there is none
    Lines listed;            // the entries read as Mach-O files, "archive:entry"
};

void PrintTo(const ArchiveLimitCase& c, std::ostream* os) {
    *os << c.name;
}

// The header of a thin x86_64 Mach-O executable without load commands, then `size` zeros.
std::string machO(std::size_t size) {
    // 13 bytes from the literal and 19 zeros make the 32 bytes of a 64-bit Mach-O header, with the
    // count of load commands at zero. There is thus no signature either, which is why such an
    // entry brings unsigned-code-in-archive. The length is given because the literal contains zero
    // bytes.
    return std::string("\xCF\xFA\xED\xFE\x07\x00\x00\x01\x03\x00\x00\x00\x02", 13) +
           std::string(19 + size, '\0');
}

// Sizes are given in MiB, and << 20 turns them into bytes: 2 becomes 2,097,152. The two entry
// counts are taken as they are.
check::ArchiveLimits limited(std::size_t entryMiB, std::size_t archiveMiB, std::size_t checkMiB,
                             std::size_t archiveEntries, std::size_t checkEntries) {
    check::ArchiveLimits l;
    l.entryBytes = entryMiB << 20;
    l.archiveBytes = archiveMiB << 20;
    l.checkBytes = checkMiB << 20;
    l.archiveEntries = archiveEntries;
    l.checkEntries = checkEntries;
    return l;
}

// Makes sizes such as 768 * kib readable: one entry of that size fits into 1 MiB, two together do
// not.
const std::size_t kib = 1024;

const ArchiveLimitCase archiveLimitCases[] = {
    {"entries of one archive",
     {{"a.kab", {{"1", "x"}, {"2", "x"}, {"3", machO(0)}, {"4", machO(0)}, {"5", "x"}}}},
     limited(8, 8, 8, 3, 100),
     {"warning unsigned-code-in-archive a.kab", "warning archive-limit a.kab"},
     "the check examines at most 3 of one archive, so the last 2 entries are not checked",
     {"a.kab:3"}},
    {"entries of all archives",
     {{"a.kab", {{"1", machO(0)}, {"2", "x"}, {"3", "x"}}},
      {"b.kab", {{"1", machO(0)}, {"2", "x"}, {"3", machO(0)}}},
      {"c.kab", {{"1", machO(0)}}}},
     limited(8, 8, 8, 10, 4),
     {"warning unsigned-code-in-archive a.kab", "warning unsigned-code-in-archive b.kab",
      "warning archive-limit b.kab"},
     "more than 4 entries, the most the check examines, so it stops at the entry 2 of this "
     "archive: the rest of this archive and the archives after it are not checked",
     {"a.kab:1", "b.kab:1"}},
    {"bytes unpacked from one archive",
     {{"a.kab", {{"1", machO(768 * kib)}, {"2", machO(768 * kib)}, {"3", machO(0)}}},
      {"b.kab", {{"1", machO(0)}}}},
     limited(2, 1, 8, 100, 100),
     {"warning unsigned-code-in-archive a.kab", "warning archive-limit a.kab",
      "warning unsigned-code-in-archive b.kab"},
     "unpack to more than 1 MiB, the most the check unpacks from one archive, so it stops at "
     "the entry 2: the last 2 entries are not checked",
     {"a.kab:1", "b.kab:1"}},
    {"bytes unpacked from all archives",
     {{"a.kab", {{"1", machO(768 * kib)}}},
      {"b.kab", {{"1", machO(0)}, {"2", machO(768 * kib)}}},
      {"c.kab", {{"1", machO(0)}}}},
     limited(2, 2, 1, 100, 100),
     {"warning unsigned-code-in-archive a.kab", "warning unsigned-code-in-archive b.kab",
      "warning archive-limit b.kab"},
     "unpack to more than 1 MiB, the most the check unpacks, so it stops at the entry 2 of this "
     "archive: the rest of this archive and the archives after it are not checked",
     {"a.kab:1", "b.kab:1"}},
    // Too large an entry is left out, and the entries after it are still read.
    {"bytes of one entry",
     {{"a.kab", {{"1", machO(1536 * kib)}, {"2", machO(0)}}}},
     limited(1, 8, 8, 100, 100),
     {"warning bad-binary a.kab", "warning unsigned-code-in-archive a.kab"},
     "",
     {"a.kab:2"}},
};

class ArchiveLimits : public ::testing::TestWithParam<ArchiveLimitCase> {};

TEST_P(ArchiveLimits, StopTheReadingWithAWarning) {
    const ArchiveLimitCase& c = GetParam();
    MachOBundle m;
    // A bare header is enough of a launcher here, so the test runs without the Mach-O tools. Its
    // missing signature causes a finding of its own, which the loop below skips.
    testsupport::writeFile(m.bundle.exePath(), machO(0));
    for (const auto& a : c.archives) {
        m.archive("Contents/app/" + a.first, a.second);
    }
    check::Diagnostics found;
    std::vector<check::Binary> binaries;
    // Called directly and not through checkBundle, so that the row's small limits can be handed
    // in.
    check::checkBinaries(
        check::BinaryCheck{m.bundle.root(), m.bundle.exePath(), "", false, c.limits}, found,
        binaries);
    const std::string app = m.bundle.path("Contents/app") + "/";
    Lines codes;
    std::string message;
    for (const check::Diagnostic& d : found) {
        if (d.file == m.bundle.exePath()) {
            continue; // the launcher's own signature
        }
        // Cutting off the directory leaves the archive's name. This relies on each remaining
        // finding being about a file in Contents/app.
        codes.push_back(std::string(check::severityName(d.severity)) + " " + d.code + " " +
                        d.file.substr(app.size()));
        if (d.code == "archive-limit") {
            message = d.message;
        }
    }
    EXPECT_EQ(c.expected, codes);
    // An empty text means that no archive-limit finding may appear, and this reports the message
    // if one did.
    if (c.inMessage.empty()) {
        EXPECT_EQ("", message);
    } else {
        EXPECT_NE(std::string::npos, message.find(c.inMessage)) << message;
    }
    Lines listed;
    for (const check::Binary& b : binaries) {
        // `entry` is empty for a file of the bundle itself, such as the launcher, and names the
        // member for a binary read from an archive. Entries past a limit must be absent here,
        // which shows that the reading really stopped.
        if (!b.entry.empty()) {
            listed.push_back(b.path.substr(app.size()) + ":" + b.entry);
        }
    }
    EXPECT_EQ(c.listed, listed);
}

INSTANTIATE_TEST_SUITE_P(Check, ArchiveLimits, ::testing::ValuesIn(archiveLimitCases),
                         testsupport::rowName<ArchiveLimitCase>);

} // namespace
