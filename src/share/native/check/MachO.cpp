#include "share/native/check/MachO.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "share/native/check/FileAccess.h"

namespace check {
namespace macho {

namespace {

// Magics as the first four bytes read little-endian.
const std::uint32_t magic64 = 0xFEEDFACF;        // a little-endian 64-bit header
const std::uint32_t magic32 = 0xFEEDFACE;        // a little-endian 32-bit header
const std::uint32_t magic64Swapped = 0xCFFAEDFE; // a big-endian 64-bit header
const std::uint32_t magic32Swapped = 0xCEFAEDFE; // a big-endian 32-bit header
// Fat magics, read big-endian.
const std::uint32_t fatMagic = 0xCAFEBABE;
const std::uint32_t fatMagic64 = 0xCAFEBABF;

// Load commands.
const std::uint32_t reqDyld = 0x80000000;
const std::uint32_t lcLoadDylib = 0xC;
const std::uint32_t lcIdDylib = 0xD;
const std::uint32_t lcLoadWeakDylib = 0x18 | reqDyld;
const std::uint32_t lcRpath = 0x1C | reqDyld;
const std::uint32_t lcCodeSignature = 0x1D;
const std::uint32_t lcReexportDylib = 0x1F | reqDyld;
const std::uint32_t lcVersionMinMacOSX = 0x24;
const std::uint32_t lcBuildVersion = 0x32;

// Blobs of the code signature (big-endian throughout) and the slots they sit in.
const std::uint32_t superBlobMagic = 0xFADE0CC0;
const std::uint32_t codeDirectoryMagic = 0xFADE0C02;
const std::uint32_t entitlementsMagic = 0xFADE7171;
const std::uint32_t derEntitlementsMagic = 0xFADE7172;
const std::uint32_t blobWrapperMagic = 0xFADE0B01;
const std::uint32_t slotCodeDirectory = 0;
const std::uint32_t slotEntitlements = 5;
const std::uint32_t slotDerEntitlements = 7;
const std::uint32_t slotSignature = 0x10000;

// What does not fit; caught where the file's reading began.
struct BrokenError {
    std::string what;
};

[[noreturn]] void broken(const std::string& what) {
    throw BrokenError{what};
}

std::string number(std::uint64_t n) {
    return std::to_string(n);
}

// A bounded view of bytes read from the file.
class Bytes {
public:
    Bytes(const unsigned char* data, std::size_t size, bool bigEndian)
        : p(data), n(size), big(bigEndian) {}

