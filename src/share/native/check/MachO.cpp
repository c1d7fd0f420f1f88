// The Mach-O reader of the bundle check: the fat header, each slice's load commands and its
// code signature, read through a Source in bounded pieces.
#include "share/native/check/MachO.h"

#include <unistd.h>

#include <algorithm>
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
const std::uint32_t lcSegment = 0x1;
const std::uint32_t lcSegment64 = 0x19;
const std::uint32_t lcLoadDylib = 0xC;
const std::uint32_t lcIdDylib = 0xD;
// The whole command number is compared, reqDyld bit included, so a command numbered plain 0x18
// matches nothing in readThin() and is stepped over.
const std::uint32_t lcLoadWeakDylib = 0x18 | reqDyld;
const std::uint32_t lcRpath = 0x1C | reqDyld;
const std::uint32_t lcCodeSignature = 0x1D;
const std::uint32_t lcReexportDylib = 0x1F | reqDyld;
const std::uint32_t lcVersionMinMacOSX = 0x24;
const std::uint32_t lcVersionMinIPhoneOS = 0x25;
const std::uint32_t lcVersionMinTvOS = 0x2F;
const std::uint32_t lcVersionMinWatchOS = 0x30;
// Names its platform in a field of its own; the four commands before it imply one by their kind,
// which versionMinPlatform() supplies.
const std::uint32_t lcBuildVersion = 0x32;

// Section types whose contents take no bytes of the file.
const std::uint32_t sectionZerofill = 0x1;
// checkSegment() compares these with the low byte of a section's flags only.
const std::uint32_t sectionGbZerofill = 0xC;
const std::uint32_t sectionThreadLocalZerofill = 0x12;

// Blobs of the code signature (big-endian throughout) and the slots they sit in.
const std::uint32_t superBlobMagic = 0xFADE0CC0;
const std::uint32_t codeDirectoryMagic = 0xFADE0C02;
const std::uint32_t entitlementsMagic = 0xFADE7171;
const std::uint32_t derEntitlementsMagic = 0xFADE7172;
const std::uint32_t blobWrapperMagic = 0xFADE0B01;
// Slot numbers come from the index of the SuperBlob, magics from the blob itself. readSignature()
// picks a blob by its slot and then insists on the magic that belongs to it.
const std::uint32_t slotCodeDirectory = 0;
const std::uint32_t slotEntitlements = 5;
const std::uint32_t slotDerEntitlements = 7;
const std::uint32_t slotSignature = 0x10000;

// What does not fit in a file, or what it claims beyond the reader's limits; caught where the
// file's reading began.
struct BrokenError {
    std::string what;
};

// Ends the reading from any depth. read() turns the exception into a File of kind Broken with this
// text as its problem; for a slice of a universal file an inner catch first puts the slice's
// number and architecture in front.
[[noreturn]] void broken(const std::string& what) {
    throw BrokenError{what};
}

std::string number(std::uint64_t n) {
    return std::to_string(n);
}

// "1 MiB" for a limit of whole MiB, else bytes.
std::string amount(std::uint64_t n) {
    // 1048576 gives "1 MiB", 1048577 gives "1048577 bytes".
    return n % (1u << 20) == 0 ? number(n >> 20) + " MiB" : number(n) + " bytes";
}

// A bounded view of bytes read from the file.
class Bytes {
public:
    // Only points at the bytes: the vector or array behind `data` must outlive the view and must
    // not be resized meanwhile.
    Bytes(const unsigned char* data, std::size_t size, bool bigEndian)
        : p(data), n(size), big(bigEndian) {}

    std::size_t size() const { return n; }
    const unsigned char* data() const { return p; }
    // Subtracts instead of adding, so that huge values cannot wrap. With 10 bytes, offset 8 and
    // length 3, the test is 3 <= 2 and fails.
    bool has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= n && length <= n - offset;
    }
    // The 32-bit number at `offset`; the caller has checked that it is there.
    std::uint32_t u32(std::size_t offset) const {
        // Each byte is widened before its shift, as a byte promoted to int would overflow when
        // shifted by 24. The bytes FE ED FA CF give 0xFEEDFACF when big, 0xCFFAEDFE when little.
        const unsigned char* q = p + offset;
        return big ? (std::uint32_t(q[0]) << 24) | (std::uint32_t(q[1]) << 16) |
                         (std::uint32_t(q[2]) << 8) | q[3]
                   : (std::uint32_t(q[3]) << 24) | (std::uint32_t(q[2]) << 16) |
                         (std::uint32_t(q[1]) << 8) | q[0];
    }
    // Needs eight bytes at `offset`, which the caller has checked. The byte order also decides
    // which half comes first: the high one when big, the low one when little.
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
    // Tested before the resize, so that a length claimed by the file never allocates more than the
    // source holds. The first comparison keeps the subtraction in the second from wrapping.
    if (offset > source.size() || n > source.size() - offset || n > SIZE_MAX) {
        return false;
    }
    out.resize(static_cast<std::size_t>(n));
    // An empty range succeeds without asking the source, since data() of an empty vector may be
    // null.
    return n == 0 || source.read(offset, static_cast<std::size_t>(n), out.data());
}

