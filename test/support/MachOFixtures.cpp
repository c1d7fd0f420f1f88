/*
 * Makes small Mach-O files and code signatures for tests. A signature is assembled from the inside
 * out as byte strings: nested ASN.1 elements form the CMS data, a magic and a length wrap each
 * part, and an index of offsets goes in front. Signature structures are written big-endian, while
 * the Mach-O header and load commands are read and patched little-endian. The toolchain part
 * writes tiny sources and a stub SDK into its own directory, then runs clang and llvm-lipo as
 * child processes. To exchange a signature, a file must first be linked with one, because its load
 * command is reused.
 */
#include "test/support/MachOFixtures.h"

#include <unistd.h>

#include <stdexcept>

#include "test/support/ChildProcess.h"

namespace testsupport {
namespace macho {

namespace {

// Appends four bytes, most significant first: 0x20400 becomes 00 02 04 00.
void putBE(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

// A DER element (or, when `indefinite`, a constructed BER one ending in end-of-contents).
std::string tlv(unsigned char tag, const std::string& content, bool indefinite = false) {
    std::string out(1, static_cast<char>(tag));
    // Bit 0x20 of the tag marks a constructed element. BER allows the indefinite form only for
    // those, so a primitive element keeps its definite length even when `indefinite` is set.
    if (indefinite && (tag & 0x20) != 0) {
        return out + '\x80' + content + std::string(2, '\0');
    }
    // Lengths below 128 take one byte; longer ones take a count byte and then the length, so 200
    // gives 81 C8 and 300 gives 82 01 2C. Two length bytes are the most written here, which limits
    // content to 65535 bytes.
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<char>(n));
    } else if (n < 0x100) {
        out += '\x81';
        out.push_back(static_cast<char>(n));
    } else {
        out += '\x82';
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xFF));
    }
    return out + content;
}

// These hold only the content bytes of object identifiers; tlv() with tag 0x06 adds tag and
// length.
const std::string oidSignedData("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02", 9);
const std::string oidData("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01", 9);
const std::string oidContentType("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x03", 9);
const std::string oidTimestampToken("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x0E", 11);
const std::string oidSha256("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9);

// A CMS ContentInfo of signed data with one signer, shaped as a code signature's: a
// certificate, signed attributes, and with `timestamp` a timestamp token among the unsigned ones.
std::string cmsBlob(bool timestamp, bool indefinite) {
    // Passes the chosen length form on to the constructed elements. Primitive ones call tlv()
    // directly.
    const auto c = [&](unsigned char tag, const std::string& content) {
        return tlv(tag, content, indefinite);
    };
    const std::string algorithm = c(0x30, tlv(0x06, oidSha256) + tlv(0x05, ""));
    const std::string signedAttrs =
        c(0xA0, c(0x30, tlv(0x06, oidContentType) + c(0x31, tlv(0x06, oidData))));
    // The serial number 5 matches the one in the certificate below. The signature value is 64
    // fixed bytes computed from nothing, so the result has the structure of signed data but would
    // not verify.
    std::string signer = tlv(0x02, "\x01") +
                         c(0x30, c(0x30, tlv(0x0C, "Test CA")) + tlv(0x02, "\x05")) + algorithm +
                         signedAttrs + algorithm + tlv(0x04, std::string(64, 'S'));
    if (timestamp) {
        const std::string token = c(0x30, tlv(0x06, oidSignedData) + c(0xA0, c(0x30, "")));
        signer += c(0xA1, c(0x30, tlv(0x06, oidTimestampToken) + c(0x31, token)));
    }
    const std::string certificate = c(0x30, c(0x30, tlv(0x02, "\x05") + tlv(0x0C, "Developer")));
    const std::string signedData =
        c(0x30, tlv(0x02, "\x01") + c(0x31, algorithm) + c(0x30, tlv(0x06, oidData)) +
                    c(0xA0, certificate) + c(0x31, c(0x30, signer)));
    return c(0x30, tlv(0x06, oidSignedData) + c(0xA0, signedData));
}

// The length field counts its own 8-byte header too: a 10-byte payload gives 18.
std::string blob(std::uint32_t magic, const std::string& payload) {
    std::string out;
    putBE(out, magic);
    putBE(out, static_cast<std::uint32_t>(payload.size() + 8));
    return out + payload;
}

// `path` needs a '/': without one, rfind() gives npos and the whole path comes back.
std::string dirOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

} // namespace

