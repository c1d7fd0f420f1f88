// tavik-check on bundles made to break it: each row a bundle (or a way of naming one) that once
// made the tool abort, overflow its stack, pass a lost report, misreport what the runtime
// gets, blame the launcher for its own failure or say "would start" for a launcher the system
// would refuse. The built tool runs as a real process under a time limit and an address-space
// limit; every row must end in a report (or the stated error) with the stated findings.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test/support/ChildProcess.h"
#include "test/support/MachOFixtures.h"
#include "test/support/PrivilegeDrop.h"
#include "test/support/TempBundle.h"
#include "test/support/TestNames.h"

namespace {

using testsupport::Bundle;
using testsupport::ChildResult;
using testsupport::Runtime;
using Lines = std::vector<std::string>;

// How one row runs the tool.
struct ToolRun {
    Lines args;                   // after the program; "--json" is added first
    bool json = true;             // false: "--json" is not added
    std::string workDir;          // empty: the bundle's temporary directory
    bool asNobody = false;        // the tool runs as uid/gid 65534
    std::string stdoutTo;         // a file the report goes to, through the shell
    std::size_t addressSpace = 0; // 0: the rows' common limit
    unsigned cpuSeconds = 0;      // a CPU-time limit; 0: none but the timer
};

struct Expected {
    int exitStatus;
    bool wouldStart;
    std::string code;      // a finding that must be there; empty: none asked for
    std::string inMessage; // text its message must hold (with "{root}" for the bundle root)
};

struct HostileCase {
    const char* name;
    std::function<void(Bundle&, ToolRun&)> setup;
    Expected expected;
    // More to hold the report to; null when the row needs nothing else.
    std::function<void(const Bundle&, const nlohmann::json&)> more;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

#ifndef TVK_TEST_SANITIZED
const std::size_t commonAddressSpace = std::size_t(2) << 30;
#endif

std::string xmlPlist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body +
           "</dict>\n</plist>\n";
}

std::string usualKeys(const std::string& executable) {
    return "<key>CFBundleExecutable</key><string>" + executable +
           "</string>\n<key>LSMinimumSystemVersion</key><string>11.0</string>\n";
}

// A binary property list holding the usual keys and "X", the first of `levels` arrays that each
// hold the next one twice: a few hundred bytes, and 2^levels objects to a reader that follows
// every reference.
std::string sharedReferencePlist(int levels) {
    std::vector<std::string> objects;
    const int first = 6; // the dictionary, three keys, two strings
    objects.push_back(std::string("\xD3\x01\x02\x03\x04\x05") + char(first));
    for (const std::string text :
         {"CFBundleExecutable", "LSMinimumSystemVersion", "X", "Demo", "11.0"}) {
        objects.push_back(text.size() < 15 ? std::string(1, char(0x50 + text.size())) + text
                                           : "\x5F\x10" + std::string(1, char(text.size())) + text);
    }
    for (int i = 0; i < levels; ++i) {
        objects.push_back(std::string("\xA2") + char(first + i + 1) + char(first + i + 1));
    }
    objects.push_back("\x09"); // true
    std::string out = "bplist00";
    std::string table;
    for (const std::string& o : objects) {
        table += char(out.size());
        out += o;
    }
    const std::size_t tableAt = out.size();
    if (tableAt > 0xFF) {
        throw std::length_error("the objects lie beyond what offsets of one byte reach");
    }
    out += table;
    const auto bigEndian8 = [](std::size_t v) {
        std::string bytes(8, '\0');
        for (int i = 7; i >= 0; --i, v >>= 8) {
            bytes[i] = char(v & 0xFF);
        }
        return bytes;
    };
    // The trailer: offsets and references of one byte, the object count, the top object, the
    // offset table's place.
    out += std::string(6, '\0') + "\x01\x01" + bigEndian8(objects.size()) + bigEndian8(0) +
           bigEndian8(tableAt);
    return out;
}

void startable(Bundle& b) {
    b.installRuntime(Runtime::Library);
    b.writeCfg(testsupport::minimalCfg);
}

// The header of a thin x86_64 Mach-O executable without load commands, as hex.
const char bareMachOHeader[] =
    "cffaedfe07000001030000000200000000000000000000000000000000000000";

// The launcher made a Mach-O file, so that the bundle's binaries are looked at.
void machOLauncher(Bundle& b) {
    std::string header;
    for (std::size_t i = 0; i + 1 < sizeof bareMachOHeader - 1; i += 2) {
        header += static_cast<char>(std::stoi(std::string(bareMachOHeader + i, 2), nullptr, 16));
    }
    testsupport::writeFile(b.exePath(), header);
    ::chmod(b.exePath().c_str(), 0755);
}

// The launcher made a Mach-O file whose code signature is `layout`.
void signedLauncher(Bundle& b, const testsupport::macho::SignatureLayout& layout) {
    startable(b);
    testsupport::writeFile(
        b.exePath(), testsupport::macho::signedExecutable(testsupport::macho::superBlob(layout)));
    ::chmod(b.exePath().c_str(), 0755);
}

// The launcher's slice in the report.
const nlohmann::json& launcherSlice(const Bundle& b, const nlohmann::json& j) {
    for (const auto& binary : j["binaries"]) {
        if (binary["path"] == b.exePath()) {
            return binary["slices"].at(0);
        }
    }
    throw std::runtime_error("the launcher is not among the binaries");
}

const std::uint64_t twoGiB = std::uint64_t(2) << 30;

// A thin x86_64 library's header with LC_CODE_SIGNATURE at 4096 claiming `size` bytes, whose
// SuperBlob and CodeDirectory claim them all (or, with `claimCommands`, load commands that
// claim the whole file instead).
std::string claimingHeader(std::uint64_t size, bool claimCommands) {
    using testsupport::macho::putBE32;
    using testsupport::macho::putLE32;
    std::string h(4096 + 40, '\0');
    putLE32(h, 0, 0xFEEDFACF);
    putLE32(h, 4, 0x01000007);
    putLE32(h, 12, 6);
    putLE32(h, 16, 1);
    putLE32(h, 20, claimCommands ? static_cast<std::uint32_t>(twoGiB - 64) : 16);
    putLE32(h, 32, 0x1D);
    putLE32(h, 36, 16);
    putLE32(h, 40, 4096);
    const std::uint32_t signature = static_cast<std::uint32_t>(size - 4096);
    putLE32(h, 44, signature);
    const std::uint32_t words[] = {0xFADE0CC0u, signature,      1u,       0u,  20u,
                                   0xFADE0C02u, signature - 20, 0x20400u, 0x2u};
    for (std::size_t i = 0; i < sizeof words / sizeof words[0]; ++i) {
        putBE32(h, 4096 + 4 * i, words[i]);
    }
    return h;
}

// A sparse file of 2 GiB at `path` that begins with `head`.
void sparseFile(const std::string& path, const std::string& head) {
    testsupport::writeFile(path, head);
    if (::truncate(path.c_str(), static_cast<off_t>(twoGiB)) != 0) {
        throw std::runtime_error("truncate " + path + ": " + std::strerror(errno));
    }
}

// The runtime library replaced by a named pipe.
void runtimeAsPipe(Bundle& b) {
    b.writeCfg(testsupport::minimalCfg);
    testsupport::makeDirs(b.libPath().substr(0, b.libPath().rfind('/')));
    ::mkfifo(b.libPath().c_str(), 0644);
}

// No finding of `code` in the report.
void lacks(const nlohmann::json& j, const std::string& code) {
    for (const auto& d : j["diagnostics"]) {
        EXPECT_NE(code, d["code"].get<std::string>()) << d.dump();
    }
}

// A startable bundle whose configuration's line 2 is `line`.
void withSecondLine(Bundle& b, const std::string& line) {
    b.installRuntime(Runtime::Library);
    b.writeCfg("[Application]\n" + line + "\napp.mainclass=Main\n");
}

// `<tmp>/locked/<name>` below a folder that may be read but not searched.
std::string belowLockedFolder(const Bundle& b, const std::string& name) {
    const std::string folder = b.inTmp("locked");
    testsupport::makeDirs(folder);
    testsupport::writeFile(folder + "/" + name, "");
    ::chmod(folder.c_str(), 0644);
    return folder + "/" + name;
}

// The finding of `code` is at line 2 of the configuration; no check-error.
void atSecondLine(const nlohmann::json& j, const std::string& code) {
    bool found = false;
    for (const auto& d : j["diagnostics"]) {
        EXPECT_NE("check-error", d["code"].get<std::string>()) << d.dump();
        if (d["code"] == code) {
            found = true;
            EXPECT_EQ(2, d["line"].get<int>()) << d.dump();
        }
    }
    EXPECT_TRUE(found) << code;
}

#ifdef TVK_PYTHON3
// A zip archive at `path` whose directory lists `count` entries that all point at the data of
// one: a Mach-O header and `mib` MiB of zeros, deflated.
void writeRepeatedEntry(const std::string& path, int count, int mib) {
    const char* const script =
        "import struct, sys, zlib\n"
        "path, count, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
        "head = bytes.fromhex(sys.argv[4])\n"
        "z = zlib.compressobj(1, zlib.DEFLATED, -15)\n"
        "data, crc, block = [z.compress(head)], zlib.crc32(head), bytes(1 << 20)\n"
        "for _ in range(mib):\n"
        "    data.append(z.compress(block))\n"
        "    crc = zlib.crc32(block, crc)\n"
        "data = b''.join(data) + z.flush()\n"
        "size = len(head) + (mib << 20)\n"
        "name = b'native/lib.dylib'\n"
        "out = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0, crc, len(data), size, "
        "len(name), 0) + name + data\n"
        "directory = b''\n"
        "for i in range(count):\n"
        "    n = b'native/lib%d.dylib' % i\n"
        "    directory += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, 0, crc, "
        "len(data), size, len(n), 0, 0, 0, 0, 0, 0) + n\n"
        "end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(directory), "
        "len(out), 0)\n"
        "open(path, 'wb').write(out + directory + end)\n";
    const testsupport::ChildResult made =
        testsupport::runProcess({TVK_PYTHON3, "-c", script, path, std::to_string(count),
                                 std::to_string(mib), bareMachOHeader});
    ASSERT_TRUE(made.exited && made.exitCode == 0) << made.err;
}

// A bundle with a Mach-O launcher and an archive `Contents/app/bomb.kab` of 300 KiB whose one
// entry begins like Mach-O code and unpacks to 300 MiB.
void withArchiveBomb(Bundle& b) {
    startable(b);
    machOLauncher(b);
    const char* const script = "import sys, zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                               "    with z.open('native/libx.dylib', 'w') as f:\n"
                               "        f.write(bytes.fromhex(sys.argv[2]))\n"
                               "        block = bytes(1 << 20)\n"
                               "        for _ in range(300):\n"
                               "            f.write(block)\n";
    const testsupport::ChildResult made = testsupport::runProcess(
        {TVK_PYTHON3, "-c", script, b.appDir() + "/bomb.kab", bareMachOHeader});
    ASSERT_TRUE(made.exited && made.exitCode == 0) << made.err;
}
#endif

// A thin x86_64 Mach-O file of `fileType` with the load commands given, each (cmd, body after
// cmd and cmdsize), padded to 8 bytes.
std::string machOWith(std::uint32_t fileType,
                      const std::vector<std::pair<std::uint32_t, std::string>>& commands) {
    const auto le32 = [](std::uint32_t v) {
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i) {
            out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
        }
        return out;
    };
    std::string body;
    for (const auto& c : commands) {
        std::string cmd = c.second;
        cmd.resize((cmd.size() + 8 + 7) / 8 * 8 - 8, '\0');
        body += le32(c.first) + le32(static_cast<std::uint32_t>(cmd.size() + 8)) + cmd;
    }
    return le32(0xFEEDFACF) + le32(0x01000007) + le32(3) + le32(fileType) +
           le32(static_cast<std::uint32_t>(commands.size())) +
           le32(static_cast<std::uint32_t>(body.size())) + le32(0) + le32(0) + body;
}