// ---- A structural walk of DER (and of BER's indefinite lengths), enough to find attributes.

struct Element {
    // The positions that follow are all indexes into the whole buffer, not into the parent, so an
    // element can be walked further with the same data pointer. For a high tag number only this
    // first byte is kept.
    unsigned char tag; // the first identifier byte
    std::size_t start;
    std::size_t content;
    std::size_t contentEnd;
    std::size_t end; // just past the element (its end-of-contents octets included)
};

// Bounds the recursion of element(), which descends only into indefinite lengths. Each such level
// costs as little as two bytes of input, so without a limit a blob of nested ones could use up the
// stack.
const int maxDepth = 24;

// The element at `pos`, which must end at `limit` or before.
bool element(const unsigned char* d, std::size_t pos, std::size_t limit, int depth, Element& out) {
    // An element takes at least a tag and a length byte. `pos >= limit` comes before the
    // subtraction, which would wrap for a position past the limit.
    if (depth > maxDepth || pos >= limit || limit - pos < 2) {
        return false;
    }
    out.start = pos;
    out.tag = d[pos++];
    // At most four bytes with bit 8 set are taken, then the one without it; a fifth makes the
    // element unreadable.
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
        // Only a constructed element (bit 0x20) can have an indefinite length: the contents of a
        // primitive one are no elements, so its end could not be found by walking.
        if ((out.tag & 0x20) == 0) {
            return false;
        }
        out.content = pos;
        // The children are walked one by one, because two zero bytes may also occur inside a child
        // and would end the parent too early if simply searched for. Each child takes at least two
        // bytes and ends at `limit` or before, so the loop moves on and `limit - pos` cannot wrap.
        // With fewer than two bytes left, the recursive call fails and ends it.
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
    // Below 0x80 the byte is the length itself; above, its low bits count the length bytes that
    // follow. 82 01 0A means two bytes, 0x010A, so 266 bytes of contents.
    if (first > 0x80) {
        const int count = first & 0x7F;
        // Four length bytes are the most that a 32-bit size_t can take without losing bits.
        if (count > 4 || limit - pos < static_cast<std::size_t>(count)) {
            return false;
        }
        length = 0;
        for (int i = 0; i < count; ++i) {
            length = (length << 8) | d[pos++];
        }
    }
    // Compared with what is left, so that `pos + length` below cannot wrap.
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
    // `parent` must not be an element of `out`, as this would destroy it; signedDataFields() keeps
    // two vectors for that reason. The tag is not looked at here, so callers check it first. An
    // empty element gives true and no children; after false, `out` may hold the children that came
    // before the bad one.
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

// The lengths are compared first, which keeps memcmp inside the element.
bool isOid(const unsigned char* d, const Element& e, const unsigned char* oid, std::size_t n) {
    return e.tag == 0x06 && e.contentEnd - e.content == n &&
           std::memcmp(d + e.content, oid, n) == 0;
}

// 1.2.840.113549.1.7.2, signed data.
const unsigned char signedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
// 1.2.840.113549.1.9.16.2.14, a signer's timestamp token.
const unsigned char timestampOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                      0x01, 0x09, 0x10, 0x02, 0x0E};
// 1.2.840.113549.1.9.16.1.4, the content a timestamp token signs.
const unsigned char tstInfoOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                    0x01, 0x09, 0x10, 0x01, 0x04};

// The fields of the SignedData in the ContentInfo at `pos`; false when it holds no signed data.
bool signedDataFields(const unsigned char* d, std::size_t pos, std::size_t limit, int depth,
                      std::vector<Element>& fields) {
    Element info;
    std::vector<Element> parts, wrapped;
    // The chain relies on its order: each vector is filled and its size tested before it is
    // indexed. The way down is ContentInfo (0x30), its type, the [0] wrapper (0xA0), then the
    // SignedData (0x30). The fields end up three levels below the ContentInfo, and callers pass
    // their own depths on that basis.
    return element(d, pos, limit, depth, info) && info.tag == 0x30 &&
           children(d, info, depth, parts) && parts.size() >= 2 &&
           isOid(d, parts[0], signedDataOid, sizeof signedDataOid) && parts[1].tag == 0xA0 &&
           children(d, parts[1], depth + 1, wrapped) && !wrapped.empty() &&
           wrapped[0].tag == 0x30 && children(d, wrapped[0], depth + 2, fields);
}

// Whether an attribute's values (a SET) hold a timestamp token: signed data whose
// encapsulated content (after the version and the digest algorithms) is of type TSTInfo.
bool holdsTimestampToken(const unsigned char* d, const Element& values, int depth) {
    std::vector<Element> tokens;
    if (values.tag != 0x31 || !children(d, values, depth, tokens)) {
        return false;
    }
    for (const Element& token : tokens) {
        std::vector<Element> fields, content;
        // The token is a ContentInfo of its own, so it is walked afresh from its first byte. Its
        // fields lie at depth + 4, the depth handed on for the content. One matching token is
        // enough.
        if (signedDataFields(d, token.start, token.end, depth + 1, fields) && fields.size() >= 3 &&
            fields[2].tag == 0x30 && children(d, fields[2], depth + 4, content) &&
            !content.empty() && isOid(d, content[0], tstInfoOid, sizeof tstInfoOid)) {
            return true;
        }
    }
    return false;
}

