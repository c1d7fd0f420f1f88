// Mach-O files for the tests, linked by the LLVM tools or written from the layout.
#include "test/support/MachOFixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

const std::string oidSignedData("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02", 9);
const std::string oidData("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01", 9);
const std::string oidContentType("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x03", 9);
const std::string oidTimestampToken("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x0E", 11);
const std::string oidTstInfo("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x01\x04", 11);
const std::string oidSha256("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9);

// A CMS ContentInfo of signed data with one signer, shaped as a code signature's: a
// certificate, signed attributes, a signature, and a timestamp token among the unsigned
// attributes as `cms` asks.
std::string cmsBlob(Cms cms, bool indefinite) {
    const auto c = [&](unsigned char tag, const std::string& content) {
        return tlv(tag, content, indefinite);
    };
    const std::string algorithm = c(0x30, tlv(0x06, oidSha256) + tlv(0x05, ""));
    const std::string signedAttrs =
        c(0xA0, c(0x30, tlv(0x06, oidContentType) + c(0x31, tlv(0x06, oidData))));
    const std::string signature = cms == Cms::NoSignature ? "" : std::string(64, 'S');
    std::string signer = tlv(0x02, "\x01") +
                         c(0x30, c(0x30, tlv(0x0C, "Test CA")) + tlv(0x02, "\x05")) + algorithm +
                         signedAttrs + algorithm + tlv(0x04, signature);
    // A token: signed data (version, digest algorithms, encapsulated content) of TSTInfo.
    const auto token = [&](const std::string& contentType) {
        const std::string content =
            c(0x30, tlv(0x06, contentType) + c(0xA0, tlv(0x04, std::string(16, 'T'))));
        return c(0x30, tlv(0x06, oidSignedData) +
                           c(0xA0, c(0x30, tlv(0x02, "\x03") + c(0x31, algorithm) + content)));
    };
    const std::string values = cms == Cms::Timestamped  ? token(oidTstInfo)
                               : cms == Cms::NotTstInfo ? token(oidData)
                                                        : std::string();
    if (cms == Cms::Timestamped || cms == Cms::NotTstInfo || cms == Cms::NoSignature) {
        signer += c(0xA1, c(0x30, tlv(0x06, oidTimestampToken) + c(0x31, values)));
    }
    const std::string certificates =
        cms == Cms::NoSignature
            ? std::string()
            : c(0xA0, c(0x30, c(0x30, tlv(0x02, "\x05") + tlv(0x0C, "Developer"))));
    const std::string signedData =
        c(0x30, tlv(0x02, "\x01") + c(0x31, algorithm) + c(0x30, tlv(0x06, oidData)) +
                    certificates + c(0x31, c(0x30, signer)));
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

std::uint32_t getBE32(const std::string& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v = (v << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    }
    return v;
}

std::size_t commandAt(const std::string& bytes, std::uint32_t cmd) {
    std::size_t pos = 32;
    for (std::uint32_t i = 0; i < getLE32(bytes, 16); ++i) {
        if (getLE32(bytes, pos) == cmd) {
            return pos;
        }
        pos += getLE32(bytes, pos + 4);
    }
    throw std::runtime_error("no load command " + std::to_string(cmd));
}

void addLoadCommand(std::string& bytes, const std::string& command) {
    const std::uint32_t ncmds = getLE32(bytes, 16), sizeofcmds = getLE32(bytes, 20);
    const std::size_t end = 32 + sizeofcmds;
    // The first section's offset (of the first segment with sections): the commands may grow
    // up to it.
    std::size_t firstSection = 0;
    for (std::size_t pos = 32, i = 0; i < ncmds && firstSection == 0; ++i) {
        if (getLE32(bytes, pos) == 0x19 && getLE32(bytes, pos + 64) != 0) {
            firstSection = getLE32(bytes, pos + 72 + 48);
        }
        pos += getLE32(bytes, pos + 4);
    }
    if (end + command.size() > firstSection) {
        throw std::runtime_error("no room for another load command");
    }
    bytes.replace(end, command.size(), command);
    putLE32(bytes, 16, ncmds + 1);
    putLE32(bytes, 20, sizeofcmds + static_cast<std::uint32_t>(command.size()));
}

std::string buildVersion(std::uint32_t platform, std::uint32_t minos, std::uint32_t sdk) {
    std::string out(24, '\0');
    putLE32(out, 0, 0x32);
    putLE32(out, 4, 24);
    putLE32(out, 8, platform);
    putLE32(out, 12, minos);
    putLE32(out, 16, sdk);
    return out;
}

std::string fat64(const std::string& fat) {
    const std::uint32_t count = getBE32(fat, 4);
    std::string out(8, '\0');
    putBE32(out, 0, 0xCAFEBABF);
    putBE32(out, 4, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string entry(32, '\0');
        putBE32(entry, 0, getBE32(fat, 8 + 20 * i));       // cputype
        putBE32(entry, 4, getBE32(fat, 8 + 20 * i + 4));   // cpusubtype
        putBE32(entry, 12, getBE32(fat, 8 + 20 * i + 8));  // offset, the low word
        putBE32(entry, 20, getBE32(fat, 8 + 20 * i + 12)); // size, the low word
        putBE32(entry, 24, getBE32(fat, 8 + 20 * i + 16)); // align
        out += entry;
    }
    if (out.size() > getBE32(fat, 8 + 8)) {
        throw std::runtime_error("no room for a 64-bit fat header");
    }
    return out + fat.substr(out.size());
}

std::string superBlob(const SignatureLayout& wanted) {
    // A CodeDirectory of version 0x20400 with no hashes: the reader looks at its flags only.
    std::string directory;
    for (std::uint32_t v : {0x20400u, wanted.flags, 44u, 44u, 0u, 0u, 0u, 0u}) {
        putBE(directory, v);
    }
    directory += std::string(12, '\0');
    std::vector<std::pair<std::uint32_t, std::string>> blobs{{0, blob(0xFADE0C02, directory)}};
    if (!wanted.entitlementsXml.empty()) {
        blobs.emplace_back(5, blob(0xFADE7171, wanted.entitlementsXml));
    }
    if (wanted.cms != Cms::None) {
        blobs.emplace_back(0x10000,
                           blob(0xFADE0B01, wanted.cms == Cms::Empty ? std::string()
                                            : wanted.cms == Cms::OneByte
                                                ? std::string("\x30", 1)
                                                : cmsBlob(wanted.cms, wanted.indefiniteLengths)));
    }
    std::string index, body;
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

std::string signedExecutable(const std::string& signature) {
    const std::uint32_t page = 4096;
    std::string file(32, '\0');
    putLE32(file, 0, 0xFEEDFACF);
    putLE32(file, 4, 0x01000007); // x86_64
    putLE32(file, 8, 3);
    putLE32(file, 12, 2); // an executable
    putLE32(file, 16, 2);
    putLE32(file, 20, 72 + 16);
    std::string segment(72, '\0');
    putLE32(segment, 0, 0x19);
    putLE32(segment, 4, 72);
    segment.replace(8, 6, "__TEXT");
    putLE32(segment, 32, page); // vmsize
    putLE32(segment, 48, page); // filesize
    std::string codeSignature(16, '\0');
    putLE32(codeSignature, 0, 0x1D);
    putLE32(codeSignature, 4, 16);
    putLE32(codeSignature, 8, page);
    putLE32(codeSignature, 12, static_cast<std::uint32_t>(signature.size()));
    file += segment + codeSignature;
    file.resize(page, '\0');
    return file + signature;
}

bool toolsRequired() {
    const char* const value = std::getenv("TVK_REQUIRE_MACHO_TOOLS");
    return value != nullptr && *value != '\0' && std::string(value) != "0";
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
    for (const std::string& t :
         {clang, tool("ld64.lld"), tool("llvm-lipo"), tool("llvm-objdump")}) {
        if (::access(t.c_str(), X_OK) != 0) {
            missingTool += (missingTool.empty() ? "" : ", ") + t;
        }
    }
#else
    missingTool = "clang and the LLVM tools were not found when the tests were configured";
#endif
    objectCache = dir / "objects";
#if defined(TVK_MACHO_OBJECTS)
    // Kept in the build tree for every test process, under the compiler's size and time so that
    // another clang compiles them anew.
    struct stat compiler {};
    if (available() && ::stat(clang.c_str(), &compiler) == 0) {
        objectCache = std::string(TVK_MACHO_OBJECTS) + "/" + std::to_string(compiler.st_size) +
                      "-" + std::to_string(compiler.st_mtime);
    }
#endif
    struct stat linker {};
    if (available() && ::stat(tool("ld64.lld").c_str(), &linker) == 0) {
        linkerIdentity = tool("ld64.lld") + " " + std::to_string(linker.st_size) + " " +
                         std::to_string(linker.st_mtime);
    }
}

std::string Toolchain::tool(const std::string& name) const {
    return llvmBin + "/" + name;
}

std::string Toolchain::sdk(const std::string& version) {
    const std::string root = dir / ("sdk-" + version);
    writeFile(root + "/SDKSettings.json", "{\"CanonicalName\": \"macosx" + version +
                                              "\", \"Version\": \"" + version +
                                              "\", \"MaximumDeploymentTarget\": \"99.0\"}\n");
    writeFile(root + "/usr/lib/libSystem.tbd", "--- !tapi-tbd\n"
                                               "tbd-version: 4\n"
                                               "targets: [ x86_64-macos, arm64-macos, "
                                               "arm64-maccatalyst, arm64-ios ]\n"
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

namespace {

// FNV-1a of `text`, written in hex: names a cached object after the source it was compiled from.
std::string fnv1a(const std::string& text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const unsigned char c : text) {
        h = (h ^ c) * 0x100000001b3ULL;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

// A version of a target ("11", "14.0", "10.15") with three parts, as the linker is given it.
std::string threeParts(std::string version) {
    for (std::size_t dots =
             static_cast<std::size_t>(std::count(version.begin(), version.end(), '.'));
         dots < 2; ++dots) {
        version += ".0";
    }
    return version;
}

const char* const mainSource = "int main(void) { return 0; }\n";
const char* const libSource = "int tavikFixture(void) { return 1; }\n";

} // namespace

std::vector<std::string> Toolchain::linkCommand(const LinkOptions& wanted,
                                                const std::string& object, const std::string& out) {
    // "<arch>-apple-<os><minimum>[-<environment>]", as clang's target is written.
    const std::string& t = wanted.target;
    const std::size_t vendor = t.find("-apple-");
    if (vendor == std::string::npos) {
        throw std::runtime_error("a target of the fixtures is <arch>-apple-<os><version>: " + t);
    }
    const std::string arch = t.substr(0, vendor);
    std::string rest = t.substr(vendor + 7);
    std::string environment;
    if (const std::size_t dash = rest.find('-'); dash != std::string::npos) {
        environment = rest.substr(dash + 1);
        rest.erase(dash);
    }
    const std::size_t digits = rest.find_first_of("0123456789");
    const std::string os = rest.substr(0, digits);
    const std::string minimum = digits == std::string::npos ? "" : rest.substr(digits);
    // The platform and SDK version clang's driver gives the linker. For Mac Catalyst it maps
    // the macOS SDK's version through the SDK settings' version map; the stub SDK has none, and
    // then the driver gives the lowest Mac Catalyst version, 13.1.
    std::string platform;
    std::string sdkVersion = wanted.sdkVersion;
    if ((os == "macos" || os == "macosx") && environment.empty()) {
        platform = "macos";
    } else if (os == "ios" && environment.empty()) {
        platform = "ios";
    } else if (os == "ios" && environment == "macabi") {
        platform = "mac catalyst";
        sdkVersion = "13.1";
    } else {
        throw std::runtime_error("no platform of the fixtures for the target " + t);
    }
    if (minimum.empty()) {
        throw std::runtime_error("a target of the fixtures names its minimum system: " + t);
    }

    std::vector<std::string> argv{tool("ld64.lld"), "-demangle", "-dynamic"};
    if (wanted.dylib) {
        argv.push_back("-dylib");
    }
    argv.insert(argv.end(), {"-arch", arch, "-platform_version", platform, threeParts(minimum),
                             sdkVersion, "-syslibroot", sdk(wanted.sdkVersion), "-o", out});
    if (wanted.dylib && !wanted.installName.empty()) {
        argv.insert(argv.end(), {"-install_name", wanted.installName});
    }
    argv.push_back(object);
    argv.push_back("-lSystem");
    for (const std::string& r : wanted.rpaths) {
        argv.insert(argv.end(), {"-rpath", r});
    }
    argv.insert(argv.end(), wanted.libs.begin(), wanted.libs.end());
    for (const std::string& l : wanted.weakLibs) {
        argv.insert(argv.end(), {"-weak_library", l});
    }
    for (const std::string& l : wanted.reexportLibs) {
        argv.insert(argv.end(), {"-reexport_library", l});
    }
    if (wanted.adhocSign) {
        argv.push_back("-adhoc_codesign");
    }
    if (wanted.noSign) {
        argv.push_back("-no_adhoc_codesign");
    }
    // What -Wl, would give: the flag split at its commas.
    for (const std::string& f : wanted.linkerFlags) {
        for (std::size_t from = 0;;) {
            const std::size_t comma = f.find(',', from);
            argv.push_back(f.substr(from, comma - from));
            if (comma == std::string::npos) {
                break;
            }
            from = comma + 1;
        }
    }
    return argv;
}

std::string Toolchain::object(const LinkOptions& wanted) {
    const std::string source = wanted.dylib ? libSource : mainSource;
    const std::string name =
        wanted.target + "-" + (wanted.dylib ? "lib" : "main") + "-" + fnv1a(source) + ".o";
    const std::string cached = objectCache + "/" + name;
    if (::access(cached.c_str(), R_OK) == 0) {
        return cached;
    }
    // Compiled beside the cache's file and renamed into place, so that tests running at the same
    // time never read half of one.
    makeDirs(objectCache);
    const std::string c = dir / (name + ".c");
    writeFile(c, source);
    const std::string partial = cached + "." + std::to_string(::getpid()) + ".part";
    run({clang, "--target=" + wanted.target, "-c", "-o", partial, c});
    if (std::rename(partial.c_str(), cached.c_str()) != 0) {
        throw std::runtime_error("cannot rename " + partial + " to " + cached);
    }
    return cached;
}

std::string Toolchain::linkKey(const std::vector<std::string>& argv, const std::string& out) {
    std::string key = linkerIdentity;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        struct stat st {};
        key += '\0';
        if (i == 0) {
            continue; // the linker, known by its identity above
        }
        if (a == out) {
            // The name signs the file; a library without an install name is known by its path.
            const bool named = std::find(argv.begin(), argv.end(), "-dylib") == argv.end() ||
                               std::find(argv.begin(), argv.end(), "-install_name") != argv.end();
            key += "output " + (named ? a.substr(a.rfind('/') + 1) : a);
        } else if (argv[i - 1] == "-syslibroot") {
            key += "sdk " + fnv1a(readFile(a + "/SDKSettings.json") + '\0' +
                                  readFile(a + "/usr/lib/libSystem.tbd"));
        } else if (a.find('/') != std::string::npos && ::stat(a.c_str(), &st) == 0 &&
                   S_ISREG(st.st_mode)) {
            key += "file " + fnv1a(readFile(a)); // linked by what it holds, not where it lies
        } else {
            key += a;
        }
    }
    return fnv1a(key) + "-" + std::to_string(key.size());
}

void Toolchain::build(const LinkOptions& wanted, const std::string& out) {
    makeDirs(dirOf(out));
    const std::vector<std::string> argv = linkCommand(wanted, object(wanted), out);
    // The linker's output depends on its command and the files it reads alone (it writes no
    // time or path of its own but the output's name, which signs the file), so one linked from
    // the same is taken from the cache: many tests link the same launcher.
    const std::string cached = objectCache + "/linked-" + linkKey(argv, out);
    if (::access(cached.c_str(), R_OK) == 0) {
        copyFile(cached, out);
        return;
    }
    run(argv);
    const std::string partial = cached + "." + std::to_string(::getpid()) + ".part";
    copyFile(out, partial);
    if (std::rename(partial.c_str(), cached.c_str()) != 0) {
        throw std::runtime_error("cannot rename " + partial + " to " + cached);
    }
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
