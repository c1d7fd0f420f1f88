// The agreement of tavik-check with the launcher is checked after every run of the launcher in
// the end-to-end tests (test/check/Agreement.h); these cases show that the comparison is
// active for both outcomes and catches a difference.
#include "test/e2e/EndToEnd.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

using e2e::Bundle;
using e2e::RunOptions;
using e2e::Runtime;

TEST(Agreement, ComparedAfterEveryRun) {
    E2E_REQUIRE_LAUNCHER();
    const checkagreement::Counts before = checkagreement::counts();
    Bundle b;
    b.installRuntime(Runtime::Library);
    b.writePackage("pkg\n");
    b.writeCfg("[Application]\napp.mainclass=Main\napp.classpath=$APPDIR/a.kab\n"
               "[ArgOptions]\narguments=configured\n");
    RunOptions opt;
    opt.args = {"given", "-psn_0_1"};
    opt.env = {"DYLD_LIBRARY_PATH=/opt/lib"};
    EXPECT_EQ(0, b.run(opt).exitCode);
    EXPECT_EQ(before.started + 1, checkagreement::counts().started);
    EXPECT_EQ(before.fromFinder + 1, checkagreement::counts().fromFinder);

    b.writeCfg("[Application\n");
    EXPECT_EQ(1, b.run().exitCode);
    EXPECT_EQ(before.failed + 1, checkagreement::counts().failed);
}

// A run is compared once within a test: the same run again is counted as repeated, and so is
// the start from Finder of an unchanged bundle; a change of a file (even to contents of the
// same size at once), of a variable or of the outcome makes it compared again.
TEST(Agreement, ComparedOnceForEachDistinctRun) {
    E2E_REQUIRE_LAUNCHER();
    Bundle b;
    b.installRuntime(Runtime::Library);
    b.writeCfg("[Application]\napp.mainclass=Main\n[ArgOptions]\narguments=one\n");
    const checkagreement::Counts before = checkagreement::counts();
    const auto since = [&before] {
        const checkagreement::Counts now = checkagreement::counts();
        return std::vector<int>{now.started - before.started, now.repeated - before.repeated,
                                now.fromFinder - before.fromFinder,
                                now.repeatedFinder - before.repeatedFinder};
    };
    EXPECT_EQ(0, b.run().exitCode);
    EXPECT_EQ(0, b.run().exitCode);
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), since());

    b.writeCfg("[Application]\napp.mainclass=Main\n[ArgOptions]\narguments=two\n");
    EXPECT_EQ("two", b.run().calls.at(0).args.back());
    EXPECT_EQ((std::vector<int>{2, 1, 2, 1}), since());

    // Another variable: the run is another, the bundle the same.
    RunOptions opt;
    opt.env = {"AGREEMENT_PROBE=1"};
    EXPECT_EQ(0, b.run(opt).exitCode);
    EXPECT_EQ((std::vector<int>{3, 1, 2, 2}), since());

    // A runtime that ends otherwise: another outcome, from Finder too.
    opt.runtimeExitCode = 3;
    EXPECT_EQ(1, b.run(opt).exitCode);
    EXPECT_EQ((std::vector<int>{4, 1, 3, 2}), since());
}

// A check that does not see what the launcher saw would disagree: here the per-user
// configuration of the run's HOME replaces the bundle's, and the comparison must notice when
// the check is given another home.
TEST(Agreement, NoticesADifference) {
    E2E_REQUIRE_LAUNCHER();
    Bundle b;
    b.installRuntime(Runtime::Library);
    b.writePackage("pkg\n");
    b.writeCfg("[Application]\napp.mainclass=Bundled\n");
    testsupport::writeFile(b.home() + "/Library/Application Support/pkg/Demo.cfg",
                           "[Application]\napp.mainclass=PerUser\n");
    const e2e::LaunchResult r = b.run();
    ASSERT_EQ(1u, r.calls.size());
    EXPECT_EQ("PerUser", r.calls[0].args.back());

    const testsupport::ChildResult shipped = testsupport::runProcess(
        {TVK_CHECK, "--json", "--no-user-config", b.root()}, {"HOME=" + b.home()}, b.tmpDir());
    const nlohmann::json report = nlohmann::json::parse(shipped.out);
    EXPECT_NE(checkagreement::asJsonText(r.calls[0].args),
              report.at("arguments").get<std::vector<std::string>>());
    EXPECT_EQ("Bundled", report.at("arguments").back());
}

} // namespace