// Tells what the structure contains, not whether a signature verifies: no digest or key is
// computed on the way here.
struct CmsReading {
    bool signer = false;    // a signer whose signature is not empty
    bool timestamp = false; // such a signer holds a timestamp token
};

// What a CMS ContentInfo of signed data holds. A structure that cannot be walked holds
// neither a signer nor a timestamp.
CmsReading readCms(const unsigned char* d, std::size_t n) {
    CmsReading out;
    // SignedData: version, digest algorithms (a SET), content, optional certificates and
    // revocation lists, then the signer infos: its last SET.
    std::vector<Element> signedData;
    if (!signedDataFields(d, 0, n, 0, signedData)) {
        return out;
    }
    const Element* signers = nullptr;
    // The digest algorithms are a SET too, so the loop keeps overwriting and the last one stays.
    // With version, SET, content, SET it settles on index 3; stopping at the first would take the
    // digest algorithms for signers.
    for (std::size_t i = 1; i < signedData.size(); ++i) {
        if (signedData[i].tag == 0x31) {
            signers = &signedData[i];
        }
    }
    std::vector<Element> infos;
    if (signers == nullptr || !children(d, *signers, 3, infos)) {
        return out;
    }
    for (const Element& info : infos) {
        // SignerInfo: version, signer's id, digest algorithm, [0] signed attributes, signature
        // algorithm, the signature (its one OCTET STRING), [1] unsigned attributes.
        std::vector<Element> fields;
        if (info.tag != 0x30 || !children(d, info, 4, fields)) {
            continue;
        }
        const Element* signature = nullptr;
        const Element* unsignedAttributes = nullptr;
        for (const Element& field : fields) {
            // The first OCTET STRING is the signature, primitive (0x04) or constructed (0x24). The
            // tag 0xA1 counts only after it, where the unsigned attributes stand.
            if (signature == nullptr && (field.tag == 0x04 || field.tag == 0x24)) {
                signature = &field;
            } else if (signature != nullptr && field.tag == 0xA1) {
                unsignedAttributes = &field;
            }
        }
        // An empty OCTET STRING, 04 00, has contentEnd equal to content and makes no signer.
        if (signature == nullptr || signature->contentEnd == signature->content) {
            continue;
        }
        // Set before the unsigned attributes are walked, so that attributes that cannot be read
        // cost the timestamp but not the signer.
        out.signer = true;
        std::vector<Element> attributes;
        if (unsignedAttributes == nullptr || !children(d, *unsignedAttributes, 5, attributes)) {
            continue;
        }
        for (const Element& attribute : attributes) {
            std::vector<Element> typeAndValues;
            // Again in order: typeAndValues is indexed only after it was filled and found to hold
            // two elements, the type and the SET of values. Once true, the timestamp stays true,
            // whichever signer it came from.
            if (attribute.tag == 0x30 && children(d, attribute, 6, typeAndValues) &&
                typeAndValues.size() >= 2 &&
                isOid(d, typeAndValues[0], timestampOid, sizeof timestampOid) &&
                holdsTimestampToken(d, typeAndValues[1], 7)) {
                out.timestamp = true;
            }
        }
    }
    return out;
}

// ---- The code signature.

// `n` big-endian bytes at `at` of the source, or the reading ends: the range lies inside the
// slice, so a failure is a file that shrank or an error of the disk.
std::vector<unsigned char> signatureBytes(const Source& source, std::uint64_t at, std::uint64_t n) {
    std::vector<unsigned char> out;
    if (!readRange(source, at, n, out)) {
        broken("the code signature could not be read at offset " + number(at));
    }
    return out;
}

