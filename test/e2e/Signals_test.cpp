// The launcher leaves signal handling alone: the runtime inherits SIGPIPE's disposition and
// the signal mask exactly as the launcher was started with them. (So a launcher whose standard
// error stream is a closed pipe may end by SIGPIPE, as command-line programs do.)
#include "test/e2e/EndToEnd.h"

#include <pthread.h>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using e2e::Bundle;
using e2e::LaunchResult;
using e2e::RunOptions;
using e2e::Runtime;

// Blocks `sig` in this thread while alive; a child forked meanwhile inherits the mask.
class BlockedSignal {
public:
    explicit BlockedSignal(int sig) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &saved);
    }
    ~BlockedSignal() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
    BlockedSignal(const BlockedSignal&) = delete;
    BlockedSignal& operator=(const BlockedSignal&) = delete;

private:
    sigset_t saved;
};

// The blocked signals among 1 to 31 of this thread.
std::vector<int> blockedHere() {
    sigset_t set;
    sigemptyset(&set);
    pthread_sigmask(SIG_BLOCK, nullptr, &set);
    std::vector<int> blocked;
    for (int sig = 1; sig < 32; ++sig) {
        if (sigismember(&set, sig) == 1) {
            blocked.push_back(sig);
        }
    }
    return blocked;
}

TEST(Signals, RuntimeInheritsThemAsTheLauncherGotThem) {
    E2E_REQUIRE_LAUNCHER();
    const struct {
        const char* name;
        const char* shellSetUp; // run by the shell before it becomes the launcher
        const char* sigpipe;    // what the runtime must see
        bool blockUsr1;
    } cases[] = {
        {"as the test runs", "", "default", false},
        {"SIGPIPE ignored", "trap '' PIPE; ", "ignored", false},
        {"SIGUSR1 blocked", "", "default", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle b;
        b.writeCfg("[Application]\napp.mainclass=Main\n");
        b.installRuntime(Runtime::Library);
        RunOptions opt;
        opt.program = "/bin/sh";
        opt.args = {"-c", std::string(c.shellSetUp) + "exec \"$0\"", b.exePath()};
        std::optional<BlockedSignal> usr1;
        if (c.blockUsr1) {
            usr1.emplace(SIGUSR1);
        }
        const std::vector<int> blocked = blockedHere();
        const LaunchResult r = b.run(opt);
        ASSERT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(0, r.exitCode) << r.err;
        ASSERT_EQ(1u, r.calls.size());
        EXPECT_EQ(c.sigpipe, r.calls[0].sigpipe);
        EXPECT_EQ(blocked, r.calls[0].blocked);
        if (c.blockUsr1) {
            EXPECT_EQ(std::vector<int>{SIGUSR1}, r.calls[0].blocked);
        }
    }
}

} // namespace