// Overwrites in place and never grows the string; at() throws std::out_of_range when the word does
// not fit.
void putLE32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.at(offset + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

std::uint32_t getLE32(const std::string& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        // The cast to unsigned char prevents sign extension, which would set the upper bits for
        // bytes of 0x80 and above. The bytes CF FA ED FE read as 0xFEEDFACF.
        v = (v << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    }
    return v;
}

void putBE32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.at(offset + i) = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    }
}

std::string superBlob(const SignatureLayout& wanted) {
    // A CodeDirectory of version 0x20400 with no hashes: the reader looks at its flags only.
    std::string directory;
    for (std::uint32_t v : {0x20400u, wanted.flags, 44u, 44u, 0u, 0u, 0u, 0u}) {
        putBE(directory, v);
    }
    directory += std::string(12, '\0');
    std::vector<std::pair<std::uint32_t, std::string>> blobs{{0, blob(0xFADE0C02, directory)}};
    // Blobs are appended in ascending slot order, which the index then follows.
    if (!wanted.entitlementsXml.empty()) {
        blobs.emplace_back(5, blob(0xFADE7171, wanted.entitlementsXml));
    }
    if (wanted.cms != Cms::None) {
        blobs.emplace_back(0x10000, blob(0xFADE0B01, wanted.cms == Cms::Empty
                                                         ? std::string()
                                                         : cmsBlob(wanted.cms == Cms::Timestamped,
                                                                   wanted.indefiniteLengths)));
    }
    std::string index, body;
    // Offsets count from the start of the SuperBlob, past 12 header bytes and 8 per index entry,
    // so the list of blobs must be complete here. The directory blob is 8 + 32 + 12 = 52 bytes;
    // with entitlements as the second blob, the offsets are 28 and 28 + 52 = 80.
    std::uint32_t offset = static_cast<std::uint32_t>(12 + 8 * blobs.size());
    for (const auto& b : blobs) {
        putBE(index, b.first);
        putBE(index, offset + static_cast<std::uint32_t>(body.size()));
        body += b.second;
    }
    std::string out;
    putBE(out, 0xFADE0CC0);
    putBE(out, static_cast<std::uint32_t>(12 + index.size() + body.size()));
    putBE(out, static_cast<std::uint32_t>(blobs.size()));
    return out + index + body;
}

// Keys are inserted without XML escaping, so they must not contain characters such as '<' or '&'.
// No keys still give a non-empty document, for which superBlob() writes an entitlements blob.
std::string entitlementsPlist(const std::vector<std::string>& keys) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<plist version=\"1.0\">\n<dict>\n";
    for (const std::string& k : keys) {
        xml += "  <key>" + k + "</key><true/>\n";
    }
    return xml + "</dict>\n</plist>\n";
}

void replaceSignature(const std::string& path, const std::string& blobBytes) {
    std::string file = readFile(path);
    if (file.size() < 32 || getLE32(file, 0) != 0xFEEDFACF) {
        throw std::runtime_error(path + " is no thin 64-bit little-endian Mach-O file");
    }
    const std::uint32_t ncmds = getLE32(file, 16);
    // Load commands start right after the 32-byte 64-bit header.
    std::size_t pos = 32;
    for (std::uint32_t i = 0; i < ncmds; ++i) {
        if (getLE32(file, pos) == 0x1D) {
            const std::uint32_t dataoff = getLE32(file, pos + 8);
            std::string padded = blobBytes;
            // Rounds up to a multiple of 16, so 20 bytes become 32. The load command below still
            // records the unpadded 20.
            padded.resize((padded.size() + 15) / 16 * 16, '\0');
            putLE32(file, pos + 12, static_cast<std::uint32_t>(blobBytes.size()));
            // The file keeps at least its length, which its last segment claims.
            std::string signedFile = file.substr(0, dataoff) + padded;
            if (signedFile.size() < file.size()) {
                signedFile.resize(file.size(), '\0');
            }
            writeFile(path, signedFile);
            return;
        }
        // The second word of each load command is its size, which leads to the next command.
        pos += getLE32(file, pos + 4);
    }
    throw std::runtime_error(path + " has no code signature to replace");
}

