// The launcher's errors: messages with their position, the exception type, the ERROR reports
// and the guards that go on after them, the C library's error text, and joined messages.
#include "share/native/common/ErrorHandling.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/ChildProcess.h"
#include "share/native/common/Log.h"

namespace {

// Pins the exact text of an error on its way from the throw to the log. makeException() puts a
// position before the message, a guard catches the exception, and the report quotes it under the
// guard's own position. The reports go through the process-wide default logger, so ReportTest
// redirects it to a string stream for each test and restores it, while the test of real standard
// output runs in a child process. The last tests cover the text for errno and the rule that joins
// two messages into one.
const char thisSourceFile[] = "test/unit/ErrorHandling_test";

// ---------------------------------------------------------------------------------------
// messages and the exception type

struct PositionCase {
    std::string expectedWhat;
    const char* file;
    const char* function;
    int line;
    std::string message;
};

TEST(MakeMessageTest, PositionPrefix) {
    // The prefix shows what follows the last slash or backslash, whichever comes later: "a\b/c"
    // and "a/b\c" both give "c", and "dir/" gives an empty name, hence "(2) at f(): m". Line
    // numbers are printed as given, even 0 or -12, and the message keeps its line feeds and
    // trailing blanks.
    const PositionCase cases[] = {
        {"UnixSysInfo(38) at getEnvVariable(): getenv(HOME) failed. Variable not set",
         "unix/native/common/UnixSysInfo", "getEnvVariable", 38,
         "getenv(HOME) failed. Variable not set"},
        {"CfgFile(157) at load(): Error opening x", "share/native/applauncher/CfgFile", "load", 157,
         "Error opening x"},
        {"plain(1) at f(): m", "plain", "f", 1, "m"},
        {"(2) at f(): m", "dir/", "f", 2, "m"},
        {"(2) at f(): m", "dir\\", "f", 2, "m"},
        {"c(3) at f(): m", "a\\b/c", "f", 3, "m"},
        {"c(3) at f(): m", "a/b\\c", "f", 3, "m"},
        {"app(0) at ~SetLoggerAtEndOfScope(): m", "share/native/common/app",
         "~SetLoggerAtEndOfScope", 0, "m"},
        {"x(-12) at operator void *(): m", "x", "operator void *", -12, "m"},
        {"x(5) at g(): ", "x", "g", 5, ""},
        {"x(5) at g(): two\nlines ", "x", "g", 5, "two\nlines "},
    };
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(c.expectedWhat);
        const SourceCodePos pos{c.file, c.function, c.line};
        // makeMessage() takes its message from an exception, makeException() below from a C
        // string; both must give the same text, and only rawMessage() leaves the position out.
        EXPECT_EQ(c.expectedWhat, makeMessage(std::runtime_error(c.message), pos));

        const TvkError<std::runtime_error> e = makeException(c.message.c_str(), pos);
        EXPECT_EQ(c.expectedWhat, e.what());
        EXPECT_EQ(c.message, e.rawMessage());
    }
}

TEST(MakeExceptionTest, BuilderAndLiteralGiveSameText) {
    const SourceCodePos pos{"share/native/common/Dll", "Dll", 40};
    const TvkError<std::runtime_error> fromLiteral =
        makeException("dlopen(/x/libzell.dylib) failed. Error: 7", pos);
    // The builder turns the number 7 into text, so this must match the literal above character for
    // character.
    const TvkError<std::runtime_error> fromBuilder = makeException(
        tstrings::any() << "dlopen(" << std::string("/x/libzell.dylib") << ") failed. Error: " << 7,
        pos);
    EXPECT_STREQ("Dll(40) at Dll(): dlopen(/x/libzell.dylib) failed. Error: 7", fromLiteral.what());
    // Both sides are C strings held by different objects. EXPECT_EQ would compare their addresses,
    // so the contents are compared with EXPECT_STREQ.
    EXPECT_STREQ(fromLiteral.what(), fromBuilder.what());
    EXPECT_STREQ(fromLiteral.rawMessage(), fromBuilder.rawMessage());
}

