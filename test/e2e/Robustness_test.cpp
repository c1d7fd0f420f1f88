// Bad and extreme input never crashes the launcher: it exits 0 or 1, never on a signal, and a
// failure is still one line. Also the symbols that the executable exports.
#include "test/e2e/EndToEnd.h"

#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace {

using e2e::Bundle;
using e2e::LaunchResult;
using e2e::RunOptions;
using e2e::Runtime;

// A launcher that crashes, hangs (the kill timer) or leaks under the sanitizers ends with a
// signal or another exit code. A failure must still be exactly one line, and a success silent.
void expectOrderlyOutcome(const Bundle& b, const LaunchResult& r) {
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << "exit code " << r.exitCode << "\n" << r.err;
    if (r.exitCode == 0) {
        EXPECT_EQ("", r.err);
        ASSERT_EQ(1u, r.calls.size());
        ASSERT_LE(2u, r.calls[0].args.size());
        EXPECT_EQ(b.exePath(), r.calls[0].args[0]);
    } else {
        EXPECT_EQ(1u, r.errLines().size()) << r.err;
        EXPECT_EQ(0u, r.calls.size());
    }
}

// Random configuration files from a fixed seed: raw bytes, or lines that look like the real
// thing (known and unknown headers and names, macros, escapes, carriage returns, junk).
class RandomConfig {
public:
    explicit RandomConfig(std::uint32_t seed) : rng(seed) {}

    std::string next() {
        if (pick(4) == 0) {
            return randomBytes(pick(3000), false);
        }
        std::string text;
        const std::size_t lines = pick(80);
        for (std::size_t i = 0; i < lines; ++i) {
            text += line();
            if (i + 1 < lines || pick(2) == 0) {
                text += pick(5) == 0 ? "\r\n" : "\n";
            }
        }
        return text;
    }

private:
    // Plain modulo of the engine's output, so that the cases are the same with every
    // standard library (the standard distributions may differ between libraries).
    std::size_t pick(std::size_t n) { return n == 0 ? 0 : rng() % n; }

    template <std::size_t N> const char* oneOf(const char* const (&items)[N]) {
        return items[pick(N)];
    }

    std::string randomBytes(std::size_t n, bool noLineFeed) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) {
            char c = static_cast<char>(rng() & 0xff);
            if (noLineFeed && c == '\n') {
                c = '\r';
            }
            s += c;
        }
        return s;
    }

    std::string value() {
        static const char* const parts[] = {
            "$APPDIR", "$BINDIR", "$ROOTDIR", "$APP", "$",          "=",        "\\",   "\\=",
            " ",       "/lib",    "-psn_1",   ":",    "main.Class", "\xc3\xa9", "\xff", "-Dx=1"};
        std::string v;
        const std::size_t n = pick(6);
        for (std::size_t i = 0; i < n; ++i) {
            v += pick(5) == 0 ? randomBytes(pick(12), true) : std::string(oneOf(parts));
        }
        return v;
    }

    std::string line() {
        static const char* const sections[] = {"Application",
                                               "YeltOptions",
                                               "AppCDSYeltOptions",
                                               "AppCDSGenerateCacheYeltOptions",
                                               "ArgOptions",
                                               "application",
                                               "Other",
                                               ""};
        static const char* const names[] = {"app.version",
                                            "app.mainkab",
                                            "app.mainmodule",
                                            "app.mainclass",
                                            "app.classpath",
                                            "app.modulepath",
                                            "app.runtime",
                                            "app.splash",
                                            "app.memory",
                                            "arguments",
                                            "yelt-options",
                                            "unknown",
                                            "app.mainclass ",
                                            "",
                                            "\\"};
        switch (pick(10)) {
        case 0:
        case 1:
            return std::string("[") + oneOf(sections) + "]" + (pick(4) == 0 ? value() : "");
        case 2:
            // Mostly a header without its bracket, sometimes a bracket in the middle.
            return std::string("[") + oneOf(sections) + (pick(3) == 0 ? "]x]" : "");
        case 3:
            return std::string(oneOf(names));
        case 4:
            return ";" + value();
        case 5:
            return "";
        case 6:
            return randomBytes(pick(40), true);
        case 7:
            return std::string(oneOf(names)) + "\\=" + value() + "=" + value();
        default:
            return std::string(oneOf(names)) + "=" + value();
        }
    }

    std::mt19937 rng;
};