    std::size_t size() const { return n; }
    const unsigned char* data() const { return p; }
    bool has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= n && length <= n - offset;
    }
    // The 32-bit number at `offset`; the caller has checked that it is there.
    std::uint32_t u32(std::size_t offset) const {
        const unsigned char* q = p + offset;
        return big ? (std::uint32_t(q[0]) << 24) | (std::uint32_t(q[1]) << 16) |
                         (std::uint32_t(q[2]) << 8) | q[3]
                   : (std::uint32_t(q[3]) << 24) | (std::uint32_t(q[2]) << 16) |
                         (std::uint32_t(q[1]) << 8) | q[0];
    }
    std::uint64_t u64(std::size_t offset) const {
        const std::uint64_t a = u32(offset), b = u32(offset + 4);
        return big ? (a << 32) | b : (b << 32) | a;
    }

private:
    const unsigned char* p;
    std::size_t n;
    bool big;
};

// `n` bytes at `offset` of the source; false when they are not all there (or too many to hold).
bool readRange(const Source& source, std::uint64_t offset, std::uint64_t n,
               std::vector<unsigned char>& out) {
    if (offset > source.size() || n > source.size() - offset || n > SIZE_MAX) {
        return false;
    }
    out.resize(static_cast<std::size_t>(n));
    return n == 0 || source.read(offset, static_cast<std::size_t>(n), out.data());
}

// ---- A structural walk of DER (and of BER's indefinite lengths), enough to find attributes.

struct Element {
    unsigned char tag; // the first identifier byte
    std::size_t content;
    std::size_t contentEnd;
    std::size_t end; // just past the element (its end-of-contents octets included)
};

const int maxDepth = 24;

// The element at `pos`, which must end at `limit` or before.
bool element(const unsigned char* d, std::size_t pos, std::size_t limit, int depth, Element& out) {
    if (depth > maxDepth || pos >= limit || limit - pos < 2) {
        return false;
    }
    out.tag = d[pos++];
    if ((out.tag & 0x1F) == 0x1F) { // a high tag number: its bytes, the last without bit 8
        int more = 0;
        while (pos < limit && (d[pos] & 0x80) != 0) {
            if (++more > 4) {
                return false;
            }
            ++pos;
        }
        if (pos >= limit) {
            return false;
        }
        ++pos;
    }
    if (pos >= limit) {
        return false;
    }
    const unsigned char first = d[pos++];
    if (first == 0x80) { // indefinite: the contents end at the end-of-contents octets
        if ((out.tag & 0x20) == 0) {
            return false;
        }
        out.content = pos;
        while (true) {
            if (limit - pos >= 2 && d[pos] == 0 && d[pos + 1] == 0) {
                out.contentEnd = pos;
                out.end = pos + 2;
                return true;
            }
            Element child;
            if (!element(d, pos, limit, depth + 1, child)) {
                return false;
            }
            pos = child.end;
        }
    }
    std::size_t length = first;
    if (first > 0x80) {
        const int count = first & 0x7F;
        if (count > 4 || limit - pos < static_cast<std::size_t>(count)) {
            return false;
        }
        length = 0;
        for (int i = 0; i < count; ++i) {
            length = (length << 8) | d[pos++];
        }
    }
    if (length > limit - pos) {
        return false;
    }
    out.content = pos;
    out.contentEnd = pos + length;
    out.end = out.contentEnd;
    return true;
}

// The children of a constructed element, in order; false when one does not fit.
bool children(const unsigned char* d, const Element& parent, int depth, std::vector<Element>& out) {
    out.clear();
    for (std::size_t pos = parent.content; pos < parent.contentEnd;) {
        Element child;
        if (!element(d, pos, parent.contentEnd, depth + 1, child)) {
            return false;
        }
        out.push_back(child);
        pos = child.end;
    }
    return true;
}

bool isOid(const unsigned char* d, const Element& e, const unsigned char* oid, std::size_t n) {
    return e.tag == 0x06 && e.contentEnd - e.content == n &&
           std::memcmp(d + e.content, oid, n) == 0;
}

// 1.2.840.113549.1.7.2, signed data.
const unsigned char signedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
// 1.2.840.113549.1.9.16.2.14, a signer's timestamp token.
const unsigned char timestampOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                      0x01, 0x09, 0x10, 0x02, 0x0E};

// Whether a CMS ContentInfo of signed data has a signer whose unsigned attributes hold a
// timestamp token. A structure that cannot be walked holds none.
bool hasTimestampToken(const unsigned char* d, std::size_t n) {
    Element info;
    std::vector<Element> parts;
    if (!element(d, 0, n, 0, info) || info.tag != 0x30 || !children(d, info, 0, parts) ||
        parts.size() < 2 || !isOid(d, parts[0], signedDataOid, sizeof signedDataOid) ||
        parts[1].tag != 0xA0) {
        return false;
    }
    std::vector<Element> wrapped;
    if (!children(d, parts[1], 1, wrapped) || wrapped.empty() || wrapped[0].tag != 0x30) {
        return false;
    }
    // SignedData: version, digest algorithms (a SET), content, optional certificates and
    // revocation lists, then the signer infos: its last SET.
    std::vector<Element> signedData;
    if (!children(d, wrapped[0], 2, signedData)) {
        return false;
    }
    const Element* signers = nullptr;
    for (std::size_t i = 1; i < signedData.size(); ++i) {
        if (signedData[i].tag == 0x31) {
            signers = &signedData[i];
        }
    }
    std::vector<Element> infos;
    if (signers == nullptr || !children(d, *signers, 3, infos)) {
        return false;
    }
    for (const Element& info1 : infos) {
        std::vector<Element> fields;
        if (info1.tag != 0x30 || !children(d, info1, 4, fields)) {
            continue;
        }
        for (const Element& field : fields) {
            std::vector<Element> attributes;
            if (field.tag != 0xA1 || !children(d, field, 5, attributes)) {
                continue;
            }
            for (const Element& attribute : attributes) {
                std::vector<Element> typeAndValues;
                if (attribute.tag == 0x30 && children(d, attribute, 6, typeAndValues) &&
                    !typeAndValues.empty() &&
                    isOid(d, typeAndValues[0], timestampOid, sizeof timestampOid)) {
                    return true;
                }
            }
        }
    }
    return false;
}

// ---- The code signature.

void readSignature(const Bytes& sig, Slice& slice) {
    if (!sig.has(0, 12) || sig.u32(0) != superBlobMagic) {
        broken("the code signature is no SuperBlob");
    }
    const std::uint32_t length = sig.u32(4);
    const std::uint32_t count = sig.u32(8);
    if (length < 12 || length > sig.size()) {
        broken("the code signature's length (" + number(length) + " bytes) does not fit its " +
               number(sig.size()) + " bytes");
    }
    if (count > (length - 12) / 8) {
        broken("the code signature's index of " + number(count) + " blobs runs past its end");
    }
    bool haveDirectory = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t type = sig.u32(12 + 8 * i);
        const std::uint32_t offset = sig.u32(16 + 8 * i);
        if (std::uint64_t(offset) + 8 > length) {
            broken("blob " + number(i) + " of the code signature lies past its end");
        }
        const std::uint32_t magic = sig.u32(offset);
        const std::uint32_t blobLength = sig.u32(offset + 4);
        if (blobLength < 8 || blobLength > length - offset) {
            broken("blob " + number(i) + " of the code signature runs past its end");
        }
        const auto expect = [&](std::uint32_t wanted, const char* what) {
            if (magic != wanted) {
                broken(std::string("the code signature's ") + what + " blob has a wrong magic");
            }
        };
        if (type == slotCodeDirectory && !haveDirectory) {
            expect(codeDirectoryMagic, "CodeDirectory");
            if (blobLength < 16) {
                broken("the code signature's CodeDirectory is too short for its flags");
            }
            slice.codeDirectoryFlags = sig.u32(offset + 12);
            haveDirectory = true;
        } else if (type == slotEntitlements) {
            expect(entitlementsMagic, "entitlements");
            slice.hasEntitlements = true;
            slice.entitlementsXml.assign(reinterpret_cast<const char*>(sig.data()) + offset + 8,
                                         blobLength - 8);
        } else if (type == slotDerEntitlements) {
            expect(derEntitlementsMagic, "DER entitlements");
            slice.hasEntitlements = true;
        } else if (type == slotSignature) {
            expect(blobWrapperMagic, "CMS signature");
            slice.cms = blobLength > 8;
            slice.timestamp =
                slice.cms && hasTimestampToken(sig.data() + offset + 8, blobLength - 8);
        }
    }
    if (!haveDirectory) {
        broken("the code signature holds no CodeDirectory");
    }
    const std::uint32_t flags = slice.codeDirectoryFlags;
    // A CodeDirectory that claims no identity and has no CMS signature names none either.
    slice.signature = (flags & flagLinkerSigned) != 0 ? Signature::Linker
                      : (flags & flagAdhoc) != 0      ? Signature::Adhoc
                      : slice.cms                     ? Signature::Identity
                                                      : Signature::Adhoc;
}