// A Mach-O launcher and a runtime library with 2,000 run paths, each a directory of the
// bundle, and 2,000 @rpath imports that none of them holds.
void withRunPathsTimesImports(Bundle& b) {
    startable(b);
    machOLauncher(b);
    std::vector<std::pair<std::uint32_t, std::string>> commands;
    const std::string dir = b.libPath().substr(0, b.libPath().rfind('/'));
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "rpath-" + std::to_string(i);
        testsupport::makeDirs(dir + "/" + name);
        // LC_RPATH: the path's offset, then the path.
        commands.push_back({0x8000001C, std::string("\x0C\0\0\0", 4) + "@loader_path/" + name +
                                            std::string(1, '\0')});
    }
    for (int i = 0; i < 2000; ++i) {
        // LC_LOAD_DYLIB: the name's offset, timestamp, current and compatibility versions.
        commands.push_back({0xC, std::string("\x18\0\0\0", 4) + std::string(12, '\0') +
                                     "@rpath/libmissing" + std::to_string(i) + ".dylib" +
                                     std::string(1, '\0')});
    }
    testsupport::writeFile(b.libPath(), machOWith(6, commands));
}

const HostileCase cases[] = {
    // A signature claims an identity only with a signer whose signature is there, a timestamp
    // only with a token of TSTInfo.
    {"hardened CodeDirectory beside a CMS blob of one byte",
     [](Bundle& b, ToolRun& run) {
         signedLauncher(b, {0x10000, "", testsupport::macho::Cms::OneByte, false});
         run.args = {"--distribution", b.root()};
     },
     // The runtime stand-in is no Mach-O file: an error of its own.
     {2, false, "ad-hoc-signature", "the executable is signed ad hoc"},
     [](const Bundle& b, const nlohmann::json& j) {
         EXPECT_EQ("adhoc", launcherSlice(b, j)["signature"]);
         EXPECT_FALSE(launcherSlice(b, j)["timestamp"].get<bool>());
     }},
    {"signed data without certificates or signature, an empty timestamp attribute",
     [](Bundle& b, ToolRun& run) {
         signedLauncher(b, {0x10000, "", testsupport::macho::Cms::NoSignature, false});
         run.args = {"--distribution", b.root()};
     },
     {2, false, "ad-hoc-signature", "the executable is signed ad hoc"},
     [](const Bundle& b, const nlohmann::json& j) {
         EXPECT_EQ("adhoc", launcherSlice(b, j)["signature"]);
         EXPECT_FALSE(launcherSlice(b, j)["timestamp"].get<bool>());
     }},
    {"timestamp token that signs no TSTInfo",
     [](Bundle& b, ToolRun& run) {
         signedLauncher(b, {0x10000, "", testsupport::macho::Cms::NotTstInfo, false});
         run.args = {"--distribution", b.root()};
     },
     {2, false, "no-timestamp", "does not include a secure timestamp"},
     [](const Bundle& b, const nlohmann::json& j) {
         EXPECT_EQ("identity", launcherSlice(b, j)["signature"]);
     }},
    // Sizes a file claims, read within the reader's limits under 256 MiB of address space.
    {"sparse 2 GiB runtime whose load commands claim the whole file",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         machOLauncher(b);
         sparseFile(b.libPath(), claimingHeader(twoGiB, true));
         run.args = {b.root()};
         run.addressSpace = 256u << 20;
     },
     {2, false, "bad-binary", "more than the 1 MiB the check reads"},
     nullptr},
    {"sparse 2 GiB runtime whose signature claims the whole file",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         machOLauncher(b);
         sparseFile(b.libPath(), claimingHeader(twoGiB, false));
         run.args = {b.root()};
         run.addressSpace = 256u << 20;
     },
     {1, true, "ad-hoc-signature", "the library is signed ad hoc"},
     [](const Bundle&, const nlohmann::json& j) { lacks(j, "bad-binary"); }},
    {"sparse 2 GiB universal runtime of 30 slices over one range",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         machOLauncher(b);
         std::string head = claimingHeader(twoGiB - 4096, false);
         head.insert(0, 4096, '\0');
         testsupport::macho::putBE32(head, 0, 0xCAFEBABE);
         testsupport::macho::putBE32(head, 4, 30);
         for (std::uint32_t i = 0; i < 30; ++i) {
             for (const auto& w : {std::make_pair(0u, 0x01000007u), std::make_pair(4u, 3u + i),
                                   std::make_pair(8u, 4096u),
                                   std::make_pair(12u, static_cast<std::uint32_t>(twoGiB - 4096)),
                                   std::make_pair(16u, 12u)}) {
                 testsupport::macho::putBE32(head, 8 + 20 * i + w.first, w.second);
             }
         }
         sparseFile(b.libPath(), head);
         run.args = {b.root()};
         run.addressSpace = 256u << 20;
     },
     {2, false, "bad-binary", "overlaps slice 1"},
     nullptr},
    {"launcher named through a link loop",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         ::symlink("loop-b", (b.binDir() + "/loop-a").c_str());
         ::symlink("loop-a", (b.binDir() + "/loop-b").c_str());
         run.args = {b.binDir() + "/loop-a"};
     },
     {2, false, "launcher-error", "Too many levels of symbolic links"},
     nullptr},
    {"relative bundle from a working directory over 1024 bytes",
     [](Bundle&, ToolRun&) {}, // made by the test: the bundle must lie in the long directory
     {2, false, "launcher-error", "getcwd() failed"},
     nullptr},
    {"NUL byte inside an XML string of the Info.plist",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         b.writeInfoPlist(xmlPlist(usualKeys(std::string("De\0mo", 5))));
         run.args = {b.root()};
     },
     {2, true, "bad-info-plist", ""},
     nullptr},
    {"Info.plist nested a million levels deep",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         std::string deep;
         for (int i = 0; i < 1000000; ++i) {
             deep += "<array>";
         }
         b.writeInfoPlist(xmlPlist(usualKeys("Demo") + "<key>X</key>" + deep));
         run.args = {b.root()};
     },
     {1, true, "bad-info-plist", "larger than 256 KiB"},
     nullptr},
    {"Info.plist nested as deep as fits below the size cap",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         std::string deep;
         for (int i = 0; i < 30000; ++i) {
             deep += "<array>";
         }
         b.writeInfoPlist(xmlPlist(usualKeys("Demo") + "<key>X</key>" + deep));
         run.args = {b.root()};
     },
     {2, true, "bad-info-plist", ""},
     nullptr},
    {"report written to a full device",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         run.args = {b.root()};
         run.stdoutTo = "/dev/full";
     },
     {2, false, "", ""},
     nullptr},
    // A SARIF log is larger than the stream's buffer: it fails while it is written, before
    // the flush, and the reason must still be the write's.
    {"SARIF report written to a full device",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         run.args = {"--format", "sarif", b.root()};
         run.json = false;
         run.stdoutTo = "/dev/full";
     },
     {2, false, "", ""},
     nullptr},
    {"help written to a full device",
     [](Bundle&, ToolRun& run) {
         run.args = {"--help"};
         run.stdoutTo = "/dev/full";
     },
     {2, false, "", ""},
     nullptr},
