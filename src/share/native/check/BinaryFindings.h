// The bundle check's findings on the bundle's Mach-O binaries, and what it reports of each.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "share/native/check/Diagnostic.h"

namespace check {

// One architecture of a Mach-O file as the report lists it.
struct BinarySlice {
    std::string arch;
    std::string platform;  // "macOS", "iOS", ...; empty when the slice gives no version
    std::string minos;     // "11.0"; empty when the slice gives no version
    std::string sdk;       // likewise, and when its SDK is 0 (none named)
    std::string signature; // "none", "linker", "adhoc" or "identity"
    bool hardenedRuntime = false;
    bool timestamp = false;
    bool hasEntitlements = false;
    std::vector<std::string> entitlements; // the keys of the XML entitlements, in order
};

// A Mach-O file of the bundle, or a Mach-O entry of an archive in it.
struct Binary {
    std::string path;    // the file; for an entry, the archive
    std::string entry;   // the entry's name in the archive; empty for a file
    std::string problem; // why it cannot be read when it is broken; empty otherwise
    std::vector<BinarySlice> slices;
};

// How much of the bundle's archives the check reads: a small archive can hold entries that
// unpack to gigabytes, or list the data of one entry a thousand times over. Unpacked bytes
// count those of every entry examined (the first bytes of each, all of a Mach-O one). The
// entries' bounds leave room for the largest application archives (some hold tens of
// thousands of classes); examining one costs a few microseconds.
struct ArchiveLimits {
    std::size_t entryBytes = std::size_t(256) << 20;   // of one Mach-O entry
    std::size_t archiveBytes = std::size_t(256) << 20; // unpacked from one archive
    std::size_t checkBytes = std::size_t(512) << 20;   // unpacked from all archives of a check
    std::size_t archiveEntries = 100000;               // entries examined in one archive
    std::size_t checkEntries = 250000;                 // entries examined in all archives
};

struct BinaryCheck {
    std::string bundleRoot;
    std::string launcher;       // the launcher executable
    std::string runtimeLibrary; // the library the launcher chose; empty when none
    bool distribution = false;  // about to be notarised: the notary service's rules too
    ArchiveLimits archiveLimits;
};

// The findings on the bundle's binaries, when its launcher is a Mach-O file (none, and no
// binaries, otherwise): architectures, minimum systems and SDKs, signatures and entitlements,
// code in places for no code, unsigned code inside archives, the runtime library's own form
// and the libraries it needs. Appends to `diagnostics` and `binaries`.
void checkBinaries(const BinaryCheck& what, Diagnostics& diagnostics,
                   std::vector<Binary>& binaries);

// The absolute `path` without "." and ".." components, repeated or trailing slashes; where a
// ".." follows a symbolic link (and so leads elsewhere than the text says), the real path.
std::string normalisedPath(const std::string& path);

} // namespace check