// ---- One thin Mach-O image at `offset`, `size` bytes long.

// The string a load command holds at `at` (from the command's start), after its fixed part of
// `fixed` bytes and ending with a NUL inside the command.
std::string commandString(const Bytes& cmds, std::size_t start, std::uint32_t cmdSize,
                          std::uint32_t fixed, std::uint32_t index) {
    const std::uint32_t at = cmds.u32(start + 8);
    if (at < fixed || at >= cmdSize) {
        broken("the string of load command " + number(index) + " lies outside the command");
    }
    const char* begin = reinterpret_cast<const char*>(cmds.data()) + start + at;
    const void* nul = std::memchr(begin, 0, cmdSize - at);
    if (nul == nullptr) {
        broken("the string of load command " + number(index) + " has no end inside the command");
    }
    return std::string(begin, static_cast<const char*>(nul));
}

Slice readThin(const Source& source, std::uint64_t offset, std::uint64_t size) {
    std::vector<unsigned char> head;
    if (size < 4 || !readRange(source, offset, 4, head)) {
        broken("the file ends inside the Mach-O header");
    }
    const std::uint32_t magic = Bytes(head.data(), 4, false).u32(0);
    const bool is64 = magic == magic64 || magic == magic64Swapped;
    const bool big = magic == magic64Swapped || magic == magic32Swapped;
    if (!is64 && magic != magic32 && !big) {
        broken("the slice at offset " + number(offset) + " holds no Mach-O header");
    }
    const std::uint32_t headerSize = is64 ? 32 : 28;
    if (size < headerSize || !readRange(source, offset, headerSize, head)) {
        broken("the file ends inside the Mach-O header");
    }
    const Bytes header(head.data(), head.size(), big);
    Slice slice;
    slice.offset = offset;
    slice.size = size;
    slice.cpuType = header.u32(4);
    slice.cpuSubtype = header.u32(8);
    slice.fileType = header.u32(12);
    const std::uint32_t ncmds = header.u32(16);
    const std::uint32_t sizeofcmds = header.u32(20);
    std::vector<unsigned char> area;
    if (sizeofcmds > size - headerSize ||
        !readRange(source, offset + headerSize, sizeofcmds, area)) {
        broken("the load commands (" + number(sizeofcmds) + " bytes) run past the end of the file");
    }
    const Bytes cmds(area.data(), area.size(), big);

    bool haveSignature = false;
    std::uint32_t signatureOffset = 0, signatureSize = 0;
    std::size_t pos = 0;
    for (std::uint32_t i = 0; i < ncmds; ++i) {
        if (!cmds.has(pos, 8)) {
            broken("load command " + number(i) + " of " + number(ncmds) +
                   " lies past the end of the load commands");
        }
        const std::uint32_t cmd = cmds.u32(pos);
        const std::uint32_t cmdSize = cmds.u32(pos + 4);
        if (cmdSize < 8 || !cmds.has(pos, cmdSize)) {
            broken("load command " + number(i) + " has a size (" + number(cmdSize) +
                   ") that does not fit the load commands");
        }
        const auto needs = [&](std::uint32_t fixed) {
            if (cmdSize < fixed) {
                broken("load command " + number(i) + " is too short for its kind");
            }
        };
        if (cmd == lcBuildVersion) {
            needs(24);
            // A binary for several platforms lists one each: the macOS one counts.
            if (!slice.hasVersion ||
                (slice.platform != platformMacOS && cmds.u32(pos + 8) == platformMacOS)) {
                slice.hasVersion = true;
                slice.platform = cmds.u32(pos + 8);
                slice.minos = cmds.u32(pos + 12);
                slice.sdk = cmds.u32(pos + 16);
            }
        } else if (cmd == lcVersionMinMacOSX) {
            needs(16);
            if (!slice.hasVersion) {
                slice.hasVersion = true;
                slice.platform = platformMacOS;
                slice.minos = cmds.u32(pos + 8);
                slice.sdk = cmds.u32(pos + 12);
            }
        } else if (cmd == lcLoadDylib || cmd == lcLoadWeakDylib || cmd == lcReexportDylib) {
            needs(24);
            slice.dylibs.push_back(Dylib{commandString(cmds, pos, cmdSize, 24, i),
                                         cmd == lcLoadDylib       ? DylibKind::Load
                                         : cmd == lcLoadWeakDylib ? DylibKind::Weak
                                                                  : DylibKind::Reexport});
        } else if (cmd == lcIdDylib) {
            needs(24);
            slice.installName = commandString(cmds, pos, cmdSize, 24, i);
        } else if (cmd == lcRpath) {
            needs(12);
            slice.rpaths.push_back(commandString(cmds, pos, cmdSize, 12, i));
        } else if (cmd == lcCodeSignature && !haveSignature) {
            needs(16);
            haveSignature = true;
            signatureOffset = cmds.u32(pos + 8);
            signatureSize = cmds.u32(pos + 12);
        }
        pos += cmdSize;
    }
    if (haveSignature) {
        std::vector<unsigned char> sig;
        if (std::uint64_t(signatureOffset) + signatureSize > size ||
            !readRange(source, offset + signatureOffset, signatureSize, sig)) {
            broken("the code signature (" + number(signatureSize) + " bytes at offset " +
                   number(signatureOffset) + ") runs past the end of the file");
        }
        readSignature(Bytes(sig.data(), sig.size(), true), slice);
    }
    return slice;
}