#ifdef TVK_PYTHON3
    {"archive entry that unpacks to hundreds of MiB",
     [](Bundle& b, ToolRun& run) {
         withArchiveBomb(b);
         run.args = {b.root()};
     },
     // The runtime stand-in is no Mach-O file: an error of its own.
     {2, false, "bad-binary", "unpacks to more than 256 MiB"},
     [](const Bundle&, const nlohmann::json& j) { lacks(j, "check-error"); }},
    {"archive directory listing one entry of 255 MiB a thousand times",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         machOLauncher(b);
         writeRepeatedEntry(b.appDir() + "/bomb.kab", 1000, 255);
         run.args = {b.root()};
     },
     {2, false, "archive-limit", "the most the check unpacks from one archive"},
     [](const Bundle&, const nlohmann::json& j) { lacks(j, "check-error"); }},
#endif
    {"runtime library that is a named pipe",
     [](Bundle& b, ToolRun& run) {
         runtimeAsPipe(b);
         run.args = {b.root()};
     },
     {2, false, "launcher-error", "is a named pipe, not a regular file"},
     nullptr},
    {"runtime library that is a link to a device",
     [](Bundle& b, ToolRun& run) {
         b.writeCfg(testsupport::minimalCfg);
         testsupport::makeDirs(b.libPath().substr(0, b.libPath().rfind('/')));
         ::symlink("/dev/zero", b.libPath().c_str());
         run.args = {b.root()};
     },
     {2, false, "launcher-error", "is a character device, not a regular file"},
     nullptr},
    // The binaries are read only after the start is checked: that read must not open the pipe.
    {"runtime library that is a named pipe, beside a Mach-O launcher",
     [](Bundle& b, ToolRun& run) {
         runtimeAsPipe(b);
         machOLauncher(b);
         run.args = {b.root()};
     },
     {2, false, "launcher-error", "is a named pipe, not a regular file"},
     [](const Bundle&, const nlohmann::json& j) { lacks(j, "not-mach-o"); }},
    // Relative from the working directory, the entry is looked for there and from /.
    {"relative class-path entry with a component longer than the system allows",
     [](Bundle& b, ToolRun& run) {
         withSecondLine(b, "app.classpath=" + std::string(300, 'a') + "/a.kab");
         run.args = {b.root()};
     },
     {1, true, "unexaminable-path", std::strerror(ENAMETOOLONG)},
     [](const Bundle&, const nlohmann::json& j) { atSecondLine(j, "unexaminable-path"); }},
    {"relative class-path entry below a folder that cannot be searched",
     [](Bundle& b, ToolRun& run) {
         belowLockedFolder(b, "a.kab");
         withSecondLine(b, "app.classpath=locked/a.kab");
         run.args = {b.root()};
         run.asNobody = true;
     },
     {1, true, "unexaminable-path", std::strerror(EACCES)},
     [](const Bundle&, const nlohmann::json& j) { atSecondLine(j, "unexaminable-path"); }},
    {"absolute class-path entry longer than the path limit",
     [](Bundle& b, ToolRun& run) {
         std::string path;
         while (path.size() <= PATH_MAX) {
             path += "/" + std::string(200, 'p');
         }
         withSecondLine(b, "app.classpath=" + path + "/a.kab");
         run.args = {b.root()};
     },
     {1, true, "unexaminable-path", std::strerror(ENAMETOOLONG)},
     [](const Bundle&, const nlohmann::json& j) { atSecondLine(j, "unexaminable-path"); }},
    {"absolute module-path entry below a folder that cannot be searched",
     [](Bundle& b, ToolRun& run) {
         withSecondLine(b, "app.modulepath=" + belowLockedFolder(b, "m.mod"));
         run.args = {b.root()};
         run.asNobody = true;
     },
     {1, true, "unexaminable-path", std::strerror(EACCES)},
     [](const Bundle&, const nlohmann::json& j) { atSecondLine(j, "unexaminable-path"); }},
    {"2,000 run paths times 2,000 @rpath imports",
     [](Bundle& b, ToolRun& run) {
         withRunPathsTimesImports(b);
         run.args = {b.root()};
         run.cpuSeconds = 10;
         run.addressSpace = std::size_t(256) << 20;
     },
     {2, false, "unresolved-library", " and 1990 more), so the runtime cannot be loaded"},
     [](const Bundle&, const nlohmann::json& j) {
         // Each of the first 200 findings is listed with its shortened list, then a count.
         std::size_t listed = 0;
         for (const auto& d : j["diagnostics"]) {
             listed += d["code"] == "unresolved-library";
             EXPECT_GT(2000u, d["message"].get<std::string>().size());
         }
         EXPECT_EQ(201u, listed);
     }},
    {"a suppression comment naming 100,000 codes that are none",
     [](Bundle& b, ToolRun& run) {
         b.installRuntime(Runtime::Library);
         std::string codes;
         for (int i = 0; i < 100000; ++i) {
             codes += (i == 0 ? "" : ",") + std::string("x") + std::to_string(i);
         }
         b.writeCfg("; tavik-check: ignore-file=" + codes + "\n" + testsupport::minimalCfg);
         run.args = {b.root()};
         run.cpuSeconds = 5;
     },
     {0, true, "unused-suppression", "99800 more findings of this kind are not listed"},
     nullptr},
    {"20,000 suppression comments before 20,000 faulty lines",
     [](Bundle& b, ToolRun& run) {
         b.installRuntime(Runtime::Library);
         std::string cfg = testsupport::minimalCfg;
         for (int i = 0; i < 20000; ++i) {
             cfg += "; tavik-check: ignore=not-a-comment,x" + std::to_string(i) + "\n#x\n";
         }
         b.writeCfg(cfg);
         run.args = {b.root()};
         run.cpuSeconds = 5;
     },
     {0, true, "unused-suppression", "more findings of this kind are not listed"},
     [](const Bundle&, const nlohmann::json& j) { EXPECT_EQ(20000, j["suppressed"].get<int>()); }},
    {"30,000 module path lines",
     [](Bundle& b, ToolRun& run) {
         b.installRuntime(Runtime::Library);
         testsupport::makeDirs(b.appDir() + "/mods");
         std::string cfg = testsupport::minimalCfg;
         for (int i = 0; i < 30000; ++i) {
             cfg += "app.modulepath=$APPDIR/mods\n";
         }
         b.writeCfg(cfg);
         run.args = {b.root()};
         run.cpuSeconds = 5;
     },
     {0, true, "", ""},
     nullptr},
    {"NUL byte inside a configuration value",
     [](Bundle& b, ToolRun& run) {
         b.installRuntime(Runtime::Library);
         static const char cfg[] = "[Application]\napp.mainclass=Main\0Tail\n";
         b.writeCfg(std::string(cfg, sizeof cfg - 1));
         run.args = {b.root()};
     },
     {1, true, "nul-byte", "it gets 'Main'"},
     [](const Bundle&, const nlohmann::json& j) {
         EXPECT_EQ("Main", j["arguments"].back().get<std::string>());
     }},
    {"40 MB Info.plist under a 200 MB address space",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         b.writeInfoPlist(xmlPlist(usualKeys(std::string(40u << 20, 'x'))));
         run.args = {b.root()};
         run.addressSpace = 200u << 20;
     },
     {1, true, "bad-info-plist", "larger than 256 KiB"},
     [](const Bundle&, const nlohmann::json& j) { lacks(j, "launcher-error"); }},
    {"binary Info.plist of 2^40 shared references",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         b.writeInfoPlist(sharedReferencePlist(40));
         run.args = {b.root()};
     },
     {2, true, "bad-info-plist", "more than 100000 objects"},
     nullptr},
    // Sharing is no fault in itself: 15 levels make 2^16 - 1 arrays and leaves, within the
    // bound, and the list is parsed.
    {"binary Info.plist of 15 levels of shared references",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         b.writeInfoPlist(sharedReferencePlist(15));
         run.args = {b.root()};
     },
     {0, true, "", ""},
     [](const Bundle&, const nlohmann::json& j) { lacks(j, "bad-info-plist"); }},
    {"long value in the Info.plist",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         b.writeInfoPlist(xmlPlist(usualKeys(std::string(100000, 'x'))));
         run.args = {b.root()};
     },
     {2, true, "bundle-executable", "(100000 bytes)"},
     [](const Bundle&, const nlohmann::json& j) {
         for (const auto& d : j["diagnostics"]) {
             EXPECT_GT(1000u, d["message"].get<std::string>().size()) << d["code"];
         }
     }},
    {"launcher of mode 0644 named directly",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         ::chmod(b.exePath().c_str(), 0644);
         run.args = {b.exePath()};
     },
     {2, false, "not-executable", "may not be executed (mode 0644)"},
     nullptr},
    {"launcher of mode 0644 in the bundle named",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         ::chmod(b.exePath().c_str(), 0644);
         run.args = {b.root()};
     },
     {2, false, "not-executable", "may not be executed (mode 0644)"},
     // Finder's start fails on the same refusal, and says so.
     [](const Bundle& b, const nlohmann::json& j) {
         EXPECT_EQ(false, j["finderWouldStart"]);
         EXPECT_EQ(b.exePath() + " may not be executed (mode 0644), so the system would not "
                                 "start it",
                   j["finderReason"]);
     }},
    {"launcher that is a named pipe",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         ::unlink(b.exePath().c_str());
         ::mkfifo(b.exePath().c_str(), 0755);
         run.args = {b.exePath()};
     },
     {2, false, "not-executable", "is no regular file"},
     nullptr},
    {"unreadable Info.plist",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         ::chmod(b.infoPlistPath().c_str(), 0);
         run.args = {b.root()};
         run.asNobody = true;
     },
     {2, true, "bad-info-plist", std::strerror(EACCES)},
     nullptr},
    {"Contents/MacOS that cannot be listed",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         ::chmod(b.binDir().c_str(), 0300);
         run.args = {b.root()};
         run.asNobody = true;
     },
     {2, false, "check-error", std::strerror(EACCES)},
     nullptr},
    {"folder below Contents/MacOS whose entries cannot be examined",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         const std::string folder = b.binDir() + "/sub";
         ::mkdir(folder.c_str(), 0755);
         ::rename(b.exePath().c_str(), (folder + "/launcher").c_str());
         // Listed, but no entry can be looked at: read permission without search.
         ::chmod(folder.c_str(), 0444);
         run.args = {b.root()};
         run.asNobody = true;
     },
     {2, false, "check-error", std::strerror(EACCES)},
     nullptr},
    {"Contents/MacOS whose entries cannot be examined",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         // Listed, but no entry can be looked at: read permission without search.
         ::chmod(b.binDir().c_str(), 0444);
         run.args = {b.root()};
         run.asNobody = true;
     },
     {2, false, "check-error", std::strerror(EACCES)},
     nullptr},
    {"directory as the first runtime candidate",
     [](Bundle& b, ToolRun& run) {
         b.writeCfg(testsupport::minimalCfg);
         testsupport::makeDirs(b.libPath());
         run.args = {b.root()};
     },
     {2, false, "launcher-error", "is a directory"},
     nullptr},
    {"bundle path that begins with '-'",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         ::symlink(b.root().c_str(), b.inTmp("-Demo.app").c_str());
         run.args = {"--bundle", "-Demo.app"};
     },
     {0, true, "", ""},
     nullptr},
    {"no Info.plist",
     [](Bundle& b, ToolRun& run) {
         startable(b);
         ::unlink(b.infoPlistPath().c_str());
         run.args = {b.root()};
     },
     {1, true, "no-info-plist", ""},
     [](const Bundle& b, const nlohmann::json& j) {
         for (const auto& d : j["diagnostics"]) {
             if (d["code"] == "no-info-plist") {
                 EXPECT_EQ(b.infoPlistPath(), d["file"].get<std::string>());
             }
         }
     }},
};

