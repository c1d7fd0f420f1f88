// The launch driver: what a run prints with logging off and on, several runs in one process,
// the failure handed to a destination with its kind and trace, and the fallback without memory.
#include "share/native/common/app.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "test/support/ChildProcess.h"
#include "test/support/FailingAllocations.h"
#include "test/support/Messages.h"
#include "share/native/common/ErrorHandling.h"
#include "share/native/common/Log.h"
#include "test/support/ScopedEnv.h"

namespace {

const char thisSourceFile[] = "test/unit/app_test";

using Lines = std::vector<std::string>;
using LaunchFunc = void (*)();

const char* const kEntering = testsupport::enteringLaunch;
const char* const kExiting = testsupport::exitingLaunch;
const char kTvkWhat[] = "app_test(17) at throwTvk(): Config file not found";
const char kTvkRaw[] = "Config file not found";
// What the driver prints for throwRuntime: the text of EDOM.
const std::string kDomainError = std::strerror(EDOM);
const char kDebugVariable[] = "TAVIK_DEBUG";

// ---------------------------------------------------------------------------------------
// launch functions

void succeed() {
    LOG_TRACE(TVK_POS("succeed", 10), "working");
}

// Logs while it unwinds, to show where such lines land relative to the report.
struct UnwindTrace {
    ~UnwindTrace() { LOG_TRACE(TVK_POS("~UnwindTrace", 12), "unwinding"); }
};

void throwTvk() {
    const UnwindTrace trace;
    LOG_TRACE(TVK_POS("throwTvk", 16), "about to fail");
    throw makeException(kTvkRaw, TVK_POS("throwTvk", 17));
}

void throwOtherTvk() {
    throw makeException("second failure", TVK_POS("throwOtherTvk", 20));
}

// The driver prints the text of errno for a plain runtime_error, not the exception's text.
void throwRuntime() {
    errno = EDOM;
    throw std::runtime_error("own text");
}

void throwBadAlloc() {
    throw std::bad_alloc();
}
void throwLogicError() {
    throw std::logic_error("logic");
}
void throwInt() {
    throw 42;
}

// ---------------------------------------------------------------------------------------
// helpers

testsupport::ChildResult runLaunch(const char* debug, LaunchFunc func) {
    return testsupport::runInChild([debug, func] {
        const testsupport::ScopedEnv tavikDebug(kDebugVariable, debug);
        return app::launch(std::nothrow, func, app::standardErrorLine());
    });
}

std::string show(const char* debug) {
    return debug ? "TAVIK_DEBUG=[" + std::string(debug) + "]" : "TAVIK_DEBUG unset";
}

// ---------------------------------------------------------------------------------------
// the output table

struct OutputCase {
    int expectedCode;
    Lines expectedErr;
    const char* debug;
    LaunchFunc func;
};

// Runs the case's launch function under the driver in a child and checks the exit code, the
// standard error lines and that nothing reached the standard output.
void expectOutput(const OutputCase& c) {
    const testsupport::ChildResult r = runLaunch(c.debug, c.func);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(c.expectedCode, r.exitCode);
    EXPECT_EQ(c.expectedErr, r.errLines());
    EXPECT_EQ("", r.out);
}

TEST(LaunchOutputTest, LoggingOff) {
    const OutputCase cases[] = {
        {0, {}, nullptr, succeed},
        {1, {kTvkRaw}, nullptr, throwTvk},
        {1, {kDomainError}, nullptr, throwRuntime},
        {1, {testsupport::outOfMemory}, nullptr, throwBadAlloc},
        {1, {testsupport::unknownError}, nullptr, throwLogicError},
        {1, {testsupport::unknownError}, nullptr, throwInt},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        expectOutput(c);
    }
}

TEST(LaunchOutputTest, LoggingOn) {
    const std::string tvkReport = testsupport::errorTrace(kTvkWhat);
    const OutputCase cases[] = {
        {0, {kEntering, "[TRACE] app_test:10: working", kExiting}, "true", succeed},
        {1,
         {kEntering, "[TRACE] app_test:16: about to fail", "[TRACE] app_test:12: unwinding",
          tvkReport, kTvkRaw, kExiting},
         "true",
         throwTvk},
        {1,
         {kEntering, testsupport::errorTrace("own text"), kDomainError, kExiting},
         "true",
         throwRuntime},
        {1,
         {kEntering, testsupport::unknownErrorTrace, testsupport::outOfMemory, kExiting},
         "true",
         throwBadAlloc},
        {1,
         {kEntering, testsupport::unknownErrorTrace, testsupport::unknownError, kExiting},
         "true",
         throwInt},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        expectOutput(c);
    }
}

// Only the exact four characters switch the trace on.
TEST(LaunchOutputTest, DebugVariableValues) {
    const OutputCase cases[] = {
        {0, {kEntering, "[TRACE] app_test:10: working", kExiting}, "true", succeed},
        {0, {}, "TRUE", succeed},
        {0, {}, "True", succeed},
        {0, {}, " true", succeed},
        {0, {}, "true ", succeed},
        {0, {}, "true\n", succeed},
        {0, {}, "1", succeed},
        {0, {}, "", succeed},
        {0, {}, nullptr, succeed},
        {1, {kTvkRaw}, "TRUE", throwTvk},
        {1, {kTvkRaw}, "", throwTvk},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(show(c.debug));
        expectOutput(c);
    }
}

TEST(IsWithLoggingTest, ExactlyTrue) {
    const std::pair<bool, const char*> cases[] = {
        {true, "true"}, {false, "TRUE"}, {false, " true"}, {false, "true "},
        {false, "tru"}, {false, ""},     {false, nullptr},
    };
    for (const auto& c : cases) {
        const testsupport::ChildResult r = testsupport::runInChild([&c] {
            const testsupport::ScopedEnv tavikDebug(kDebugVariable, c.second);
            return app::isWithLogging() ? 1 : 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(c.first ? 1 : 0, r.exitCode) << show(c.second);
    }
}

// ---------------------------------------------------------------------------------------
// several runs in one process

TEST(LaunchRunsTest, EachRunPrintsOnlyItsOwnMessage) {
    const testsupport::ChildResult r = testsupport::runInChild([] {
        const testsupport::ScopedEnv tavikDebug(kDebugVariable, nullptr);
        int codes = app::launch(std::nothrow, throwTvk, app::standardErrorLine());
        codes = codes * 10 + app::launch(std::nothrow, succeed, app::standardErrorLine());
        codes = codes * 10 + app::launch(std::nothrow, throwOtherTvk, app::standardErrorLine());
        return codes == 101 ? 0 : 1;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ((Lines{kTvkRaw, "second failure"}), r.errLines());
}

TEST(LaunchRunsTest, EachRunInstallsItsOwnDestination) {
    const testsupport::ChildResult r = testsupport::runInChild([] {
        const testsupport::ScopedEnv tavikDebug(kDebugVariable, "true");
        const int first = app::launch(std::nothrow, throwTvk, app::standardErrorLine());
        tavikDebug.set(nullptr);
        const int second = app::launch(std::nothrow, throwOtherTvk, app::standardErrorLine());
        tavikDebug.set("true");
        const int third = app::launch(std::nothrow, succeed, app::standardErrorLine());
        return first == 1 && second == 1 && third == 0 ? 0 : 1;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(0, r.exitCode);
    const std::string tvkReport = testsupport::errorTrace(kTvkWhat);
    EXPECT_EQ((Lines{kEntering, "[TRACE] app_test:16: about to fail",
                     "[TRACE] app_test:12: unwinding", tvkReport, kTvkRaw, kExiting,
                     "second failure", kEntering, "[TRACE] app_test:10: working", kExiting}),
              r.errLines());
}

// After the driver returns its destination appender stays installed, at level TRACE.
TEST(LaunchRunsTest, DestinationStaysInstalledAfterReturn) {
    const testsupport::ChildResult on = testsupport::runInChild([] {
        const testsupport::ScopedEnv tavikDebug(kDebugVariable, "true");
        app::launch(std::nothrow, throwTvk, app::standardErrorLine());
        LOG_TRACE(TVK_POS("after", 99), "later record");
        return 0;
    });
    ASSERT_TRUE(on.exited);
    const Lines onLines = on.errLines();
    ASSERT_FALSE(onLines.empty());
    EXPECT_EQ("[TRACE] app_test:99: later record", onLines.back());

    const testsupport::ChildResult off = testsupport::runInChild([] {
        const testsupport::ScopedEnv tavikDebug(kDebugVariable, nullptr);
        app::launch(std::nothrow, succeed, app::standardErrorLine());
        LOG_TRACE(TVK_POS("after", 99), "later record");
        reportError(TVK_POS("after", 100), std::runtime_error("dropped"));
        return 0;
    });
    ASSERT_TRUE(off.exited);
    EXPECT_EQ("", off.err);
    EXPECT_EQ("", off.out);
}

// The driver leaves the level alone: with the threshold above TRACE only the report shows.
TEST(LaunchRunsTest, LevelIsNotChanged) {
    const testsupport::ChildResult r = testsupport::runInChild([] {
        const testsupport::ScopedEnv tavikDebug(kDebugVariable, "true");
        Logger::defaultLogger().setLogLevel(Logger::ERROR);
        return app::launch(std::nothrow, throwTvk, app::standardErrorLine());
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ((Lines{testsupport::errorTrace(kTvkWhat), kTvkRaw}), r.errLines());
}

// ---------------------------------------------------------------------------------------
// the last error message and a caller's own failure destination

// Notes on standard output what it receives and what the driver holds as last error.
class ProbeDestination : public app::FailureDestination {
public:
    void launchFailed(const app::LaunchFailure& f) noexcept override {
        std::cout << "probe [" << std::string(f.line, f.lineSize) << "]"
                  << (f.outOfMemory ? " out of memory" : "") << " last=[" << app::lastErrorMsg()
                  << "] trace=[" << std::string(f.trace, f.traceSize) << "]" << std::endl;
    }
};

ProbeDestination probe;

TEST(LastErrorTest, DestinationReceivesTheLineWithLastErrorSet) {
    const struct {
        int expectedCode;
        Lines expectedOut;
        const char* debug;
        LaunchFunc func;
    } cases[] = {
        {0, {}, nullptr, succeed},
        {1,
         {std::string("probe [") + kTvkRaw + "] last=[" + kTvkRaw + "] trace=[]", "after=[]"},
         nullptr,
         throwTvk},
        {1,
         {"probe [" + kDomainError + "] last=[" + kDomainError + "] trace=[]", "after=[]"},
         nullptr,
         throwRuntime},
        {1,
         {std::string("probe [") + testsupport::unknownError + "] last=[" +
              testsupport::unknownError + "] trace=[]",
          "after=[]"},
         nullptr,
         throwInt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        const testsupport::ChildResult r = testsupport::runInChild([&c] {
            const testsupport::ScopedEnv tavikDebug(kDebugVariable, c.debug);
            const int code = app::launch(std::nothrow, c.func, probe);
            if (code != 0) {
                std::cout << "after=[" << app::lastErrorMsg() << "]" << std::endl;
            }
            return code;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(c.expectedCode, r.exitCode);
        EXPECT_EQ(c.expectedOut, r.outLines());
        // The caller's destination replaces the standard error line: nothing reaches it.
        EXPECT_EQ("", r.err);
    }
}

// The failure's kind, file and reason come from its throw site, whatever the message says.
TEST(LastErrorTest, DestinationGetsTheKindTheThrowSiteGave) {
    struct Keeper : app::FailureDestination {
        void launchFailed(const app::LaunchFailure& f) noexcept override {
            kind = f.kind;
            file = f.file ? f.file : "(null)";
            reason = f.reason ? f.reason : "(null)";
        }
        FailureKind kind = FailureKind::General;
        std::string file;
        std::string reason;
    };
    const struct {
        FailureKind kind;
        std::string file;
        std::string reason;
        std::function<void()> body;
    } cases[] = {
        {FailureKind::Installation, "/r", "(null)",
         [&] {
             throw makeException("Failed to find QORM", TVK_POS("f", 1),
                                 FailureCause{FailureKind::Installation, "/r", ""});
         }},
        {FailureKind::UnreadableFile, "/c", "Permission denied",
         [&] {
             throw makeException("x", TVK_POS("f", 1),
                                 fileFailure("/c", EACCES, "Permission denied"));
         }},
        {FailureKind::UserConfiguration, "/u", "(null)",
         [&] {
             try {
                 throw makeException("x", TVK_POS("f", 1), fileFailure("/c", ENOENT, ""));
             } catch (TvkErrorBase& e) {
                 e.setCause(FailureCause{FailureKind::UserConfiguration, "/u", ""});
                 throw;
             }
         }},
        // A message that reads like one of a kind is of no kind without its cause.
        {FailureKind::General, "(null)", "(null)",
         [&] { throw makeException("Failed to find QORM in \"/r\" directory.", TVK_POS("f", 1)); }},
        {FailureKind::General, "(null)", "(null)", [] { throw std::runtime_error("x"); }},
        {FailureKind::General, "(null)", "(null)", [] { throw 5; }},
        {FailureKind::OutOfMemory, "(null)", "(null)", [] { throw std::bad_alloc(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        Keeper keeper;
        const testsupport::ScopedEnv tavikDebug(kDebugVariable, nullptr);
        EXPECT_EQ(1, app::launch(
                         std::nothrow,
                         [](void* body) { (*static_cast<const std::function<void()>*>(body))(); },
                         const_cast<std::function<void()>*>(&c.body), keeper));
        EXPECT_EQ(c.kind, keeper.kind);
        EXPECT_EQ(c.file, keeper.file);
        EXPECT_EQ(c.reason, keeper.reason);
    }
}

// With logging on, the destination is called after the ERROR record and before the exit line,
// and receives the trace printed up to then.
TEST(LastErrorTest, DestinationFollowsTheReportAndGetsTheTrace) {
    const testsupport::ChildResult r = testsupport::runInChild([] {
        const testsupport::ScopedEnv tavikDebug(kDebugVariable, "true");
        return app::launch(std::nothrow, throwRuntime, probe);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(1, r.exitCode);
    const std::string report = testsupport::errorTrace("own text");
    EXPECT_EQ((Lines{kEntering, report, kExiting}), r.errLines());
    EXPECT_EQ((Lines{"probe [" + kDomainError + "] last=[" + kDomainError + "] trace=[" +
                         kEntering,
                     report, "]"}),
              r.outLines());
}

// A launch function that takes a context reaches it, and its failure goes where the caller
// says.
TEST(LastErrorTest, ContextIsHandedToTheLaunchFunction) {
    const testsupport::ChildResult r = testsupport::runInChild([] {
        const testsupport::ScopedEnv tavikDebug(kDebugVariable, nullptr);
        std::string seen;
        const int code = app::launch(
            std::nothrow,
            [](void* context) {
                *static_cast<std::string*>(context) = "reached";
                throw makeException("with context", TVK_POS("contextLaunch", 40));
            },
            &seen, probe);
        std::cout << seen << std::endl;
        return code;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ((Lines{"probe [with context] last=[with context] trace=[]", "reached"}),
              r.outLines());
    EXPECT_EQ("", r.err);
}

// The trace a destination gets is the last part of the printed trace, at most traceTailSize
// bytes and from the start of a line, ending with the report; a run inside a run does not
// start it anew.
void logMuch() {
    for (int i = 0; i < 3000; ++i) {
        LOG_TRACE(TVK_POS("logMuch", 50), "line " << i << " " << std::string(40, 'x'));
    }
    throw makeException("after much", TVK_POS("logMuch", 51));
}

void innerThenFail() {
    app::launch(std::nothrow, succeed, app::standardErrorLine());
    throw makeException("outer", TVK_POS("innerThenFail", 60));
}

class TraceKeeper : public app::FailureDestination {
public:
    void launchFailed(const app::LaunchFailure& f) noexcept override {
        trace.assign(f.trace, f.traceSize);
    }
    std::string trace;
};

TEST(LastErrorTest, TraceIsTheLastPartOfWhatWasPrinted) {
    const struct {
        LaunchFunc func;
        bool cut;
    } cases[] = {{logMuch, true}, {innerThenFail, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        const testsupport::ChildResult r = testsupport::runInChild([&c] {
            const testsupport::ScopedEnv tavikDebug(kDebugVariable, "true");
            TraceKeeper keeper;
            const int code = app::launch(std::nothrow, c.func, keeper);
            std::cout << keeper.trace;
            return code;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(1, r.exitCode);
        ASSERT_FALSE(r.out.empty());
        EXPECT_GE(app::traceTailSize, r.out.size());
        // What was printed, up to and with the report, ends with the trace given.
        const std::string printed = r.err.substr(0, r.err.size() - (std::strlen(kExiting) + 1));
        ASSERT_LE(r.out.size(), printed.size());
        EXPECT_EQ(printed.substr(printed.size() - r.out.size()), r.out);
        EXPECT_EQ('[', r.out[0]);
        EXPECT_EQ(c.cut, r.out.size() < printed.size());
        if (c.cut) {
            // Cut at a line start, and not by more than the driver drops at once.
            EXPECT_EQ('\n', printed[printed.size() - r.out.size() - 1]);
            EXPECT_LT(app::traceTailSize - app::traceTailSize / 16 - 200, r.out.size());
        }
    }
}

// Without memory for the record or the message, the line still reaches the caller's
// destination, marked as the fallback.
// Makes allocations fail from the `failAt`th after it, as the failure it throws unwinds.
long failAtAfterThrow = 0;
bool persistAfterThrow = false;
struct FailFromHere {
    ~FailFromHere() {
        testsupport::FailingAllocations::state() = {true, failAtAfterThrow, persistAfterThrow, 0, 0};
    }
};
void throwTvkThenFailAllocations() {
    const FailFromHere failing;
    throw makeException(kTvkRaw, TVK_POS("throwTvkThenFailAllocations", 70));
}
// The same with a cause whose file needs memory of its own to be kept.
void throwTvkWithFileThenFailAllocations() {
    const FailFromHere failing;
    throw makeException(kTvkRaw, TVK_POS("throwTvkWithFileThenFailAllocations", 75),
                        FailureCause{FailureKind::UserConfiguration,
                                     "/Users/someone/Library/Application Support/Demo.cfg",
                                     std::string()});
}

TEST(LastErrorTest, FallbackLineReachesAnyDestination) {
    const struct {
        std::string expected;
        long failAt;
        bool persist;
        LaunchFunc func = throwTvkThenFailAllocations;
    } cases[] = {
        // The message cannot be kept.
        {std::string(testsupport::outOfMemory) + ", fallback", 1, true},
        // The message is kept, its record cannot be made.
        {std::string(kTvkRaw) + ", fallback", 2, false},
        // The message is kept, neither its cause's file nor its record can be.
        {std::string(kTvkRaw) + ", fallback", 2, true, throwTvkWithFileThenFailAllocations},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const testsupport::ChildResult r = testsupport::runInChild([&c] {
            const testsupport::ScopedEnv tavikDebug(kDebugVariable, nullptr);
            struct Keeper : app::FailureDestination {
                void launchFailed(const app::LaunchFailure& f) noexcept override {
                    // No stream: the allocator is failing.
                    (void)!::write(STDOUT_FILENO, f.line, f.lineSize);
                    (void)!::write(STDOUT_FILENO, f.outOfMemory ? ", fallback\n" : "\n",
                                   f.outOfMemory ? 11 : 1);
                }
            } keeper;
            failAtAfterThrow = c.failAt;
            persistAfterThrow = c.persist;
            const int code = app::launch(std::nothrow, c.func, keeper);
            testsupport::FailingAllocations::state().active = false;
            return code;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(1, r.exitCode);
        EXPECT_EQ((Lines{c.expected}), r.outLines());
        EXPECT_EQ("", r.err);
    }
}

// The standard error line: through the stream, or with write(2) for the fallback, which a
// failed stream cannot stop.
TEST(StandardErrorLineTest, StreamOrWrite) {
    for (const bool outOfMemory : {false, true}) {
        const testsupport::ChildResult r = testsupport::runInChild([outOfMemory] {
            app::standardErrorLine().launchFailed(
                {"first", 5, outOfMemory, "", 0, FailureKind::General, nullptr, nullptr});
            std::cerr.setstate(std::ios::badbit);
            app::standardErrorLine().launchFailed(
                {"second", 6, outOfMemory, "", 0, FailureKind::General, nullptr, nullptr});
            std::cerr.clear();
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ((outOfMemory ? Lines{"first", "second"} : Lines{"first"}), r.errLines());
    }
}

// The form with a last-error appender: null is the driver's own (the standard error line); a
// given appender gets the failure's ERROR record in place of the line, with the message kept
// for it; and a failure whose record cannot be made still reaches standard error.
TEST(LastErrorAppenderFormTest, NullIsTheLineGivenGetsTheRecordFallbackStillPrinted) {
    struct Recorder : LogAppender {
        void append(const LogEvent& v) override {
            std::cout << v.logLevel << " " << v.message << " | " << app::lastErrorMsg()
                      << std::endl;
        }
    };
    const struct {
        const char* name;
        bool givenAppender;
        LaunchFunc func;
        Lines expectedOut;
        Lines expectedErr;
    } cases[] = {
        {"null appender", false, throwTvk, {}, {kTvkRaw}},
        {"given appender",
         true,
         throwTvk,
         {"ERROR " + testsupport::caughtText(kTvkWhat) + " | " + kTvkRaw},
         {}},
        {"given appender, success", true, succeed, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::ChildResult r = testsupport::runInChild([&c] {
            const testsupport::ScopedEnv tavikDebug(kDebugVariable, nullptr);
            Recorder recorder;
            return app::launch(std::nothrow, c.func, c.givenAppender ? &recorder : nullptr);
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(c.func == succeed ? 0 : 1, r.exitCode);
        EXPECT_EQ(c.expectedOut, r.outLines());
        EXPECT_EQ(c.expectedErr, r.errLines());
    }

    const testsupport::ChildResult r = testsupport::runInChild([] {
        const testsupport::ScopedEnv tavikDebug(kDebugVariable, nullptr);
        struct Silent : LogAppender {
            void append(const LogEvent&) override {}
        } silent;
        failAtAfterThrow = 2; // the message is kept, its record cannot be made
        persistAfterThrow = false;
        const int code = app::launch(std::nothrow, throwTvkThenFailAllocations, &silent);
        testsupport::FailingAllocations::state().active = false;
        return code;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ((Lines{kTvkRaw}), r.errLines());
}

std::string seenInside = "unset";
void recordLastError() {
    seenInside = app::lastErrorMsg();
    throw makeException("fails", TVK_POS("recordLastError", 30));
}

TEST(LastErrorTest, EmptyOutsideAReport) {
    const testsupport::ChildResult r = testsupport::runInChild([] {
        const testsupport::ScopedEnv tavikDebug(kDebugVariable, nullptr);
        const int code = app::launch(std::nothrow, recordLastError, app::standardErrorLine());
        std::cout << "inside=[" << seenInside << "] after=[" << app::lastErrorMsg() << "]"
                  << std::endl;
        return code;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ((Lines{"inside=[] after=[]"}), r.outLines());
    EXPECT_EQ((Lines{"fails"}), r.errLines());
}

} // namespace
