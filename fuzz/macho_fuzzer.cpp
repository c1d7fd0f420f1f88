// Feeds arbitrary bytes to the Mach-O reader of the bundle check, checking the invariants of
// what it returns: slices only of a Mach-O file, each inside the bytes, at most the limit of a
// universal file, and nothing read beyond the bytes (the sanitizers see every read).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "share/native/check/MachO.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace macho = check::macho;
    const macho::File file = macho::readBytes(data, size);
    require(file.kind == macho::File::Kind::MachO || file.slices.empty());
    require(file.kind != macho::File::Kind::Broken || !file.problem.empty());
    require(!file.universal || (file.slices.size() >= 1 && file.slices.size() <= macho::maxSlices));
    require(file.universal || file.slices.size() <= 1);
    for (const macho::Slice& s : file.slices) {
        require(s.offset <= size && s.size <= size - s.offset);
        require(s.entitlementsXml.size() <= s.size);
        require(!s.timestamp || s.cms);
        require(s.signature != macho::Signature::Identity || s.cms);
        require(!macho::archName(s.cpuType, s.cpuSubtype).empty());
        require(!macho::versionText(s.minos).empty());
        for (const macho::Dylib& d : s.dylibs) {
            require(d.path.size() < s.size);
        }
    }
    return 0;
}