// The SuperBlob of `size` bytes at `base`: its index, then of each slot the reader looks at the
// first blob, and of that only what it needs (a CodeDirectory's flags, not its hashes).
void readSignature(const Source& source, std::uint64_t base, std::uint32_t size, Slice& slice) {
    // `base` is a position in the source, while the offsets in the index count from `base`. The 12
    // bytes are the magic, the length and the number of blobs. What is found goes straight into
    // `slice`; any misfit throws, and read() then drops all slices.
    if (size < 12) {
        broken("the code signature is no SuperBlob");
    }
    const std::vector<unsigned char> headBytes = signatureBytes(source, base, 12);
    const Bytes head(headBytes.data(), headBytes.size(), true);
    if (head.u32(0) != superBlobMagic) {
        broken("the code signature is no SuperBlob");
    }
    // May be smaller than `size`, so the load command can reserve more room than the SuperBlob
    // uses. From here on blobs are measured against `length`, not `size`.
    const std::uint32_t length = head.u32(4);
    const std::uint32_t count = head.u32(8);
    if (length < 12 || length > size) {
        broken("the code signature's length (" + number(length) + " bytes) does not fit its " +
               number(size) + " bytes");
    }
    // Divides rather than multiplying, because 8 * count wraps in 32 bits: a count of 0x20000000
    // would give 0 and pass. A length of 36 leaves room for (36 - 12) / 8 = 3 entries. The test
    // above keeps `length - 12` from wrapping.
    if (count > (length - 12) / 8) {
        broken("the code signature's index of " + number(count) + " blobs runs past its end");
    }
    // Each entry costs at least one read of the source, so this bounds the work of the loop even
    // when a large index fits its signature.
    if (count > maxSignatureBlobs) {
        broken("the code signature's index lists " + number(count) + " blobs, more than the " +
               number(maxSignatureBlobs) + " the check reads");
    }
    const std::vector<unsigned char> indexBytes = signatureBytes(source, base + 12, 8 * count);
    const Bytes index(indexBytes.data(), indexBytes.size(), true);
    bool haveDirectory = false, haveEntitlements = false, haveCms = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t type = index.u32(8 * i);
        const std::uint32_t offset = index.u32(8 * i + 4);
        // Added in 64 bits: an offset of 0xFFFFFFFC plus 8 would wrap to 4 in 32. Once this holds,
        // `length - offset` below is at least 8.
        if (std::uint64_t(offset) + 8 > length) {
            broken("blob " + number(i) + " of the code signature lies past its end");
        }
        // The head of each listed blob is read and its bounds checked, also for slots the reader
        // otherwise ignores, so one bad entry makes the whole signature broken.
        const std::vector<unsigned char> blobHead = signatureBytes(source, base + offset, 8);
        const std::uint32_t magic = Bytes(blobHead.data(), 8, true).u32(0);
        const std::uint32_t blobLength = Bytes(blobHead.data(), 8, true).u32(4);
        if (blobLength < 8 || blobLength > length - offset) {
            broken("blob " + number(i) + " of the code signature runs past its end");
        }
        const auto expect = [&](std::uint32_t wanted, const char* what) {
            if (magic != wanted) {
                broken(std::string("the code signature's ") + what + " blob has a wrong magic");
            }
        };
        // The limit is applied before the read, so a large claim allocates nothing. The result
        // leaves out the blob's 8-byte head; the length test above keeps `blobLength - 8` from
        // wrapping.
        const auto payload = [&](std::uint32_t limit, const char* what) {
            if (blobLength - 8 > limit) {
                broken(std::string("the code signature's ") + what + " blob (" +
                       number(blobLength - 8) + " bytes) is larger than the " + amount(limit) +
                       " the check reads");
            }
            return signatureBytes(source, base + offset + 8, blobLength - 8);
        };
        // The have flags make the first blob of a slot count. A second one matches no branch, so
        // neither its magic nor its contents are looked at.
        if (type == slotCodeDirectory && !haveDirectory) {
            expect(codeDirectoryMagic, "CodeDirectory");
            // The flags are the four bytes at 12, after magic, length and version, so the blob
            // must reach 16.
            if (blobLength < 16) {
                broken("the code signature's CodeDirectory is too short for its flags");
            }
            const std::vector<unsigned char> flags = signatureBytes(source, base + offset + 12, 4);
            slice.codeDirectoryFlags = Bytes(flags.data(), 4, true).u32(0);
            haveDirectory = true;
        } else if (type == slotEntitlements && !haveEntitlements) {
            expect(entitlementsMagic, "entitlements");
            const std::vector<unsigned char> xml = payload(maxEntitlementsSize, "entitlements");
            // Kept apart from the text, as an entitlements blob may have an empty payload and is
            // still there.
            slice.hasEntitlements = true;
            slice.entitlementsXml.assign(xml.begin(), xml.end());
            haveEntitlements = true;
        } else if (type == slotDerEntitlements) {
            // Only the presence is noted; the contents are not read, and entitlementsXml stays as
            // it is. Setting the same value twice does no harm, so this branch needs no have flag.
            expect(derEntitlementsMagic, "DER entitlements");
            slice.hasEntitlements = true;
        } else if (type == slotSignature && !haveCms) {
            expect(blobWrapperMagic, "CMS signature");
            const std::vector<unsigned char> cms = payload(maxCmsSize, "CMS signature");
            // A wrapper of just 8 bytes has an empty payload: readCms() stops at the first element
            // and reports neither signer nor timestamp.
            const CmsReading reading = readCms(cms.data(), cms.size());
            slice.cms = reading.signer;
            slice.timestamp = reading.timestamp;
            haveCms = true;
        }
    }
    if (!haveDirectory) {
        broken("the code signature holds no CodeDirectory");
    }
    // The order of the tests below matters: a signature with both the linker and the ad-hoc flag
    // counts as Linker, and either flag outweighs a signer in the CMS blob. They use slice.cms, so
    // they have to wait until the loop has seen the whole index.
    const std::uint32_t flags = slice.codeDirectoryFlags;
    // A CodeDirectory that claims no identity and has no signer names none either.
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
    // The caller has checked that the command lies in `cmds` and is at least `fixed` bytes long,
    // which covers this field at 8. In a command of 56 bytes with a fixed part of 24, the string
    // may start at 24 to 55; starting at 56 would leave nothing to search.
    const std::uint32_t at = cmds.u32(start + 8);
    if (at < fixed || at >= cmdSize) {
        broken("the string of load command " + number(index) + " lies outside the command");
    }
    const char* begin = reinterpret_cast<const char*>(cmds.data()) + start + at;
    // The search stops at the command's end, so a missing NUL cannot pull in bytes of the next
    // command. A NUL right at the start gives an empty string, which is accepted.
    const void* nul = std::memchr(begin, 0, cmdSize - at);
    if (nul == nullptr) {
        broken("the string of load command " + number(index) + " has no end inside the command");
    }
    return std::string(begin, static_cast<const char*>(nul));
}