TEST(MakeExceptionTest, TvkPosTakesThisFilesPath) {
    const SourceCodePos pos = TVK_POS("someFunction", 99);
    EXPECT_STREQ("test/unit/ErrorHandling_test", pos.file);
    EXPECT_STREQ("someFunction", pos.function);
    EXPECT_EQ(99, pos.line);
    EXPECT_STREQ("ErrorHandling_test(99) at someFunction(): boom",
                 makeException("boom", pos).what());
}

TEST(TvkErrorTest, CaughtThroughEveryBase) {
    const char expected[] = "ErrorHandling_test(7) at thrower(): bad thing";
    try {
        // A handler that did not match would let the exception leave the test and fail it, so
        // reaching each check already proves the base.
        throw makeException("bad thing", TVK_POS("thrower", 7));
    } catch (const TvkErrorBase& e) {
        EXPECT_STREQ("bad thing", e.rawMessage());
    }
    try {
        throw makeException("bad thing", TVK_POS("thrower", 7));
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(expected, e.what());
    }
    try {
        throw makeException("bad thing", TVK_POS("thrower", 7));
    } catch (const std::exception& e) {
        EXPECT_STREQ(expected, e.what());
        // TvkErrorBase is not a base of std::exception, so this is a cast across the hierarchy,
        // decided by the object's real type. It is how a handler that knows only std::exception
        // can still get the message without its position.
        const TvkErrorBase* base = dynamic_cast<const TvkErrorBase*>(&e);
        ASSERT_NE(nullptr, base);
        EXPECT_STREQ("bad thing", base->rawMessage());
    }
}

TEST(TvkErrorTest, CopyKeepsBothTexts) {
    // Declared outside the block so that the copy outlives both the original and the builder.
    // Texts that merely pointed into either would be dangling when they are compared.
    std::vector<TvkError<std::runtime_error>> copies;
    {
        const TvkError<std::runtime_error> original =
            makeException(tstrings::any() << "n=" << 1, TVK_POS("f", 2));
        copies.push_back(original);
    }
    EXPECT_STREQ("ErrorHandling_test(2) at f(): n=1", copies[0].what());
    EXPECT_STREQ("n=1", copies[0].rawMessage());
}

// ---------------------------------------------------------------------------------------
// error reports

// Points the default logger at a string stream and puts level and appender back afterwards.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Remembered because appender is a member and ends with the fixture, while the default
        // logger lives on and must not keep referring to it.
        saved = &Logger::defaultLogger().getAppender();
        Logger::defaultLogger().setAppender(appender);
    }
    void TearDown() override {
        Logger::defaultLogger().setAppender(*saved);
        // The threshold is set outright, which undoes the raised one of
        // ReportsIgnoreThresholdAboveError.
        Logger::defaultLogger().setLogLevel(Logger::TRACE);
    }

    // Must stay declared before appender: members are initialised in this order, and appender is
    // made from this stream.
    std::ostringstream out;
    StreamLogAppender appender{out};
    LogAppender* saved = nullptr;
};

TEST_F(ReportTest, ReportErrorQuotesWhatOfTvkErrorWithGuardPosition) {
    try {
        throw makeException("getenv(HOME) failed. Variable not set",
                            SourceCodePos{"unix/native/common/UnixSysInfo", "getEnvVariable", 38});
    } catch (const std::runtime_error& e) {
        // Two positions end up in the report: the guard's in the heading, app:184, and the throw's
        // inside the quoted message, UnixSysInfo(38).
        reportError(SourceCodePos{"share/native/common/app", "launch", 184}, e);
    }
    EXPECT_EQ("[app:184 (launch)]\n\tERROR: Exception with message 'UnixSysInfo(38) at "
              "getEnvVariable(): getenv(HOME) failed. Variable not set' caught\n",
              out.str());
}