// Constructed on the first call, so the tool checks and source files are done once per process.
Toolchain& Toolchain::get() {
    static Toolchain toolchain;
    return toolchain;
}

Toolchain::Toolchain() {
#if defined(TVK_CLANG) && defined(TVK_LLVM_BIN)
    clang = TVK_CLANG;
    llvmBin = TVK_LLVM_BIN;
    // tool() builds on `llvmBin`, so that must be set before this list is made.
    for (const std::string& t :
         {clang, tool("ld64.lld"), tool("llvm-lipo"), tool("llvm-objdump")}) {
        if (::access(t.c_str(), X_OK) != 0) {
            missingTool += (missingTool.empty() ? "" : ", ") + t;
        }
    }
#else
    missingTool = "clang and the LLVM tools were not found when the tests were configured";
#endif
    if (available()) {
        writeFile(dir / "main.c", "int main(void) { return 0; }\n");
        writeFile(dir / "lib.c", "int tavikFixture(void) { return 1; }\n");
    }
}

std::string Toolchain::tool(const std::string& name) const {
    return llvmBin + "/" + name;
}

// Each version gets its own directory, such as sdk-11.0, and its files are written anew on each
// call. The text stub lets -lSystem resolve without a real system library.
std::string Toolchain::sdk(const std::string& version) {
    const std::string root = dir / ("sdk-" + version);
    writeFile(root + "/SDKSettings.json", "{\"CanonicalName\": \"macosx" + version +
                                              "\", \"Version\": \"" + version +
                                              "\", \"MaximumDeploymentTarget\": \"99.0\"}\n");
    writeFile(root + "/usr/lib/libSystem.tbd", "--- !tapi-tbd\n"
                                               "tbd-version: 4\n"
                                               "targets: [ x86_64-macos, arm64-macos ]\n"
                                               "install-name: '/usr/lib/libSystem.B.dylib'\n"
                                               "current-version: 1\n"
                                               "...\n");
    return root;
}

std::string Toolchain::run(const std::vector<std::string>& argv) {
    const ChildResult r = runProcess(argv);
    // A child that did not exit normally counts as failed, whatever its exit code says.
    if (!r.exited || r.exitCode != 0) {
        std::string line;
        for (const std::string& a : argv) {
            line += a + " ";
        }
        throw std::runtime_error(line + "failed: " + r.err);
    }
    return r.out;
}

void Toolchain::build(const LinkOptions& wanted, const std::string& out) {
    makeDirs(dirOf(out));
    // With -nostdlib clang adds no libraries itself, hence the explicit -lSystem further down.
    std::vector<std::string> argv{clang,          "--target=" + wanted.target,
                                  "-isysroot",    sdk(wanted.sdkVersion),
                                  "-fuse-ld=lld", "-nostdlib",
                                  "-o",           out};
    if (wanted.dylib) {
        argv.push_back("-shared");
        // An install name is used for libraries only; for an executable it is ignored.
        if (!wanted.installName.empty()) {
            argv.push_back("-Wl,-install_name," + wanted.installName);
        }
    }
    argv.push_back(dir / (wanted.dylib ? "lib.c" : "main.c"));
    argv.push_back("-lSystem");
    for (const std::string& r : wanted.rpaths) {
        argv.push_back("-Wl,-rpath," + r);
    }
    argv.insert(argv.end(), wanted.libs.begin(), wanted.libs.end());
    for (const std::string& l : wanted.weakLibs) {
        argv.push_back("-Wl,-weak_library," + l);
    }
    for (const std::string& l : wanted.reexportLibs) {
        argv.push_back("-Wl,-reexport_library," + l);
    }
    // With neither signing option set, the linker's default for the target decides.
    if (wanted.adhocSign) {
        argv.push_back("-Wl,-adhoc_codesign");
    }
    if (wanted.noSign) {
        argv.push_back("-Wl,-no_adhoc_codesign");
    }
    run(argv);
}

// Unlike build(), this does not create the directory of `out`, which must exist already.
void Toolchain::lipo(const std::vector<std::string>& inputs, const std::string& out) {
    std::vector<std::string> argv{tool("llvm-lipo"), "-create"};
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    argv.push_back("-output");
    argv.push_back(out);
    run(argv);
}

} // namespace macho
} // namespace testsupport