std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (const char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

ChildResult runCheck(const Bundle& b, const ToolRun& run) {
    Lines argv{TVK_CHECK};
    if (run.json) {
        argv.push_back("--json");
    }
    argv.insert(argv.end(), run.args.begin(), run.args.end());
    if (!run.stdoutTo.empty()) {
        std::string command = "exec";
        for (const std::string& a : argv) {
            command += " " + shellQuoted(a);
        }
        argv = {"/bin/sh", "-c", command + " > " + shellQuoted(run.stdoutTo)};
    }
    testsupport::ProcessLimits limits;
    limits.timeoutSeconds = 30;
    limits.cpuSeconds = run.cpuSeconds;
#ifndef TVK_TEST_SANITIZED
    // The sanitizers reserve a vast address space of their own.
    limits.addressSpace = run.addressSpace ? run.addressSpace : commonAddressSpace;
#endif
    return testsupport::runProcess(argv, {"HOME=" + b.home(), "DYLD_LIBRARY_PATH", "TAVIK_DEBUG"},
                                   run.workDir.empty() ? b.tmpDir() : run.workDir,
                                   run.asNobody ? testsupport::Identity::Nobody
                                                : testsupport::Identity::Own,
                                   limits);
}

class HostileBundles : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileBundles, EndInAReportWithTheFindings) {
    const HostileCase& c = GetParam();
    const std::string longDirs = std::string(250, 'a') + "/" + std::string(250, 'b') + "/" +
                                 std::string(250, 'c') + "/" + std::string(250, 'd') + "/" +
                                 std::string(100, 'e');
    const bool longWorkDir = std::string(c.name).find("over 1024") != std::string::npos;
    Bundle b("Demo", longWorkDir ? longDirs : "");
    ToolRun run;
    if (longWorkDir) {
        startable(b);
        run.workDir = b.inTmp(longDirs);
        ASSERT_LT(1024u, run.workDir.size());
        run.args = {"Demo.app"};
    } else {
        c.setup(b, run);
    }
    if (run.asNobody) {
        SKIP_IF_ROOT_CANNOT_DROP_PRIVILEGES();
    }
    const ChildResult r = runCheck(b, run);
    ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
    EXPECT_EQ(c.expected.exitStatus, r.exitCode) << r.err << r.out;
    if (!run.stdoutTo.empty()) {
        EXPECT_EQ((Lines{std::string("tavik-check: the report could not be written: ") +
                         std::strerror(ENOSPC)}),
                  r.errLines());
        return;
    }
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(c.expected.exitStatus, j["exitStatus"].get<int>());
    EXPECT_EQ(c.expected.wouldStart, j["wouldStart"].get<bool>());
    if (!c.expected.code.empty()) {
        bool found = false;
        for (const auto& d : j["diagnostics"]) {
            if (d["code"] == c.expected.code &&
                d["message"].get<std::string>().find(c.expected.inMessage) != std::string::npos) {
                found = true;
            }
        }
        EXPECT_TRUE(found) << "no " << c.expected.code << " finding holding \""
                           << c.expected.inMessage << "\" in\n"
                           << j["diagnostics"].dump(2);
    }
    if (c.more) {
        c.more(b, j);
    }
}

INSTANTIATE_TEST_SUITE_P(Check, HostileBundles, ::testing::ValuesIn(cases),
                         testsupport::rowName<HostileCase>);

} // namespace