// The name of a segment or section: up to 16 bytes, NUL-padded.
std::string name16(const Bytes& cmds, std::size_t at) {
    // The caller makes sure that 16 bytes are there. A name that uses all 16 has no NUL, so
    // building the string from the pointer alone would read on into the next field.
    const char* begin = reinterpret_cast<const char*>(cmds.data()) + at;
    const void* nul = std::memchr(begin, 0, 16);
    return std::string(begin, nul == nullptr ? begin + 16 : static_cast<const char*>(nul));
}

// A segment command at `pos`: its file range, and each section's that takes bytes of the file,
// must lie inside the image of `size` bytes (`whole` names it: "the file", "the slice").
void checkSegment(const Bytes& cmds, std::size_t pos, std::uint32_t cmdSize, bool wide,
                  std::uint32_t index, std::uint64_t size, const char* whole) {
    // The layout follows the kind of the command, not that of the image's header. These are the
    // sizes before the first section and of each section.
    const std::uint32_t fixed = wide ? 72 : 56;
    const std::uint32_t sectionSize = wide ? 80 : 68;
    if (cmdSize < fixed) {
        broken("load command " + number(index) + " is too short for its kind");
    }
    const std::string segment = name16(cmds, pos + 8);
    const std::uint64_t fileOffset = wide ? cmds.u64(pos + 40) : cmds.u32(pos + 32);
    const std::uint64_t fileSize = wide ? cmds.u64(pos + 48) : cmds.u32(pos + 36);
    const std::uint32_t sections = cmds.u32(pos + (wide ? 64 : 48));
    const auto outside = [&](std::uint64_t at, std::uint64_t n) {
        // Both numbers come from the file and may be near the 64-bit maximum, so their sum is
        // never formed.
        return at > size || n > size - at;
    };
    if (outside(fileOffset, fileSize)) {
        broken("segment " + segment + " (" + number(fileSize) + " bytes at offset " +
               number(fileOffset) + ") runs past the end of " + whole + " (" + number(size) +
               " bytes)");
    }
    // Division again avoids a product that could wrap. A 64-bit command of 232 bytes has room for
    // (232 - 72) / 80 = 2 sections. After this the loop reads inside the command without further
    // tests.
    if (sections > (cmdSize - fixed) / sectionSize) {
        broken("load command " + number(index) + " (segment " + segment +
               ") is too short for its " + number(sections) + " sections");
    }
    for (std::uint32_t k = 0; k < sections; ++k) {
        const std::size_t at = pos + fixed + std::size_t(k) * sectionSize;
        const std::uint64_t bytes = wide ? cmds.u64(at + 40) : cmds.u32(at + 36);
        const std::uint32_t offset = cmds.u32(at + (wide ? 48 : 40));
        // The low byte of the flags is the type; the bits above are attributes and would spoil the
        // comparison.
        const std::uint32_t type = cmds.u32(at + (wide ? 64 : 56)) & 0xFF;
        // A zero-filled section has a size in memory only, which may well exceed the file, so
        // testing its range would refuse valid images.
        if (type != sectionZerofill && type != sectionGbZerofill &&
            type != sectionThreadLocalZerofill && outside(offset, bytes)) {
            broken("section " + name16(cmds, at) + " of segment " + segment + " (" + number(bytes) +
                   " bytes at offset " + number(offset) + ") runs past the end of " + whole + " (" +
                   number(size) + " bytes)");
        }
    }
}

// The platform a version command names, or 0 for a command of another kind.
std::uint32_t versionMinPlatform(std::uint32_t cmd) {
    // Gives the same numbers that a build-version command carries, so both kinds of command meet
    // in one list of platforms. That 0 is no platform lets readThin() use the result as a test of
    // the kind as well.
    switch (cmd) {
    case lcVersionMinMacOSX:
        return platformMacOS;
    case lcVersionMinIPhoneOS:
        return platformIOS;
    case lcVersionMinTvOS:
        return 3;
    case lcVersionMinWatchOS:
        return 4;
    default:
        return 0;
    }
}

