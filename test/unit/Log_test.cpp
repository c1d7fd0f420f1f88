// The logging: records and the stream appender, thresholds, the tee and the appender
// installers, the scope tracer (out of memory too), the default logger and the log-site macros.
#include "share/native/common/Log.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/ChildProcess.h"
#include "test/support/FailingAllocations.h"
#include "share/native/common/ErrorHandling.h"

namespace {

// TVK_POS in the macro tests takes its file name from here, and the records show the last
// component, Log_test.
const char thisSourceFile[] = "test/unit/Log_test";

// Keeps every record it receives; when given a journal, also notes its name there, so that
// the order of delivery across several appenders can be checked.
class RecordingAppender : public LogAppender {
public:
    // The journal is borrowed: it has to outlive the appender, and several appenders may share
    // one. Null means that only the events are kept.
    explicit RecordingAppender(std::vector<std::string>* journalTarget = nullptr,
                               std::string appenderName = "")
        : journal(journalTarget), name(std::move(appenderName)) {}

    void append(const LogEvent& v) override {
        // If the copy runs out of memory, push_back leaves the vector as it was and throws, so a
        // half-copied record never appears among the events.
        events.push_back(v);
        if (journal) {
            // An entry such as "a:1" says that appender a received message 1.
            journal->push_back(name + ":" + v.message);
        }
    }

    std::vector<LogEvent> events;

private:
    std::vector<std::string>* journal;
    std::string name;
};

// Reduces the records to their texts in order of arrival, so that one comparison covers content,
// order and number.
std::vector<std::string> messages(const std::vector<LogEvent>& events) {
    std::vector<std::string> result;
    for (const LogEvent& e : events) {
        result.push_back(e.message);
    }
    return result;
}

// Tests that touch the default logger put its level and appender back afterwards.
class DefaultLoggerTest : public ::testing::Test {
protected:
    void SetUp() override { saved = &Logger::defaultLogger().getAppender(); }
    void TearDown() override {
        // A test's own appenders are local to its body and already destroyed when TearDown runs,
        // so the saved one must be back before anything logs again.
        Logger::defaultLogger().setAppender(*saved);
        // The level is not saved but set to TRACE, the level at which the default logger is
        // expected to start.
        Logger::defaultLogger().setLogLevel(Logger::TRACE);
    }

