// A reader of the few Mach-O structures the bundle check needs: the fat header and its slices,
// each slice's header, its segments' file ranges, its version, library, run-path, identity and
// code-signature load commands, and in the signature's SuperBlob the CodeDirectory's flags, the
// entitlements and whether a CMS signature by a signer, with a timestamp token, is there.
// Written from the published layout. Every offset and size is checked against the bytes before
// it is used: broken input gives File::Kind::Broken, never a read outside the bytes; and what
// is read is bounded by the limits below, whatever sizes the file claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace check {
namespace macho {

// CPU types of the slices (the 64-bit ABI flag included).
const std::uint32_t cpuX86_64 = 0x01000007;
const std::uint32_t cpuArm64 = 0x0100000C;

// File types.
const std::uint32_t fileExecute = 2;
const std::uint32_t fileDylib = 6;
const std::uint32_t fileBundle = 8;

// Platforms of LC_BUILD_VERSION (and of the older version commands: macOS, iOS, tvOS, watchOS).
const std::uint32_t platformMacOS = 1;
const std::uint32_t platformIOS = 2;
const std::uint32_t platformMacCatalyst = 6;

// CodeDirectory flags.
const std::uint32_t flagAdhoc = 0x2;
const std::uint32_t flagRuntime = 0x10000;
const std::uint32_t flagLinkerSigned = 0x20000;

enum class Signature { None, Linker, Adhoc, Identity };

enum class DylibKind { Load, Weak, Reexport };

struct Dylib {
    std::string path;
    DylibKind kind;
};

struct Slice {
    std::uint32_t cpuType = 0;
    std::uint32_t cpuSubtype = 0;
    std::uint32_t fileType = 0;
    std::uint64_t offset = 0; // of the slice in the file
    std::uint64_t size = 0;
    // From the first LC_BUILD_VERSION or LC_VERSION_MIN_* command, or the macOS one when the
    // slice lists several platforms (a zippered slice lists macOS and Mac Catalyst); versions
    // encoded as xxxx.yy.zz in 16.8.8 bits, an SDK of 0 naming none. `hasVersion` false when no
    // such command is there.
    bool hasVersion = false;
    std::uint32_t platform = 0;
    std::uint32_t minos = 0;
    std::uint32_t sdk = 0;
    std::vector<std::uint32_t> platforms; // every platform the commands list, in their order
    std::string installName; // LC_ID_DYLIB; empty when none
    std::vector<Dylib> dylibs;
    std::vector<std::string> rpaths;
    // The code signature: kind, the CodeDirectory's flags, whether the CMS blob is signed data
    // with a signer whose signature is not empty, and whether that signer's unsigned attributes
    // hold a timestamp token (signed data of TSTInfo content).
    Signature signature = Signature::None;
    std::uint32_t codeDirectoryFlags = 0;
    bool cms = false;
    bool timestamp = false;
    bool hasEntitlements = false; // an XML or DER entitlements blob is there
    std::string entitlementsXml;  // the XML entitlements blob's property list; empty when none
};

struct File {
    enum class Kind {
        NotMachO, // no Mach-O magic, or a fat magic with more slices than a universal file has
        MachO,
        Broken, // a Mach-O magic, but a structure that does not fit
    };
    Kind kind = Kind::NotMachO;
    bool universal = false;    // a fat header with its slices (false when Broken)
    std::vector<Slice> slices; // empty unless MachO
    std::string problem; // for Broken: what does not fit, as a phrase ("the load commands ...")
    // NotMachO only: why a file that begins with a fat magic is not taken for a universal one
    // ("the fat header lists 52 slices, ..."); empty otherwise. Such a file is a compiled class,
    // or a universal file damaged: where no class can be (the executables' folder), damaged.
    std::string fatProblem;
};

// A universal file lists at most this many slices; a fat magic with more is taken for another
// kind of file (a compiled class shares the magic, and its version makes the count 45 or more).
const std::uint32_t maxSlices = 30;

// What the reader reads at most of one slice, whatever the file claims; a file claiming more
// is Broken. Real files stay far below each: their load commands take a few KiB (tens with
// thousands of libraries), a signature's index a dozen blobs, entitlements and the CMS
// signature a few KiB.
const std::uint32_t maxLoadCommandsSize = 1u << 20;
const std::uint32_t maxSignatureBlobs = 64;
const std::uint32_t maxEntitlementsSize = 1u << 20;
const std::uint32_t maxCmsSize = 1u << 20;

// Random access to the bytes of one file.
class Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // Fills `out` with `n` bytes at `offset`; false when they are not all there.
    virtual bool read(std::uint64_t offset, std::size_t n, unsigned char* out) const = 0;
};

File read(const Source& source);
File readBytes(const void* data, std::size_t size);
// A file that cannot be opened or read is NotMachO with `problem` saying why.
File readFile(const std::string& path);

// Whether `head` (the first bytes of a file, at least 8 for a fat header) begins with one of
// the Mach-O or fat magics: a file worth reading in full.
bool hasMagic(const unsigned char* head, std::size_t n);

// "x86_64", "arm64", "arm64e", "i386", ...; "cpu 0x..." for a type without a name here.
std::string archName(std::uint32_t cpuType, std::uint32_t cpuSubtype);

// "macOS", "iOS", "Mac Catalyst", ...; "platform 99" for a number without a name here.
std::string platformName(std::uint32_t platform);

// "11.0", "10.15.4": the patch number only when it is not 0.
std::string versionText(std::uint32_t version);

// The encoded version of major.minor.patch.
constexpr std::uint32_t version(std::uint32_t major, std::uint32_t minor, std::uint32_t patch = 0) {
    return (major << 16) | (minor << 8) | patch;
}

} // namespace macho
} // namespace check
