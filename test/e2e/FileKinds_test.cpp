// A named pipe, a socket or a device in place of a file the launcher opens is refused before
// it is opened: the launch ends at once with one line naming the file, instead of blocking in
// open() on a pipe or reading a device without end.
#include "test/e2e/EndToEnd.h"
#include "test/support/TestNames.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using e2e::Bundle;
using e2e::LaunchResult;
using e2e::RunOptions;
using e2e::Runtime;

using testsupport::minimalCfg;
const char packageName[] = "com.demo";

// Far longer than a refused launch takes even on a slow machine; a launcher that blocks on a
// pipe ends by the kill timer and fails the test instead of stalling the suite.
constexpr unsigned blockGuardSeconds = 30;
// A launcher that reads a device without end runs out of this address space and stops
// instead of filling the machine's memory; a launch needs a small part of it. The sanitizers
// reserve far more address space than this for themselves, so there it stays unlimited.
#ifdef TVK_TEST_SANITIZED
constexpr std::size_t readGuardBytes = 0;
#else
constexpr std::size_t readGuardBytes = std::size_t{1} << 30;
#endif

enum class Kind { Fifo, Socket, Device };

const char* kindText(Kind kind) {
    switch (kind) {
    case Kind::Fifo:
        return "a named pipe";
    case Kind::Socket:
        return "a socket";
    case Kind::Device:
        return "a character device";
    }
    return "";
}

// Puts a file of `kind` at `path`. A socket is bound below the short temporary directory and
// moved into place, because a socket address holds little more than 100 bytes of path. The
// device is a symbolic link to /dev/zero, which never ends.
void makeSpecialFile(const Bundle& b, Kind kind, const std::string& path) {
    testsupport::makeDirs(path.substr(0, path.rfind('/')));
    switch (kind) {
    case Kind::Fifo:
        ASSERT_EQ(0, ::mkfifo(path.c_str(), 0644)) << std::strerror(errno);
        break;
    case Kind::Socket: {
        const std::string bound = b.inTmp("s");
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        ASSERT_LT(bound.size(), sizeof address.sun_path) << bound;
        std::strcpy(address.sun_path, bound.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_LE(0, fd) << std::strerror(errno);
        const int rc =
            ::bind(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address);
        const int error = errno;
        ::close(fd);
        ASSERT_EQ(0, rc) << std::strerror(error);
        ASSERT_EQ(0, std::rename(bound.c_str(), path.c_str())) << std::strerror(errno);
        break;
    }
    case Kind::Device:
        ASSERT_EQ(0, ::symlink("/dev/zero", path.c_str())) << std::strerror(errno);
        break;
    }
}

std::string userCfgPath(const Bundle& b) {
    return b.home() + "/Library/Application Support/" + packageName + "/Demo.cfg";
}

struct FileCase {
    const char* name;
    // The file that is replaced, in a bundle that otherwise starts.
    std::function<std::string(const Bundle&)> path;
    bool withPackage;      // a package file naming packageName, for the per-user file
    const char* errorSite; // the position the trace quotes with the message
};

const FileCase fileCases[] = {
    {"configuration", [](const Bundle& b) { return b.cfgPath(); }, false, "CfgFile(155) at load()"},
    {"per-user configuration", userCfgPath, true, "CfgFile(155) at load()"},
    {"package file", [](const Bundle& b) { return b.packagePath(); }, false,
     "PackageFile(47) at loadFromAppDir()"},
    {"runtime library", [](const Bundle& b) { return b.libPath(); }, false,
     "UnixDll(37) at loadLibrary()"},
};

struct SpecialFileCase {
    const FileCase* file;
    Kind kind;
};

std::vector<SpecialFileCase> specialFileCases() {
    std::vector<SpecialFileCase> cases;
    for (const FileCase& fc : fileCases) {
        for (const Kind kind : {Kind::Fifo, Kind::Socket, Kind::Device}) {
            cases.push_back({&fc, kind});
        }
    }
    return cases;
}

// As ctest lists the case: the file and what stands in its place.
void PrintTo(const SpecialFileCase& c, std::ostream* os) {
    *os << c.file->name << " as " << kindText(c.kind);
}

class SpecialFiles : public ::testing::TestWithParam<SpecialFileCase> {};

// Every file kind in place of every file: exit 1 with the one line (and in the trace the
// same message with its position), the runtime never called.
TEST_P(SpecialFiles, AreRefusedBeforeOpening) {
    E2E_REQUIRE_LAUNCHER();
    const FileCase& fc = *GetParam().file;
    const Kind kind = GetParam().kind;
    Bundle b;
    const std::string path = fc.path(b);
    if (path != b.cfgPath()) {
        b.writeCfg(minimalCfg);
    }
    if (path != b.libPath()) {
        b.installRuntime(Runtime::Library);
    }
    if (fc.withPackage) {
        b.writePackage(std::string(packageName) + "\n");
    }
    ASSERT_NO_FATAL_FAILURE(makeSpecialFile(b, kind, path));

    RunOptions opt;
    opt.limits.timeoutSeconds = blockGuardSeconds;
    opt.limits.addressSpace = readGuardBytes;
    const std::string message = "\"" + path + "\" is " + kindText(kind) + ", not a regular file";
    const LaunchResult r = b.run(opt);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(1, r.exitCode) << r.err;
    EXPECT_EQ(std::vector<std::string>{message}, r.errLines());
    EXPECT_EQ(0u, r.calls.size());

    opt.trace = true;
    const LaunchResult traced = b.run(opt);
    ASSERT_TRUE(traced.exited) << "signal " << traced.signal;
    EXPECT_EQ(1, traced.exitCode);
    const std::vector<std::string> lines = traced.errLines();
    ASSERT_LE(3u, lines.size()) << traced.err;
    EXPECT_EQ(e2e::errorTrace(std::string(fc.errorSite) + ": " + message), lines[lines.size() - 3]);
    EXPECT_EQ(message, lines[lines.size() - 2]);
}

std::string caseName(const ::testing::TestParamInfo<SpecialFileCase>& info) {
    const std::string name = testsupport::testName(info.param.file->name);
    switch (info.param.kind) {
    case Kind::Fifo:
        return name + "_Fifo";
    case Kind::Socket:
        return name + "_Socket";
    case Kind::Device:
        return name + "_Device";
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Launcher, SpecialFiles, ::testing::ValuesIn(specialFileCases()), caseName);

} // namespace