TEST_F(ReportTest, ReportErrorQuotesPlainRuntimeErrorUnchanged) {
    // A plain exception has no position of its own, so only the heading carries one; its file name
    // is cut at the backslash, the later of the two separators.
    reportError(SourceCodePos{"a/b\\Guard", "~Guard", 3}, std::runtime_error("plain text"));
    EXPECT_EQ("[Guard:3 (~Guard)]\n\tERROR: Exception with message 'plain text' caught\n",
              out.str());
}

TEST_F(ReportTest, ReportUnknownError) {
    reportUnknownError(SourceCodePos{"share/native/applauncher/QormLauncher", "getFunction", 0});
    EXPECT_EQ("[QormLauncher:0 (getFunction)]\n\tERROR: Unknown exception caught\n", out.str());
}

// The two report-and-go-on guards differ in what they pass over: reportFailureAndGoOn every
// failure, reportRuntimeErrorAndGoOn only a std::runtime_error, so that an exhausted heap (or
// any other failure) reaches the caller instead of being taken for the expected error.
TEST_F(ReportTest, GuardsPassOverTheirFailuresOnly) {
    // Only a std::runtime_error is quoted with its message. The broad guard passes over
    // std::bad_alloc too, but reports it as unknown, although it is a std::exception with a text.
    // The narrow guard lets bad_alloc and logic_error through and logs nothing for them.
    const struct {
        const char* name;
        // A plain function pointer suffices because the lambdas below capture nothing.
        void (*body)();
        bool broad;                 // reportFailureAndGoOn, else reportRuntimeErrorAndGoOn
        bool propagates;            // the failure leaves the guard
        const char* expectedReport; // what the guard logged
    } cases[] = {
        {"runtime_error, broad", [] { throw std::runtime_error("missing"); }, true, false,
         "[ErrorHandling_test:5 (guard)]\n\tERROR: Exception with message 'missing' caught\n"},
        {"runtime_error, narrow", [] { throw std::runtime_error("missing"); }, false, false,
         "[ErrorHandling_test:5 (guard)]\n\tERROR: Exception with message 'missing' caught\n"},
        {"bad_alloc, broad", [] { throw std::bad_alloc(); }, true, false,
         "[ErrorHandling_test:5 (guard)]\n\tERROR: Unknown exception caught\n"},
        {"bad_alloc, narrow", [] { throw std::bad_alloc(); }, false, true, ""},
        {"logic_error, narrow", [] { throw std::logic_error("bug"); }, false, true, ""},
        {"nothing thrown, narrow", [] {}, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the stream so that each case is compared with its own report alone.
        out.str("");
        bool propagated = false;
        try {
            if (c.broad) {
                reportFailureAndGoOn(TVK_POS("guard", 5), c.body);
            } else {
                reportRuntimeErrorAndGoOn(TVK_POS("guard", 5), c.body);
            }
        } catch (...) {
            propagated = true;
        }
        EXPECT_EQ(c.propagates, propagated);
        EXPECT_EQ(c.expectedReport, out.str());
    }
    // The narrow guard's result tells the caller whether the body ran to its end: true here, false
    // below, where a failure was reported and passed over.
    EXPECT_TRUE(reportRuntimeErrorAndGoOn(TVK_POS("guard", 5), [] {}));
    EXPECT_FALSE(
        reportRuntimeErrorAndGoOn(TVK_POS("guard", 5), [] { throw std::runtime_error("x"); }));
}

// Reports do not consult the threshold: they arrive even when ordinary records are dropped.
TEST_F(ReportTest, ReportsIgnoreThresholdAboveError) {
    // One above ERROR, because at ERROR itself a report that did consult the threshold would still
    // get through and the test would prove nothing.
    Logger::defaultLogger().setLogLevel(static_cast<Logger::LogLevel>(Logger::ERROR + 1));
    LOG_TRACE(TVK_POS("f", 1), "suppressed");
    LOG_WARNING(TVK_POS("f", 2), "suppressed");
    reportError(TVK_POS("g", 3), std::runtime_error("e"));
    reportUnknownError(TVK_POS("h", 4));
    EXPECT_EQ("[ErrorHandling_test:3 (g)]\n\tERROR: Exception with message 'e' caught\n"
              "[ErrorHandling_test:4 (h)]\n\tERROR: Unknown exception caught\n",
              out.str());
}

// With the default appender a report is two lines on the real standard output.
TEST(ReportOutputTest, DefaultAppenderPrintsReportOnStandardOutput) {
    // The fixture is not used here, so the default appender is still in place, and the child's
    // output can be collected.
    const testsupport::ChildResult r = testsupport::runInChild([] {
        reportError(SourceCodePos{"share/native/common/app", "launch", 184},
                    makeException("M", SourceCodePos{"x/Site", "site", 5}));
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ((std::vector<std::string>{"[app:184 (launch)]",
                                        "\tERROR: Exception with message 'Site(5) at site(): M' "
                                        "caught"}),
              r.outLines());
    EXPECT_EQ("", r.err);
}

// ---------------------------------------------------------------------------------------
// C library error text

TEST(LastCRTErrorTest, TextOfCurrentErrno) {
    // The expected texts are copied into strings at once, since strerror() may reuse its buffer on
    // the next call.
    const std::pair<std::string, int> cases[] = {
        {std::strerror(ENOENT), ENOENT},
        {std::strerror(EINVAL), EINVAL},
        {std::strerror(EACCES), EACCES},
        {std::strerror(0), 0},
    };
    for (const auto& c : cases) {
        // Set directly before the call, because any library call in between may change errno.
        errno = c.second;
        // Kept in a variable so that the comparison's own work cannot disturb errno before it is
        // read.
        const std::string text = lastCRTError();
        EXPECT_EQ(c.first, text);
    }
}

// ---------------------------------------------------------------------------------------
// joining messages

struct JoinCase {
    std::string expected;
    std::string a;
    std::string b;
};

TEST(JoinErrorMessagesTest, Table) {
    // Whitespace is dropped from the end of the first message and from both ends of the second,
    // while the first keeps its leading blanks. If either is then empty, the other stands without
    // a separator. Otherwise a single blank joins them when the first ends in one of . : ; , ! ?,
    // and ". " when it does not: "Error:" and "  disk full\n" give "Error: disk full", while "a\t"
    // and "\tb" give "a. b". The strings with a NUL byte need explicit lengths, or they would end
    // at that byte.
    const JoinCase cases[] = {
        {"Failed to launch. No such file", "Failed to launch", "No such file"},
        {"Error: disk full", "Error:", "  disk full\n"},
        {"x", "", " x "},
        {"", "  ", ""},
        {"", "", ""},
        {"", " \t\r\n\v\f", " \t\r\n\v\f"},
        {"done.", "done. ", ""},
        {"a", "a", "   "},
        {"  a. b", "  a", "b"},
        {"what? b", "what?", "b"},
        {"a; b", "a;", "b"},
        {"a. b", "a.", "b"},
        {"a, b", "a,", "b"},
        {"a: b", "a:", "b"},
        {"a! b", "a!", "b"},
        {"a? b", "a?", "b"},
        {"a-. b", "a-", "b"},
        {"a). b", "a)", "b"},
        {"a. b", "a\t", "\tb"},
        {"a. b", "a\r\n", "\r\nb\r\n"},
        {"a\tb. c\td", "a\tb", "c\td\t"},
        {"a. b", "a\v\f", "\f\vb"},
        {"x", "", "x"},
        {"b", " ", " b"},
        {"a.", "a.", "\t\r"},
        // A NUL byte is neither whitespace nor punctuation.
        {std::string("a\0. b", 5), std::string("a\0", 2), "b"},
        // Bytes beyond ASCII are not whitespace.
        {"\xC3\xA9. \xC3\xA0", "\xC3\xA9", "\xC3\xA0"},
    };
    for (const JoinCase& c : cases) {
        // The brackets make leading and trailing blanks visible when a case fails.
        SCOPED_TRACE("[" + c.a + "] + [" + c.b + "]");
        EXPECT_EQ(c.expected, joinErrorMessages(c.a, c.b));
    }
}

} // namespace