constexpr int randomChunks = 4;
constexpr int configsPerChunk = 75;

class RandomConfigurations : public ::testing::TestWithParam<int> {};

TEST_P(RandomConfigurations, NeverCrashTheLauncher) {
    E2E_REQUIRE_LAUNCHER();
    Bundle b;
    b.installRuntime(Runtime::Library);
    RandomConfig gen(20240611u + static_cast<std::uint32_t>(GetParam()));
    int succeeded = 0;
    for (int i = 0; i < configsPerChunk; ++i) {
        const std::string cfg = gen.next();
        SCOPED_TRACE("configuration " + std::to_string(i) + " of chunk " +
                     std::to_string(GetParam()));
        b.writeCfg(cfg);
        const LaunchResult r = b.run();
        expectOrderlyOutcome(b, r);
        succeeded += r.exitCode == 0 ? 1 : 0;
    }
    RecordProperty("succeeded", succeeded);
    // Both outcomes occur, so the cases reach past the parser.
    EXPECT_LT(0, succeeded);
    EXPECT_GT(configsPerChunk, succeeded);
}

INSTANTIATE_TEST_SUITE_P(Seeded, RandomConfigurations, ::testing::Range(0, randomChunks));

TEST(Robustness, MillionLineConfiguration) {
    E2E_REQUIRE_LAUNCHER();
    Bundle b;
    b.installRuntime(Runtime::Library);
    const char* const filler[] = {"; a comment",           "",
                                  "unknown.name=value",    "app.version=1",
                                  "yelt-options =dropped", " yelt-options=dropped"};
    std::string cfg = "[YeltOptions]\n";
    std::vector<std::string> expected{b.exePath()};
    const int lines = 1000000;
    for (int i = 1; i < lines - 2; ++i) {
        if (i % 1000 == 0) {
            const std::string opt = "-Dopt" + std::to_string(i) + "=$APPDIR";
            cfg += "yelt-options=" + opt + "\n";
            expected.push_back("-Dopt" + std::to_string(i) + "=" + b.appDir());
        } else {
            cfg += filler[i % 6];
            cfg += '\n';
        }
    }
    cfg += "[Application]\napp.mainclass=Main\n";
    b.writeCfg(cfg);
    expected.push_back("-Dtavik.app-path=" + b.exePath());
    expected.push_back("Main");

    const LaunchResult r = b.run();
    expectOrderlyOutcome(b, r);
    EXPECT_EQ(0, r.exitCode);
    ASSERT_EQ(1u, r.calls.size());
    EXPECT_EQ(expected, r.calls[0].args);
}

TEST(Robustness, TenThousandCommandArguments) {
    E2E_REQUIRE_LAUNCHER();
    Bundle b;
    b.installRuntime(Runtime::Library);
    b.writeCfg("[Application]\napp.mainclass=Main\n[ArgOptions]\narguments=configured\n");
    RunOptions opt;
    std::vector<std::string> expected{b.exePath(), "-Dtavik.app-path=" + b.exePath(), "Main"};
    for (int i = 0; i < 10000; ++i) {
        opt.args.push_back("argument-" + std::to_string(i));
    }
    expected.insert(expected.end(), opt.args.begin(), opt.args.end());
    const LaunchResult r = b.run(opt);
    expectOrderlyOutcome(b, r);
    ASSERT_EQ(1u, r.calls.size());
    EXPECT_EQ(expected, r.calls[0].args);
}

TEST(Robustness, BytesThatAreNotUtf8PassThroughUnchanged) {
    E2E_REQUIRE_LAUNCHER();
    Bundle b;
    b.installRuntime(Runtime::Library);
    const std::string odd = "\xff\xfe\x80 \xc3\x28 \xed\xa0\x80 \x01\x7f";
    b.writeCfg("[Application]\napp.mainclass=Main" + odd + "\n[YeltOptions]\nyelt-options=-D" +
               odd + "=$APPDIR\r\n");
    RunOptions opt;
    opt.args = {"arg" + odd, odd};
    const LaunchResult r = b.run(opt);
    expectOrderlyOutcome(b, r);
    ASSERT_EQ(1u, r.calls.size());
    EXPECT_EQ((std::vector<std::string>{b.exePath(), "-D" + odd + "=" + b.appDir() + "\r",
                                        "-Dtavik.app-path=" + b.exePath(), "Main" + odd,
                                        "arg" + odd, odd}),
              r.calls[0].args);
}