class MemorySource : public Source {
public:
    MemorySource(const void* d, std::size_t size)
        : data(static_cast<const unsigned char*>(d)), n(size) {}
    std::uint64_t size() const override { return n; }
    bool read(std::uint64_t offset, std::size_t count, unsigned char* out) const override {
        if (offset > n || count > n - offset) {
            return false;
        }
        std::memcpy(out, data + offset, count);
        return true;
    }

private:
    const unsigned char* data;
    std::size_t n;
};

class FileSource : public Source {
public:
    FileSource(int descriptor, std::uint64_t length) : fd(descriptor), n(length) {}
    std::uint64_t size() const override { return n; }
    bool read(std::uint64_t offset, std::size_t count, unsigned char* out) const override {
        if (offset > n || count > n - offset) {
            return false;
        }
        while (count > 0) {
            const ssize_t got = ::pread(fd, out, count, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false; // an error, or a file that shrank while it was read
            }
            out += got;
            offset += static_cast<std::uint64_t>(got);
            count -= static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int fd;
    std::uint64_t n;
};

} // namespace

bool hasMagic(const unsigned char* head, std::size_t n) {
    if (n < 4) {
        return false;
    }
    const std::uint32_t le = Bytes(head, 4, false).u32(0);
    const std::uint32_t be = Bytes(head, 4, true).u32(0);
    return le == magic64 || le == magic32 || le == magic64Swapped || le == magic32Swapped ||
           ((be == fatMagic || be == fatMagic64) && n >= 8 && Bytes(head, 8, true).u32(4) != 0 &&
            Bytes(head, 8, true).u32(4) <= maxSlices);
}

File read(const Source& source) {
    File file;
    std::vector<unsigned char> head;
    if (!readRange(source, 0, source.size() < 8 ? source.size() : 8, head) ||
        !hasMagic(head.data(), head.size())) {
        return file;
    }
    const Bytes first(head.data(), head.size(), true);
    const std::uint32_t magic = first.u32(0);
    try {
        if (magic == fatMagic || magic == fatMagic64) {
            // A plausible slice table or no Mach-O file at all: the magic is shared.
            const std::uint32_t count = first.u32(4);
            const std::uint64_t entrySize = magic == fatMagic64 ? 32 : 20;
            std::vector<unsigned char> table;
            if (!readRange(source, 8, count * entrySize, table)) {
                return file;
            }
            const Bytes entries(table.data(), table.size(), true);
            std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
            std::vector<std::uint32_t> cpuTypes;
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::size_t at = static_cast<std::size_t>(i * entrySize);
                const std::uint64_t offset =
                    magic == fatMagic64 ? entries.u64(at + 8) : entries.u32(at + 8);
                const std::uint64_t size =
                    magic == fatMagic64 ? entries.u64(at + 16) : entries.u32(at + 12);
                if (size == 0 || offset > source.size() || size > source.size() - offset) {
                    return file;
                }
                ranges.emplace_back(offset, size);
                cpuTypes.push_back(entries.u32(at));
            }
            file.kind = File::Kind::MachO;
            file.universal = true;
            for (std::size_t i = 0; i < ranges.size(); ++i) {
                Slice slice;
                try {
                    slice = readThin(source, ranges[i].first, ranges[i].second);
                } catch (const BrokenError& e) {
                    broken("slice " + number(i + 1) + " (" + archName(cpuTypes[i], 0) +
                           "): " + e.what);
                }
                if (slice.cpuType != cpuTypes[i]) {
                    broken("slice " + number(i + 1) + " is listed as " + archName(cpuTypes[i], 0) +
                           " but its header says " + archName(slice.cpuType, slice.cpuSubtype));
                }
                file.slices.push_back(slice);
            }
        } else {
            file.kind = File::Kind::MachO;
            file.slices.push_back(readThin(source, 0, source.size()));
        }
    } catch (const BrokenError& e) {
        file.kind = File::Kind::Broken;
        file.universal = false;
        file.slices.clear();
        file.problem = e.what;
    }
    return file;
}

