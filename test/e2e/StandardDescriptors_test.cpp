// The launcher started with one of its standard descriptors closed: the descriptor is opened
// on /dev/null first thing, so a file that the runtime opens never becomes a standard stream,
// and nothing the launcher writes afterwards (its trace, its error line) lands in that file.
#include "test/e2e/EndToEnd.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/TempDir.h"

namespace {

using e2e::Bundle;
using e2e::LaunchResult;
using e2e::RunOptions;
using e2e::Runtime;

TEST(StandardDescriptors, ClosedOneNeverBecomesTheRuntimesFile) {
    E2E_REQUIRE_LAUNCHER();
    const struct {
        int fd;
        const char* redirection; // the shell's way of closing it
    } cases[] = {{0, "<&-"}, {1, ">&-"}, {2, "2>&-"}};
    for (const auto& c : cases) {
        for (const bool trace : {false, true}) {
            SCOPED_TRACE("descriptor " + std::to_string(c.fd) + " closed" +
                         (trace ? ", traced" : ""));
            Bundle b;
            b.writeCfg("[Application]\napp.mainclass=Main\n");
            b.installRuntime(Runtime::Library);
            const std::string runtimeFile = b.inTmp("runtime.log");

            // The shell closes the descriptor and replaces itself by the launcher, which gets
            // the bundle's path as its program path. The runtime fails, so that the launcher
            // writes its error line (and its trace) after the runtime has opened its file.
            RunOptions opt;
            opt.program = "/bin/sh";
            opt.args = {"-c", std::string("exec \"$0\" ") + c.redirection, b.exePath()};
            opt.env = {"ZELL_TEST_KEEP_OPEN=" + runtimeFile};
            opt.trace = trace;
            opt.runtimeExitCode = 1;
            const LaunchResult r = b.run(opt);
            ASSERT_TRUE(r.exited) << "signal " << r.signal;
            EXPECT_EQ(1, r.exitCode) << r.err;
            ASSERT_EQ(1u, r.calls.size());

            // Only what the runtime wrote, from a descriptor above the standard ones (which
            // one depends on what else the test's process leaves open).
            const std::string written = testsupport::readFile(runtimeFile);
            const std::string prefix = "descriptor ";
            ASSERT_EQ(prefix, written.substr(0, prefix.size())) << written;
            const int fd = std::stoi(written.substr(prefix.size()));
            EXPECT_LT(2, fd);
            EXPECT_EQ(prefix + std::to_string(fd) + "\n", written);
            EXPECT_EQ("", r.out);
            const std::vector<std::string> lines = r.errLines();
            if (c.fd == 2) {
                EXPECT_EQ("", r.err);
            } else if (!trace) {
                EXPECT_EQ(std::vector<std::string>{testsupport::launchFailed}, lines);
            } else {
                ASSERT_LE(2u, lines.size()) << r.err;
                EXPECT_EQ(testsupport::launchFailed, lines[lines.size() - 2]);
                EXPECT_EQ(e2e::exitingLaunch, lines.back());
            }
        }
    }
}

} // namespace