Slice readThin(const Source& source, std::uint64_t offset, std::uint64_t size, const char* whole) {
    std::vector<unsigned char> head;
    // Reads 32 bytes, the longer header, or the whole image if it is shorter: a 32-bit image of 28
    // to 31 bytes still has a full header. Below 4 bytes there is not even a magic.
    if (size < 4 || !readRange(source, offset, size < 32 ? size : 32, head)) {
        broken(std::string(whole) + " ends inside the Mach-O header");
    }
    // Read little-endian whatever the file's order is; which of the four values appears then tells
    // both the width and the byte order of all that follows, the code signature excepted.
    const std::uint32_t magic = Bytes(head.data(), 4, false).u32(0);
    const bool is64 = magic == magic64 || magic == magic64Swapped;
    const bool big = magic == magic64Swapped || magic == magic32Swapped;
    if (!is64 && magic != magic32 && !big) {
        broken("the slice at offset " + number(offset) + " holds no Mach-O header");
    }
    const std::uint32_t headerSize = is64 ? 32 : 28;
    if (size < headerSize) {
        broken(std::string(whole) + " ends inside the Mach-O header");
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
    // Tested against the image first and the reader's own limit second, so a size that cannot fit
    // is reported as such. Both come before the area is allocated.
    if (sizeofcmds > size - headerSize) {
        broken("the load commands (" + number(sizeofcmds) + " bytes) run past the end of " + whole);
    }
    if (sizeofcmds > maxLoadCommandsSize) {
        broken("the load commands claim " + number(sizeofcmds) + " bytes, more than the " +
               amount(maxLoadCommandsSize) + " the check reads");
    }
    std::vector<unsigned char> area;
    if (!readRange(source, offset + headerSize, sizeofcmds, area)) {
        broken("the load commands could not be read");
    }
    // Positions in this view count from the first load command, not from the start of the image.
    const Bytes cmds(area.data(), area.size(), big);

    // The signature command is only noted in the loop; the signature itself is read after all the
    // load commands have passed their checks.
    bool haveSignature = false;
    std::uint32_t signatureOffset = 0, signatureSize = 0;
    std::size_t pos = 0;
    // `ncmds` needs no limit of its own, since a command takes at least 8 bytes of the area. With
    // 80 bytes of commands and a claimed 1000, the loop fails at index 10 at the latest. Bytes
    // left over after the last command are ignored.
    for (std::uint32_t i = 0; i < ncmds; ++i) {
        if (!cmds.has(pos, 8)) {
            broken("load command " + number(i) + " of " + number(ncmds) +
                   " lies past the end of the load commands");
        }
        const std::uint32_t cmd = cmds.u32(pos);
        const std::uint32_t cmdSize = cmds.u32(pos + 4);
        // A size of 0 would keep the loop on the same command. With the second test the whole
        // command lies in the area, which the code below relies on when it reads at fixed offsets.
        if (cmdSize < 8 || !cmds.has(pos, cmdSize)) {
            broken("load command " + number(i) + " has a size (" + number(cmdSize) +
                   ") that does not fit the load commands");
        }
        // To be called before any field past the first 8 bytes is read: the loop has only made
        // sure that the command is as long as it says.
        const auto needs = [&](std::uint32_t fixed) {
            if (cmdSize < fixed) {
                broken("load command " + number(i) + " is too short for its kind");
            }
        };
        // A version: the first one counts, or the macOS one of a slice for several platforms.
        const auto version = [&](std::uint32_t platform, std::uint32_t minos, std::uint32_t sdk) {
            // Each platform is listed once, in the order of its first appearance, even when its
            // version is not the one kept below.
            if (std::find(slice.platforms.begin(), slice.platforms.end(), platform) ==
                slice.platforms.end()) {
                slice.platforms.push_back(platform);
            }
            // An iOS command followed by a macOS one leaves the macOS version; in the other order
            // the macOS one stays too. Platform, minos and sdk are replaced together, so they
            // always come from the same command.
            if (!slice.hasVersion ||
                (slice.platform != platformMacOS && platform == platformMacOS)) {
                slice.hasVersion = true;
                slice.platform = platform;
                slice.minos = minos;
                slice.sdk = sdk;
            }
        };
        if (cmd == lcBuildVersion) {
            needs(24);
            version(cmds.u32(pos + 8), cmds.u32(pos + 12), cmds.u32(pos + 16));
        } else if (versionMinPlatform(cmd) != 0) {
            needs(16);
            version(versionMinPlatform(cmd), cmds.u32(pos + 8), cmds.u32(pos + 12));
        } else if (cmd == lcSegment || cmd == lcSegment64) {
            // checkSegment() tests the length itself, as the fixed part depends on the width. It
            // stores nothing in the slice; it only throws.
            checkSegment(cmds, pos, cmdSize, cmd == lcSegment64, i, size, whole);
        } else if (cmd == lcLoadDylib || cmd == lcLoadWeakDylib || cmd == lcReexportDylib) {
            needs(24);
            slice.dylibs.push_back(Dylib{commandString(cmds, pos, cmdSize, 24, i),
                                         cmd == lcLoadDylib       ? DylibKind::Load
                                         : cmd == lcLoadWeakDylib ? DylibKind::Weak
                                                                  : DylibKind::Reexport});
        } else if (cmd == lcIdDylib) {
            needs(24);
            // Here a later command replaces an earlier one, unlike the code signature, of which
            // the first counts.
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
        // Cannot pass the end of the area, as the size was checked above. Commands of kinds not
        // handled here are skipped the same way.
        pos += cmdSize;
    }
    if (haveSignature) {
        // Widened before the addition: 0xFFFFFFF0 + 0x20 would be 0x10 in 32 bits and pass.
        if (std::uint64_t(signatureOffset) + signatureSize > size) {
            broken("the code signature (" + number(signatureSize) + " bytes at offset " +
                   number(signatureOffset) + ") runs past the end of " + whole);
        }
        // The command's offset counts from the start of the slice, the source's from the start of
        // the file. A slice at 16384 with its signature at 49152 is read at 65536. For a thin file
        // `offset` is 0.
        readSignature(source, offset + signatureOffset, signatureSize, slice);
    }
    return slice;
}

// Borrows the memory, which must stay in place and unchanged while the source is in use.
class MemorySource : public Source {
public:
    MemorySource(const void* d, std::size_t size)
        : data(static_cast<const unsigned char*>(d)), n(size) {}
    std::uint64_t size() const override { return n; }
    // All or nothing: a range that does not fit leaves `out` untouched.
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

// Borrows the descriptor and does not close it. The length is the one given at construction, so
// every bounds check works with the same size even if the file changes during the reading.
class FileSource : public Source {
public:
    FileSource(int descriptor, std::uint64_t length) : fd(descriptor), n(length) {}
    std::uint64_t size() const override { return n; }
    bool read(std::uint64_t offset, std::size_t count, unsigned char* out) const override {
        if (offset > n || count > n - offset) {
            return false;
        }
        while (count > 0) {
            // pread may return fewer bytes than asked for, hence the loop and the moving of all
            // three variables. It leaves the descriptor's own position alone, so reads may come in
            // any order. After a failure, `out` may be partly filled.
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

// Decides by the first bytes alone and says nothing about the rest. Fewer than 8 bytes are enough
// for a thin magic but not for a fat one, whose slice count is needed too.
bool hasMagic(const unsigned char* head, std::size_t n) {
    if (n < 4) {
        return false;
    }
    const std::uint32_t le = Bytes(head, 4, false).u32(0);
    const std::uint32_t be = Bytes(head, 4, true).u32(0);
    // The count tells a universal file from a compiled class: CA FE BA BE 00 00 00 34 would be a
    // count of 52. A count of 0 passes here and is refused by fatEntries(), so such a file is
    // reported as broken. `n >= 8` has to come before the count is read.
    return le == magic64 || le == magic32 || le == magic64Swapped || le == magic32Swapped ||
           ((be == fatMagic || be == fatMagic64) && n >= 8 &&
            Bytes(head, 8, true).u32(4) <= maxSlices);
}

namespace {

// One entry of the slice table, with offset and size in 64 bits for both table formats. The offset
// counts from the start of the file.
struct FatEntry {
    std::uint32_t cpuType, cpuSubtype;
    std::uint64_t offset, size;
    std::string arch() const { return archName(cpuType, cpuSubtype); }
};

// The slice table of a universal file listing `count` slices (1 to maxSlices): each slice
// inside the file, after the table, apart from the others and of an architecture of its own.
std::vector<FatEntry> fatEntries(const Source& source, bool wide, std::uint32_t count) {
    if (count == 0) {
        broken("the fat header lists no slices");
    }
    const std::uint64_t entrySize = wide ? 32 : 20;
    // The table follows the 8 bytes of magic and count: two entries of 20 bytes end at 48, and no
    // slice may start before that. The caller has already held `count` to maxSlices.
    const std::uint64_t tableEnd = 8 + count * entrySize;
    std::vector<unsigned char> table;
    if (!readRange(source, 8, count * entrySize, table)) {
        broken("the file (" + number(source.size()) + " bytes) ends inside the fat header's " +
               "table of " + number(count) + " slices");
    }
    const Bytes entries(table.data(), table.size(), true);
    std::vector<FatEntry> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = static_cast<std::size_t>(i * entrySize);
        FatEntry e{entries.u32(at), entries.u32(at + 4),
                   wide ? entries.u64(at + 8) : entries.u32(at + 8),
                   wide ? entries.u64(at + 16) : entries.u32(at + 12)};
        const std::string which = "slice " + number(i + 1) + " (" + e.arch() + ", " +
                                  number(e.size) + " bytes at offset " + number(e.offset) + ")";
        if (e.size == 0) {
            broken("slice " + number(i + 1) + " (" + e.arch() + ") is empty");
        }
        // Once this holds, offset + size is at most the file's size, so the sums in the overlap
        // test below cannot wrap.
        if (e.offset > source.size() || e.size > source.size() - e.offset) {
            broken(which + " runs past the end of the file (" + number(source.size()) + " bytes)");
        }
        if (e.offset < tableEnd) {
            broken(which + " overlaps the fat header");
        }
        // Compares with each earlier slice, as the table need not be sorted by offset. The limit
        // on slices keeps the number of pairs small.
        for (std::size_t j = 0; j < out.size(); ++j) {
            const FatEntry& other = out[j];
            // The top byte holds capability bits, so subtypes 0x80000002 and 0x00000002 count as
            // the same architecture.
            if (other.cpuType == e.cpuType &&
                (other.cpuSubtype & 0x00FFFFFF) == (e.cpuSubtype & 0x00FFFFFF)) {
                broken("slices " + number(j + 1) + " and " + number(i + 1) + " are both " +
                       e.arch());
            }
            // The ends are exclusive: a slice of 100 bytes at 4096 and another at 4196 touch
            // without overlapping.
            if (e.offset < other.offset + other.size && other.offset < e.offset + e.size) {
                broken(which + " overlaps slice " + number(j + 1));
            }
        }
        out.push_back(e);
    }
    return out;
}

} // namespace

File read(const Source& source) {
    File file;
    std::vector<unsigned char> head;
    // A source too short for a magic, or one that cannot be read here, gives the File as
    // constructed, not a Broken one.
    if (!readRange(source, 0, source.size() < 8 ? source.size() : 8, head) || head.size() < 4) {
        return file;
    }
    const Bytes first(head.data(), head.size(), true);
    const std::uint32_t magic = first.u32(0);
    const bool fat = magic == fatMagic || magic == fatMagic64;
    // Left before `kind` is set: the file is not treated as Mach-O, and fatProblem only records
    // what would be wrong if it were meant as one. The size is tested first, so the count is read
    // only when it is there.
    if (fat && (head.size() < 8 || first.u32(4) > maxSlices)) {
        // A compiled class shares the magic, and its version makes a count above the limit.
        file.fatProblem = head.size() < 8 ? "the file ends inside the fat header"
                                          : "the fat header lists " + number(first.u32(4)) +
                                                " slices, more than the " + number(maxSlices) +
                                                " of a universal file";
        return file;
    }
    if (!hasMagic(head.data(), head.size())) {
        return file;
    }
    try {
        file.kind = File::Kind::MachO;
        if (fat) {
            file.universal = true;
            // fatEntries() checks the entire table before the first slice is opened, so a bad last
            // entry is reported ahead of any fault inside an earlier slice.
            for (const FatEntry& e : fatEntries(source, magic == fatMagic64, first.u32(4))) {
                // Each round adds exactly one slice or throws, so the size plus one is the entry's
                // number, counted from 1 as in the messages of fatEntries().
                const std::string which =
                    "slice " + number(file.slices.size() + 1) + " (" + e.arch() + ")";
                Slice slice;
                try {
                    slice = readThin(source, e.offset, e.size, "the slice");
                } catch (const BrokenError& error) {
                    // Thrown from inside the handler, this goes on to the outer catch, giving for
                    // example "slice 2 (arm64): the load commands could not be read".
                    broken(which + ": " + error.what);
                }
                // Only the CPU type has to agree; a differing subtype is accepted, and the slice
                // keeps the one from its own header.
                if (slice.cpuType != e.cpuType) {
                    broken(which + " is listed as " + e.arch() + " but its header says " +
                           archName(slice.cpuType, slice.cpuSubtype));
                }
                file.slices.push_back(slice);
            }
        } else {
            file.slices.push_back(readThin(source, 0, source.size(), "the file"));
        }
    } catch (const BrokenError& e) {
        // One bad slice spoils the whole file: slices read before it are dropped, so a Broken file
        // never comes with a partial list. `universal` is reset as well.
        file.kind = File::Kind::Broken;
        file.universal = false;
        file.slices.clear();
        file.problem = e.what;
    }
    return file;
}

File readBytes(const void* data, std::size_t size) {
    // The temporary source lives until read() returns, and the strings in the result are copies,
    // so the caller may free the data afterwards.
    return read(MemorySource(data, size));
}

File readFile(const std::string& path) {
    // Must outlive the FileSource made from it below, which only uses its descriptor. When it is
    // not open, `kind` stays as constructed and just `problem` says why.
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
        // The subtype is looked at only where it changes the name; any other value falls back to
        // the plain one, so an unknown arm64 subtype reads "arm64".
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
        // The longest text is "cpu 0x" with eight hex digits and the NUL, 15 bytes.
        char buf[24];
        std::snprintf(buf, sizeof buf, "cpu 0x%x", static_cast<unsigned>(cpuType));
        return buf;
    }
    }
}

std::string platformName(std::uint32_t platform) {
    // The index is the platform's number, so a new name has to go exactly at its number and the
    // order must not change. Entry 0 stands for no platform and is never returned.
    static const char* const names[] = {nullptr,
                                        "macOS",
                                        "iOS",
                                        "tvOS",
                                        "watchOS",
                                        "bridgeOS",
                                        "Mac Catalyst",
                                        "iOS Simulator",
                                        "tvOS Simulator",
                                        "watchOS Simulator",
                                        "DriverKit",
                                        "visionOS",
                                        "visionOS Simulator"};
    // 6 gives "Mac Catalyst"; 13 lies past the table and gives "platform 13", as does 0 with its
    // own number.
    if (platform > 0 && platform < sizeof names / sizeof names[0]) {
        return names[platform];
    }
    return "platform " + number(platform);
}

std::string versionText(std::uint32_t v) {
    // The upper 16 bits are the major version, then one byte each for minor and patch. 0x000D0201
    // gives "13.2.1", and 0x000B0000 gives "11.0": the minor is always shown, a patch of 0 is not.
    std::string text = number(v >> 16) + "." + number((v >> 8) & 0xFF);
    if ((v & 0xFF) != 0) {
        text += "." + number(v & 0xFF);
    }
    return text;
}

} // namespace macho
} // namespace check