File readBytes(const void* data, std::size_t size) {
    return read(MemorySource(data, size));
}

File readFile(const std::string& path) {
    const RegularFile opened(path);
    if (!opened.isOpen()) {
        File file;
        file.problem = opened.problem();
        return file;
    }
    return read(FileSource(opened.descriptor(), opened.size()));
}

std::string archName(std::uint32_t cpuType, std::uint32_t cpuSubtype) {
    const std::uint32_t sub = cpuSubtype & 0x00FFFFFF; // without the capability bits
    switch (cpuType) {
    case 7:
        return "i386";
    case cpuX86_64:
        return sub == 8 ? "x86_64h" : "x86_64";
    case 12:
        return "arm";
    case cpuArm64:
        return sub == 2 ? "arm64e" : "arm64";
    case 0x0200000C:
        return "arm64_32";
    case 18:
        return "ppc";
    case 0x01000012:
        return "ppc64";
    default: {
        char buf[24];
        std::snprintf(buf, sizeof buf, "cpu 0x%x", static_cast<unsigned>(cpuType));
        return buf;
    }
    }
}

std::string versionText(std::uint32_t v) {
    std::string text = number(v >> 16) + "." + number((v >> 8) & 0xFF);
    if ((v & 0xFF) != 0) {
        text += "." + number(v & 0xFF);
    }
    return text;
}

} // namespace macho
} // namespace check