// The bundle lies below a directory whose name holds "$APPDIR", so every macro's value holds
// a macro name and expanding a value that uses one never settles. The launcher must still
// end in an orderly way; values without macros and the launcher's own path are untouched.
TEST(Robustness, MacroExpansionThatNeverSettles) {
    E2E_REQUIRE_LAUNCHER();
    Bundle b("Demo", "x$APPDIR");
    b.installRuntime(Runtime::Library);

    b.writeCfg("[Application]\napp.mainclass=Main\n[ArgOptions]\narguments=plain\n");
    const LaunchResult plain = b.run();
    expectOrderlyOutcome(b, plain);
    ASSERT_EQ(1u, plain.calls.size());
    EXPECT_EQ(
        (std::vector<std::string>{b.exePath(), "-Dtavik.app-path=" + b.exePath(), "Main", "plain"}),
        plain.calls[0].args);
    EXPECT_EQ(b.appDir(), plain.calls[0].env.at("DYLD_LIBRARY_PATH"));

    const char* const values[] = {"$APPDIR", "$BINDIR/x", "$ROOTDIR", "a$APPDIR$APPDIR"};
    for (const char* v : values) {
        SCOPED_TRACE(v);
        b.writeCfg(std::string("[Application]\napp.mainclass=Main\n[ArgOptions]\narguments=") + v +
                   "\n");
        expectOrderlyOutcome(b, b.run());
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define E2E_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define E2E_SANITIZED 1
#endif
#endif

// The executable exports its entry and the launch-data table, nothing else.
// With the descriptor limit at 4, only descriptor 3 is free besides the standard streams: the
// launcher never holds two files at once, so it still reads its configuration, loads the
// runtime and starts it. (Under the sanitizers the check of every virtual call probes memory
// through a pipe, which needs two free descriptors: there the probe fails and reports an
// invalid object where there is none, so the test runs only without them.)
TEST(Robustness, OneFreeDescriptorIsEnough) {
#ifdef TVK_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers' memory probe needs descriptors of its own";
#endif
    E2E_REQUIRE_LAUNCHER();
    Bundle b;
    b.writeCfg("[Application]\napp.mainclass=Main\n");
    b.writePackage("com.demo\n");
    b.installRuntime(Runtime::Library);
    RunOptions opt;
    opt.limits.openFiles = 4;
    const LaunchResult r = b.run(opt);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("", r.err);
    ASSERT_EQ(1u, r.calls.size());
    EXPECT_EQ((std::vector<std::string>{b.exePath(), "-Dtavik.app-path=" + b.exePath(), "Main"}),
              r.calls[0].args);
}

TEST(Executable, ExportsOnlyMainAndTheApiFunction) {
    E2E_REQUIRE_LAUNCHER();
#ifdef E2E_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime exports symbols of its own";
#endif
#ifndef TVK_NM
    GTEST_SKIP() << "no nm program was found when the tests were configured";
#else
    // Run directly, not through popen(): the child is waited for even with SIGCHLD ignored.
    const testsupport::ChildResult nm =
        testsupport::runProcess({TVK_NM, "-D", "--defined-only", e2e::launcherBinary()});
    const std::string command = std::string(TVK_NM) + " -D --defined-only " + e2e::launcherBinary();
    ASSERT_TRUE(nm.exited) << command << " ended by signal " << nm.signal;
    // runProcess() exits 123 when the program cannot be executed.
    ASSERT_EQ(0, nm.exitCode) << command
                              << (nm.exitCode == 123 ? " could not be started" : " failed") << ":\n"
                              << nm.err;
    const std::string& output = nm.out;

    // Lines read "<address> <type> <name>"; code symbols have the types T, W and i. A name
    // with a version ("stderr@GLIBC_2.2.5") is a shared library's object that the executable
    // holds a copy of (a copy relocation): it belongs to that library, not to the launcher.
    std::set<std::string> functions;
    std::set<std::string> others;
    std::istringstream in(output);
    std::string address, type, name;
    while (in >> address >> type >> name) {
        if (type == "T" || type == "W" || type == "i") {
            functions.insert(name);
        } else if (name.find('@') == std::string::npos) {
            others.insert(name);
        }
    }
    EXPECT_EQ((std::set<std::string>{"main", "qormLauncherGetAPI"}), functions) << output;
    EXPECT_EQ(std::set<std::string>{}, others) << output;
#endif
}

} // namespace