    LogAppender* saved = nullptr;
};

// ---------------------------------------------------------------------------------------
// records and the stream appender

TEST(LogEventTest, DefaultRecordIsEmpty) {
    const LogEvent e;
    EXPECT_EQ("", e.logLevel);
    EXPECT_EQ("", e.fileName);
    EXPECT_EQ("", e.funcName);
    EXPECT_EQ("", e.message);
}

TEST(StreamLogAppenderTest, WritesHeaderThenIndentedLevelAndMessage) {
    std::ostringstream out;
    StreamLogAppender appender(out);
    const Logger logger(appender);
    logger.log(Logger::TRACE, "share/native/applauncher/CfgFile", 170, "getCfgFilePath",
               "Check [x] file exit");
    // A line feed inside a message is written as it is, so the second line of the message starts
    // without the tab.
    logger.log(Logger::ERROR, "app", 0, "launch", std::string("two\nlines"));
    // Empty names leave their places in the header empty, and a negative line number is printed
    // unchanged, which gives [:-5 ()].
    logger.log(Logger::WARNING, "", -5, "", tstrings::any() << "n=" << 3);
    EXPECT_EQ("[CfgFile:170 (getCfgFilePath)]\n\tTRACE: Check [x] file exit\n"
              "[app:0 (launch)]\n\tERROR: two\nlines\n"
              "[:-5 ()]\n\tWARNING: n=3\n",
              out.str());
}

// The level is a plain int so that a row can hold values outside the named levels.
struct LevelNameCase {
    std::string expected;
    int level;
};

TEST(LoggerLogTest, LevelNames) {
    // Any number without a name, below 0 or above 3, is recorded as UNKNOWN and is not dropped or
    // refused.
    const LevelNameCase cases[] = {
        {"TRACE", 0},   {"INFO", 1},    {"WARNING", 2},  {"ERROR", 3},
        {"UNKNOWN", 4}, {"UNKNOWN", 7}, {"UNKNOWN", -1}, {"UNKNOWN", 1000},
    };
    RecordingAppender appender;
    const Logger logger(appender);
    for (const LevelNameCase& c : cases) {
        logger.log(static_cast<Logger::LogLevel>(c.level), "f", 1, "g", "m");
        ASSERT_FALSE(appender.events.empty());
        EXPECT_EQ(c.expected, appender.events.back().logLevel) << "level " << c.level;
    }
    EXPECT_EQ(std::size(cases), appender.events.size());
}

struct FileNameCase {
    std::string expected;
    std::string path;
};

TEST(LoggerLogTest, RecordsBaseNameOfSourcePathAndCopiesFields) {
    // The last separator of either kind ends the folder part, so both mixed forms give c. A path
    // that ends in a separator leaves an empty name, and an extension is kept.
    const FileNameCase cases[] = {
        {"c", "a/b\\c"},
        {"c", "a\\b/c"},
        {"plain", "plain"},
        {"", "dir/"},
        {"", "dir\\"},
        {"", ""},
        {"UnixSysInfo", "unix/native/common/UnixSysInfo"},
        {"x.cpp", "/abs/x.cpp"},
    };
    RecordingAppender appender;
    const Logger logger(appender);
    for (const FileNameCase& c : cases) {
        logger.log(Logger::INFO, c.path.c_str(), 42, "operator void *", "text " + c.path);
        ASSERT_FALSE(appender.events.empty());
        // The message text was a temporary of the log call and is gone by now, so the comparison
        // below needs a record that holds its own copy.
        const LogEvent& e = appender.events.back();
        EXPECT_EQ(c.expected, e.fileName) << "path " << c.path;
        EXPECT_EQ("INFO", e.logLevel);
        EXPECT_EQ(42, e.lineNum);
        EXPECT_EQ("operator void *", e.funcName);
        EXPECT_EQ("text " + c.path, e.message);
    }
}

// The threshold has the logger's own type, while the tested level is an int that is cast at the
// call, so that -1 and 7 can be tried.
struct LoggableCase {
    bool expected;
    Logger::LogLevel threshold;
    int level;
};

TEST(LoggerThresholdTest, IsLoggableBoundaries) {
    // The rule is a plain comparison of numbers, level at or above threshold, also for values
    // without a name: 7 passes ERROR, -1 fails TRACE, and a threshold of 4 shuts out even ERROR.
    const LoggableCase cases[] = {
        {true, Logger::TRACE, Logger::TRACE},
        {true, Logger::TRACE, Logger::ERROR},
        {false, Logger::TRACE, -1},
        {false, Logger::INFO, Logger::TRACE},
        {true, Logger::INFO, Logger::INFO},
        {true, Logger::INFO, Logger::WARNING},
        {false, Logger::WARNING, Logger::INFO},
        {true, Logger::WARNING, Logger::WARNING},
        {false, Logger::ERROR, Logger::WARNING},
        {true, Logger::ERROR, Logger::ERROR},
        {true, Logger::ERROR, 7},
        {false, static_cast<Logger::LogLevel>(4), 3},
        {true, static_cast<Logger::LogLevel>(-2), -1},
    };
    NopLogAppender nop;
    for (const LoggableCase& c : cases) {
        Logger logger(nop, c.threshold);
        EXPECT_EQ(c.expected, logger.isLoggable(static_cast<Logger::LogLevel>(c.level)))
            << "threshold " << c.threshold << " level " << c.level;
    }
    // Without a second argument the threshold is TRACE, and setLogLevel takes effect on the very
    // next question.
    Logger logger(nop);
    EXPECT_TRUE(logger.isLoggable(Logger::TRACE));
    logger.setLogLevel(Logger::WARNING);
    EXPECT_FALSE(logger.isLoggable(Logger::INFO));
    EXPECT_TRUE(logger.isLoggable(Logger::WARNING));
}

TEST(LoggerThresholdTest, LogItselfIgnoresThreshold) {
    RecordingAppender appender;
    // log() passes on whatever it is given. The threshold counts only where a caller asks
    // isLoggable first, as the log macros do, so code that calls log() directly has to ask for
    // itself.
    const Logger logger(appender, Logger::ERROR);
    logger.log(Logger::TRACE, "f", 1, "g", "still delivered");
    EXPECT_EQ((std::vector<std::string>{"still delivered"}), messages(appender.events));
}

// ---------------------------------------------------------------------------------------
// tee and installers

TEST(TeeLogAppenderTest, DeliversToFirstThenSecondSkippingNulls) {
    std::vector<std::string> journal;
    RecordingAppender a(&journal, "a");
    RecordingAppender b(&journal, "b");

    // The tee keeps pointers to its two targets, and either or both may be null.
    TeeLogAppender both(&a, &b);
    TeeLogAppender secondOnly(nullptr, &b);
    TeeLogAppender firstOnly(&a, nullptr);
    TeeLogAppender none(nullptr, nullptr);
    // The message number tells which tee was used: 1 must arrive at a and then at b, and 4 must
    // arrive nowhere without failing.
    Logger(both).log(Logger::TRACE, "f", 1, "g", "1");
    Logger(secondOnly).log(Logger::TRACE, "f", 1, "g", "2");
    Logger(firstOnly).log(Logger::TRACE, "f", 1, "g", "3");
    Logger(none).log(Logger::TRACE, "f", 1, "g", "4");
    EXPECT_EQ((std::vector<std::string>{"a:1", "b:1", "b:2", "a:3"}), journal);
}

using WithExtraLogAppenderTest = DefaultLoggerTest;

TEST_F(WithExtraLogAppenderTest, PreviousAppenderFirstThenExtraUntilDestroyed) {
    std::vector<std::string> journal;
    RecordingAppender base(&journal, "base");
    RecordingAppender extra(&journal, "extra");
    Logger& logger = Logger::defaultLogger();
    logger.setAppender(base);
    {
        // The installer needs a name. An unnamed temporary would be destroyed at the end of this
        // statement, and extra would be gone before the next message.
        const WithExtraLogAppender installer(extra);
        // What is installed is neither base nor extra alone but an appender that passes each
        // record to base and then to extra.
        EXPECT_NE(&base, &logger.getAppender());
        logger.log(Logger::TRACE, "f", 1, "g", "during");
    }
    EXPECT_EQ(&base, &logger.getAppender());
    logger.log(Logger::TRACE, "f", 1, "g", "after");
    EXPECT_EQ((std::vector<std::string>{"base:during", "extra:during", "base:after"}), journal);
}

TEST_F(WithExtraLogAppenderTest, NestedInstallersRestoreInReverseOrder) {
    std::vector<std::string> journal;
    RecordingAppender base(&journal, "base");
    RecordingAppender one(&journal, "one");
    RecordingAppender two(&journal, "two");
    Logger& logger = Logger::defaultLogger();
    logger.setAppender(base);
    {
        const WithExtraLogAppender first(one);
        {
            // The second installer finds the first one's appender in place and puts its own around
            // it, hence the order base, one, two. Each puts back what it found, so they must be
            // destroyed in reverse order, which the nested scopes ensure.
            const WithExtraLogAppender second(two);
            logger.log(Logger::TRACE, "f", 1, "g", "both");
        }
        logger.log(Logger::TRACE, "f", 1, "g", "first");
    }
    logger.log(Logger::TRACE, "f", 1, "g", "none");
    EXPECT_EQ(&base, &logger.getAppender());
    EXPECT_EQ((std::vector<std::string>{"base:both", "one:both", "two:both", "base:first",
                                        "one:first", "base:none"}),
              journal);
}

// Destruction puts back the appender saved at construction, whatever was set in between.
TEST_F(WithExtraLogAppenderTest, DestructionDropsAppenderSetMeanwhile) {
    RecordingAppender base;
    RecordingAppender extra;
    RecordingAppender meanwhile;
    Logger& logger = Logger::defaultLogger();
    logger.setAppender(base);
    {
        const WithExtraLogAppender installer(extra);
        // This takes the place of the installer's appender. The installer does not notice, and its
        // destructor overwrites the change with base.
        logger.setAppender(meanwhile);
    }
    EXPECT_EQ(&base, &logger.getAppender());
}

// ---------------------------------------------------------------------------------------
// scope tracer

using ScopeTracerTest = DefaultLoggerTest;

TEST_F(ScopeTracerTest, LogsEntryAndExitOnDefaultLogger) {
    RecordingAppender appender;
    Logger& logger = Logger::defaultLogger();
    logger.setAppender(appender);
    {
        // The entry line is logged by the constructor and the exit line by the destructor, so the
        // inner block decides when the second one appears.
        const Logger::ScopeTracer tracer(logger, Logger::TRACE, "share/native/common/app", 128,
                                         "launch", "launch");
        // Checked inside the block, where only the entry line can have been logged.
        ASSERT_EQ(1u, appender.events.size());
        logger.log(Logger::TRACE, "x", 5, "inner", "inside");
    }
    ASSERT_EQ(3u, appender.events.size());
    const LogEvent& entry = appender.events[0];
    EXPECT_EQ("TRACE", entry.logLevel);
    EXPECT_EQ("app", entry.fileName);
    EXPECT_EQ(128, entry.lineNum);
    EXPECT_EQ("launch", entry.funcName);
    EXPECT_EQ("Entering launch", entry.message);
    EXPECT_EQ("inside", appender.events[1].message);
    const LogEvent& exit = appender.events[2];
    EXPECT_EQ("TRACE", exit.logLevel);
    EXPECT_EQ("app", exit.fileName);
    EXPECT_EQ(0, exit.lineNum);
    EXPECT_EQ("launch", exit.funcName);
    EXPECT_EQ("Exiting launch (entered at app:128)", exit.message);
}

TEST(ScopeTracerFormatTest, ExitNamesBaseNameAndLineAtTracerLevel) {
    std::ostringstream out;
    StreamLogAppender appender(out);
    Logger logger(appender);
    {
        // Both lines use the tracer's own level, here WARNING, and the same shortened file name,
        // in the header as well as in the exit text.
        const Logger::ScopeTracer tracer(logger, Logger::WARNING, "a/b\\Module", -3, "run",
                                         "my scope");
    }
    EXPECT_EQ("[Module:-3 (run)]\n\tWARNING: Entering my scope\n"
              "[Module:0 (run)]\n\tWARNING: Exiting my scope (entered at Module:-3)\n",
              out.str());
}

// The decision is taken once, at construction.
TEST(ScopeTracerFormatTest, ThresholdAtConstructionDecidesBothLines) {
    RecordingAppender appender;
    Logger logger(appender, Logger::INFO);
    {
        const Logger::ScopeTracer tracer(logger, Logger::TRACE, "f", 1, "g", "quiet");
        // Now TRACE would pass, but an exit line without its entry line would mislead, so the
        // tracer must stay silent.
        logger.setLogLevel(Logger::TRACE);
    }
    EXPECT_TRUE(appender.events.empty());

    {
        const Logger::ScopeTracer tracer(logger, Logger::INFO, "f", 2, "g", "loud");
        // The opposite case: the entry line is already out, so the exit line must follow although
        // INFO no longer passes.
        logger.setLogLevel(Logger::ERROR);
    }
    EXPECT_EQ((std::vector<std::string>{"Entering loud", "Exiting loud (entered at f:2)"}),
              messages(appender.events));
}

// Thrown to unwind a scope; it needs no memory from operator new.
struct Unwinding {};

// Runs `unwoundScope`, which logs and then throws Unwinding, once with each of its first
// `allocations` allocations failing alone and once with every later one failing too: the
// unwinding always completes, a failure was injected, and each record made is one of `whole`.
template <class Scope>
void unwindUnderEachFailure(RecordingAppender& appender, long allocations,
                            const std::vector<std::string>& whole, const Scope& unwoundScope) {
    // n is the allocation that fails, counted from 1 within one run. The caller must have measured
    // the number on the same step, or the last rounds would inject nothing.
    for (long n = 1; n <= allocations; ++n) {
        for (const bool persist : {false, true}) {
            SCOPED_TRACE(testing::Message() << "allocation " << n << (persist ? " on" : ""));
            appender.events.clear();
            // Room for every record is made before the failures start, so growing the vector is
            // not one of the allocations that fail. clear() keeps the capacity, so only a first
            // round may have to allocate here.
            appender.events.reserve(whole.size());
            bool unwound = false;
            long failed = 0;
            {
                // The failures last only for this block. The checks after it allocate memory
                // themselves and must get it.
                const testsupport::FailingAllocations failing(n, persist);
                // Only Unwinding is caught. A bad_alloc that escapes the logging code leaves this
                // function and fails the test.
                try {
                    unwoundScope();
                } catch (const Unwinding&) {
                    unwound = true;
                }
                // Has to be read before the block ends and takes the counter with it.
                failed = failing.failed();
            }
            EXPECT_TRUE(unwound);
            // Without a failure that really took place, the round would prove nothing about
            // running out of memory.
            EXPECT_LT(0, failed);
            for (const LogEvent& event : appender.events) {
                // Missing records are allowed, since a line may be dropped. A cut or altered text
                // would not be found in the list.
                EXPECT_NE(whole.end(), std::find(whole.begin(), whole.end(), event.message))
                    << event.message;
            }
        }
    }
}

// Out of memory: with the level below the threshold the tracer allocates nothing at all;
// above it, a line that cannot be made is dropped and the tracer never throws, not even
// from its destructor while an exception unwinds. What is logged is always a whole line.
TEST(ScopeTracerOutOfMemoryTest, NeverThrowsAndLogsOnlyWholeLines) {
    RecordingAppender quietAppender;
    Logger quiet(quietAppender, Logger::INFO);
    // The tracer is also destroyed within the counted step, so the zero covers its constructor and
    // its destructor.
    EXPECT_EQ(0, testsupport::allocationsOf([&quiet] {
                  const Logger::ScopeTracer tracer(quiet, Logger::TRACE, "share/native/common/app",
                                                   128, "launch", "launch");
              }));

    RecordingAppender appender;
    Logger logger(appender);
    const auto traced = [&logger] {
        const Logger::ScopeTracer tracer(logger, Logger::TRACE, "share/native/common/app", 128,
                                         "launch", "launch");
    };
    // Two places, one for each line, so that the count below holds the tracer's work and not the
    // growth of the vector. The helper reserves the same number.
    appender.events.reserve(2);
    const long allocations = testsupport::allocationsOf(traced);
    // With a count of zero the loop in the helper would not run even once, and the test would pass
    // without having checked anything.
    ASSERT_LT(0, allocations);
    // The measured step ends normally, while this one leaves by an exception, so here the exit
    // line is made during unwinding. There an exception from the destructor would end the process.
    unwindUnderEachFailure(appender, allocations,
                           {"Entering launch", "Exiting launch (entered at app:128)"},
                           [&logger] {
                               const Logger::ScopeTracer tracer(logger, Logger::TRACE,
                                                                "share/native/common/app", 128,
                                                                "launch", "launch");
                               // Thrown while the tracer is alive, so its destructor runs before
                               // the helper catches this.
                               throw Unwinding{};
                           });
}

// ---------------------------------------------------------------------------------------
// the default logger and the log-site macros

using DefaultLoggerIdentityTest = DefaultLoggerTest;

TEST_F(DefaultLoggerIdentityTest, SameLoggerAndSameDefaultAppender) {
    Logger& first = Logger::defaultLogger();
    LogAppender& firstAppender = first.getAppender();
    Logger& second = Logger::defaultLogger();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(&firstAppender, &second.getAppender());
    // Holds whatever the order of the tests, because the fixture sets the level back to TRACE
    // after each test that uses it.
    EXPECT_TRUE(first.isLoggable(Logger::TRACE));
}

// The default appender is a stream appender on the process's standard output, which the
// child has redirected to the stream the test reads.
TEST(DefaultLoggerOutputTest, DefaultAppenderWritesToStandardOutput) {
    const testsupport::ChildResult r = testsupport::runInChild([] {
        Logger& logger = Logger::defaultLogger();
        logger.log(Logger::TRACE, "share/native/common/Some", 12, "fn", "first");
        // The logger is fetched again on purpose: both records must reach the same stream, in the
        // order of the calls.
        Logger::defaultLogger().log(Logger::ERROR, "x/Other", 3, "other", "second");
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ((std::vector<std::string>{"[Some:12 (fn)]", "\tTRACE: first", "[Other:3 (other)]",
                                        "\tERROR: second"}),
              r.outLines());
    // The ERROR record goes to standard output as well; nothing is split off to standard error.
    EXPECT_EQ("", r.err);
}

using LogMacroTest = DefaultLoggerTest;

// Counts the calls of compose(), which returns the new count. The number in a message thus tells
// how often a message had been composed by then.
int composed = 0;
int compose() {
    return ++composed;
}

TEST_F(LogMacroTest, MessageComposedOnlyWhenLevelPasses) {
    RecordingAppender appender;
    Logger& logger = Logger::defaultLogger();
    logger.setAppender(appender);
    // The counter is global and would keep its value if the test ran again in the same process, so
    // it starts from zero here.
    composed = 0;

    LOG_TRACE(TVK_POS("site", 170), "Check [" << compose() << "] file exit");
    LOG_WARNING(TVK_POS("warn", 9), "w" << compose());
    ASSERT_EQ(2u, appender.events.size());
    EXPECT_EQ("Check [1] file exit", appender.events[0].message);
    EXPECT_EQ("Log_test", appender.events[0].fileName);
    EXPECT_EQ(170, appender.events[0].lineNum);
    EXPECT_EQ("site", appender.events[0].funcName);
    EXPECT_EQ("WARNING", appender.events[1].logLevel);
    EXPECT_EQ("w2", appender.events[1].message);

    // From here on neither macro passes the threshold, so their stream expressions must not be
    // evaluated at all. The counter stays at 2, which a check for missing records alone would not
    // show.
    logger.setLogLevel(Logger::ERROR);
    LOG_TRACE(TVK_POS("site", 171), "never " << compose());
    LOG_WARNING(TVK_POS("warn", 10), "never " << compose());
    EXPECT_EQ(2, composed);
    EXPECT_EQ(2u, appender.events.size());
}

// Logs from its destructor, as the VM launcher object does.
struct LogsWhenDestroyed {
    // A destructor is noexcept by default, so an exception that left this one would end the
    // process even without another one under way.
    ~LogsWhenDestroyed() {
        LOG_TRACE(TVK_POS("~LogsWhenDestroyed", 49), "LogsWhenDestroyed("
                                                         << static_cast<const void*>(this)
                                                         << ")::~LogsWhenDestroyed()");
    }
};

// A log site never throws: a record that cannot be made for want of memory is dropped, so a
// destructor that logs is safe while an exception unwinds (else the process would end in
// std::terminate). A record that is made is whole.
TEST_F(LogMacroTest, SiteDropsTheRecordWithoutMemoryAndNeverThrows) {
    RecordingAppender appender;
    Logger::defaultLogger().setAppender(appender);
    // The object is created and destroyed within the call, and only its destructor logs, so the
    // step makes exactly one record.
    const auto logged = [] { const LogsWhenDestroyed object; };
    appender.events.reserve(1);
    const long allocations = testsupport::allocationsOf(logged);
    ASSERT_LT(0, allocations);
    // The record is read as the expected text below, so it must exist. One record also fits the
    // place reserved above, which keeps vector growth out of the count.
    ASSERT_EQ(1u, appender.events.size());
    // The expected text is copied into a vector of its own for this call, because the helper
    // clears appender.events at the start of each round.
    unwindUnderEachFailure(appender, allocations, {appender.events[0].message}, [] {
        const LogsWhenDestroyed object;
        // Leaves the scope while the object is alive, so its destructor logs during the unwinding.
        throw Unwinding{};
    });
}

} // namespace
