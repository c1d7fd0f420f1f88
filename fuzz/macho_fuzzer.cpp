// Feeds arbitrary bytes to the Mach-O reader of the bundle check, from memory and through the
// file reader, checking the invariants of what it returns: slices only of a Mach-O file, each
// inside the file, apart from the others and from the fat header, at most the limit of a
// universal file; a version's platform among those listed; a timestamp and an identity only
// with a signer; both readings alike; and nothing read beyond the bytes (the sanitizers see
// every read). Each input is also read from a sparse file of 2 GiB that begins with it, so that
// sizes a header claims up to that are there to be read: the reader's limits keep each run
// within libFuzzer's time and memory bounds.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "share/native/check/MachO.h"

namespace {

namespace macho = check::macho;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void checkInvariants(const macho::File& file, std::uint64_t size) {
    require(file.kind == macho::File::Kind::MachO || file.slices.empty());
    require(file.kind != macho::File::Kind::Broken || !file.problem.empty());
    require(file.fatProblem.empty() || file.kind == macho::File::Kind::NotMachO);
    require(!file.universal || (file.slices.size() >= 1 && file.slices.size() <= macho::maxSlices));
    require(file.universal || file.slices.size() <= 1);
    for (std::size_t i = 0; i < file.slices.size(); ++i) {
        const macho::Slice& s = file.slices[i];
        require(s.offset <= size && s.size <= size - s.offset && s.size > 0);
        require(!file.universal || s.offset >= 8);
        for (std::size_t j = 0; j < i; ++j) {
            const macho::Slice& o = file.slices[j];
            require(s.offset >= o.offset + o.size || o.offset >= s.offset + s.size);
        }
        require(s.entitlementsXml.size() <= s.size &&
                s.entitlementsXml.size() <= macho::maxEntitlementsSize);
        require(!s.timestamp || s.cms);
        require(s.signature != macho::Signature::Identity || s.cms);
        require(s.hasVersion == !s.platforms.empty());
        require(!s.hasVersion ||
                std::find(s.platforms.begin(), s.platforms.end(), s.platform) != s.platforms.end());
        require(!macho::archName(s.cpuType, s.cpuSubtype).empty());
        require(!macho::platformName(s.platform).empty());
        require(!macho::versionText(s.minos).empty());
        for (const macho::Dylib& d : s.dylibs) {
            require(d.path.size() < s.size);
        }
    }
}

bool sameReading(const macho::File& a, const macho::File& b) {
    if (a.kind != b.kind || a.universal != b.universal || a.problem != b.problem ||
        a.fatProblem != b.fatProblem || a.slices.size() != b.slices.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.slices.size(); ++i) {
        const macho::Slice &x = a.slices[i], &y = b.slices[i];
        if (x.offset != y.offset || x.size != y.size || x.cpuType != y.cpuType ||
            x.platforms != y.platforms || x.minos != y.minos || x.sdk != y.sdk ||
            x.signature != y.signature || x.cms != y.cms || x.timestamp != y.timestamp ||
            x.dylibs.size() != y.dylibs.size() || x.rpaths != y.rpaths ||
            x.entitlementsXml != y.entitlementsXml) {
            return false;
        }
    }
    return true;
}

// The scratch file the inputs are written to, made once in TMPDIR and removed at exit.
const std::string& scratchPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string p =
            std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/macho_fuzzer.XXXXXX";
        const int fd = ::mkstemp(&p[0]);
        require(fd >= 0);
        ::close(fd);
        static const std::string removed = p;
        std::atexit([] { ::unlink(removed.c_str()); });
        return p;
    }();
    return path;
}

const std::uint64_t sparseSize = std::uint64_t(2) << 30;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const macho::File file = macho::readBytes(data, size);
    checkInvariants(file, size);

    const int fd = ::open(scratchPath().c_str(), O_WRONLY | O_TRUNC);
    require(fd >= 0);
    require(size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size));
    const macho::File fromFile = macho::readFile(scratchPath());
    checkInvariants(fromFile, size);
    require(sameReading(file, fromFile));

    // The same bytes at the start of 2 GiB.
    require(::ftruncate(fd, static_cast<off_t>(sparseSize)) == 0);
    ::close(fd);
    checkInvariants(macho::readFile(scratchPath()), sparseSize);
    return 0;
}
