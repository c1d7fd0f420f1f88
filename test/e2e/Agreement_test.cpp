// The agreement of tavik-check with the launcher is checked after every run of the launcher in
// the end-to-end tests (test/check/Agreement.h); these cases show that the comparison is
// active for both outcomes and catches a difference.
#include "test/e2e/EndToEnd.h"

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
