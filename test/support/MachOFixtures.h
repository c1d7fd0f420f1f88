// Mach-O files for the tests, made at test time: linked by clang and ld64.lld against a stub
// SDK (text stubs of libSystem and an SDKSettings.json), made universal by llvm-lipo, and code
// signatures whose SuperBlob the test writes itself from the published layout (a CodeDirectory
// with chosen flags, an entitlements blob, a CMS blob with or without a timestamp token).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test/support/TempDir.h"

namespace testsupport {
namespace macho {

// ---- Signatures written from the layout.

enum class Cms {
    None,        // no signature slot
    Empty,       // an empty blob wrapper, as an ad hoc signature has
    Signed,      // signed data whose signer has no unsigned attributes
    Timestamped, // signed data whose signer holds a timestamp token (signed TSTInfo)
    OneByte,     // a blob wrapper holding one byte
    // Signed data without certificates whose signer's signature is empty and whose timestamp
    // attribute has an empty set of values.
    NoSignature,
    NotTstInfo, // a signer with a "timestamp token" that signs plain data, not TSTInfo
};

struct SignatureLayout {
    std::uint32_t flags = 0;     // the CodeDirectory's flags
    std::string entitlementsXml; // empty: no entitlements blob
    Cms cms = Cms::None;
    bool indefiniteLengths = false; // the CMS blob with BER's indefinite lengths
};

// A SuperBlob: CodeDirectory (slot 0), entitlements (slot 5), the CMS blob (slot 0x10000).
std::string superBlob(const SignatureLayout& wanted);

// An XML entitlements property list of the keys given, each true.
std::string entitlementsPlist(const std::vector<std::string>& keys);

// Replaces the code signature of the thin 64-bit little-endian file at `path` (linked with a
// signature, so that it has LC_CODE_SIGNATURE at its end) with `blob`.
void replaceSignature(const std::string& path, const std::string& blob);

// A thin x86_64 executable written from the layout, without the toolchain: the header, a
// __TEXT segment over the first page, and LC_CODE_SIGNATURE pointing at `signature`, which
// follows the page.
std::string signedExecutable(const std::string& signature);

std::uint32_t getBE32(const std::string& bytes, std::size_t offset);
// Sets the 32-bit little-endian word at `offset` of `bytes`.
void putLE32(std::string& bytes, std::size_t offset, std::uint32_t value);
std::uint32_t getLE32(const std::string& bytes, std::size_t offset);
void putBE32(std::string& bytes, std::size_t offset, std::uint32_t value);

// ---- Files linked by the LLVM tools.

struct LinkOptions {
    std::string target = "x86_64-apple-macos11"; // clang's target, minimum system included
    bool dylib = false;                          // else an executable
    std::string installName;                     // a library's LC_ID_DYLIB
    std::vector<std::string> rpaths;
    std::vector<std::string> libs;     // libraries linked (paths), loaded by their install names
    std::vector<std::string> weakLibs; // the same, weakly
    std::vector<std::string> reexportLibs;
    bool adhocSign = false;          // -adhoc_codesign (arm64 output is linker-signed anyway)
    bool noSign = false;             // -no_adhoc_codesign: not even arm64 output is signed
    std::string sdkVersion = "11.0"; // of the stub SDK linked against
    std::vector<std::string> linkerFlags; // more, each given to the linker (-Wl,)
};

// Inserts the load command `command` after the others of the thin 64-bit little-endian file
// `bytes`, into the room the linker left before the first section (-headerpad); throws when
// there is none.
void addLoadCommand(std::string& bytes, const std::string& command);

// An LC_BUILD_VERSION command without tools.
std::string buildVersion(std::uint32_t platform, std::uint32_t minos, std::uint32_t sdk);

// The offset of the first load command `cmd` of the thin 64-bit little-endian file `bytes`;
// throws when it has none.
std::size_t commandAt(const std::string& bytes, std::uint32_t cmd);

// The universal file `fat` (32-bit fat header) written with the 64-bit fat header instead.
std::string fat64(const std::string& fat);

class Toolchain {
public:
    // The one toolchain of the process; `available()` false when clang, ld64.lld or the LLVM
    // tools are missing, with `missing()` naming what.
    static Toolchain& get();

    bool available() const { return missingTool.empty(); }
    const std::string& missing() const { return missingTool; }
    std::string tool(const std::string& name) const; // an LLVM tool's path

    // Links a file as `wanted` says into `out`; throws std::runtime_error with the linker's
    // messages. The linker is run as clang's driver would run it, on an object compiled once
    // for each target and source; the objects and what was linked are kept in the build tree
    // for all test processes, each output by its command and the contents of the files it
    // reads.
    void build(const LinkOptions& wanted, const std::string& out);
    // The linker's command line for `wanted`, linking `object` into `out`: what clang's driver
    // runs for "clang --target -isysroot -fuse-ld=lld -nostdlib" with the options as given, less
    // the -L of the environment's LIBRARY_PATH.
    std::vector<std::string> linkCommand(const LinkOptions& wanted, const std::string& object,
                                         const std::string& out);
    // The object of `wanted`'s target and kind (an executable's main or a library's function).
    std::string object(const LinkOptions& wanted);
    // llvm-lipo -create.
    void lipo(const std::vector<std::string>& inputs, const std::string& out);
    // A tool's standard output; throws when it fails.
    std::string run(const std::vector<std::string>& argv);

private:
    Toolchain();
    std::string sdk(const std::string& version);

    std::string missingTool;
    std::string clang;
    std::string llvmBin;
    TempDir dir;
    std::string objectCache;    // where the objects are compiled to, once for each
    std::string linkerIdentity; // ld64.lld's path, size and time: part of each output's key

    // What an output of the linker run with `argv` depends on, as a file name.
    std::string linkKey(const std::vector<std::string>& argv, const std::string& out);
};

} // namespace macho
} // namespace testsupport

namespace testsupport {
namespace macho {
// Whether a missing toolchain fails the tests that need it instead of skipping them: so when
// TVK_REQUIRE_MACHO_TOOLS is set to a value other than "0" (CI sets it).
bool toolsRequired();
} // namespace macho
} // namespace testsupport

// Skips the current test when the tools that make Mach-O files are not on this machine (fails
// it where they are required).
#define SKIP_IF_NO_MACHO_TOOLS()                                                                   \
    do {                                                                                           \
        if (!testsupport::macho::Toolchain::get().available()) {                                   \
            if (testsupport::macho::toolsRequired()) {                                             \
                FAIL() << "no Mach-O toolchain, which TVK_REQUIRE_MACHO_TOOLS requires: "          \
                       << testsupport::macho::Toolchain::get().missing();                          \
            }                                                                                      \
            GTEST_SKIP() << "no Mach-O toolchain: "                                                \
                         << testsupport::macho::Toolchain::get().missing();                        \
        }                                                                                          \
    } while (0)
