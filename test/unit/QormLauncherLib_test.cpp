// The launch-data hand-off usable from C: the debug channel, the making of a block through the
// function table, and the runtime's start with the block's variables.
#include "share/native/applauncher/QormLauncherLib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/ChildProcess.h"
#include "share/native/common/Log.h"
#include "test/support/LaunchData.h"
#include "test/support/LogCapture.h"
#include "share/native/applauncher/QormLauncher.h"
#include "test/support/ScopedEnv.h"
#include "share/native/common/tstrings.h"

namespace {

using testsupport::ChildResult;
using testsupport::entryAt;
using testsupport::envText;
using testsupport::LogCapture;
using testsupport::runInChild;
using testsupport::ScopedAppender;
using testsupport::ScopedEnv;
using StringList = std::vector<std::string>;

// The block is released with std::free; the default deleter of unique_ptr would use delete, which
// does not match.
struct BlockFree {
    void operator()(QormlLauncherData* block) const { std::free(block); }
};
using Block = std::unique_ptr<QormlLauncherData, BlockFree>;

// ---------------------------------------------------------------------------------------
// Debug channel

TEST(QormLauncherLog, WritesOneLineOnlyWhenTavikDebugIsExactlyTrue) {
    struct Case {
        std::string expectedErr;
        // nullopt leaves the variable unset, which is a different case from setting it to the
        // empty string.
        std::optional<std::string> debug;
    };
    const Case cases[] = {
        {"zell arg[0]: [/a/app]\n", std::string("true")},
        {"", std::string("TRUE")},
        {"", std::string("true ")},
        {"", std::string(" true")},
        {"", std::string("")},
        {"", std::string("1")},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debug.value_or("(unset)"));
        const ChildResult r = runInChild([&c] {
            const ScopedEnv tavikDebug("TAVIK_DEBUG", c.debug);
            qormLauncherLog("zell arg[%d]: [%s]", 0, "/a/app");
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(0, r.exitCode);
        EXPECT_EQ(c.expectedErr, r.err);
        EXPECT_EQ("", r.out);
    }
}

TEST(QormLauncherLog, ReadsTheVariableAtEveryCall) {
    const ChildResult r = runInChild([] {
        const ScopedEnv tavikDebug("TAVIK_DEBUG", "true");
        qormLauncherLog("first %s", "shown");
        // Changing the variable between calls in one process shows that the answer is not cached:
        // just the first and the last call print.
        tavikDebug.set("false");
        qormLauncherLog("second %s", "hidden");
        tavikDebug.set(std::nullopt);
        qormLauncherLog("third %s", "hidden");
        tavikDebug.set("true");
        // Covers the format handling too: "%d%%" with 100 gives "100%", and the logger adds the
        // line feed itself.
        qormLauncherLog("%d%%", 100);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ("first shown\n100%\n", r.err);
}

// ---------------------------------------------------------------------------------------
// Creating a block

// A table that counts its calls and forwards to the real one unless told to fail.
struct FakeTable {
    std::optional<int> size; // returned instead of the real size
    bool initFails = false;
    int sizeCalls = 0;
    int initCalls = 0;
    int closeCalls = 0;
};
// The table's entries are plain function pointers and cannot carry state, so counters and settings
// live in this global. Each test that uses the table must reset it first, or counts from an
// earlier use would add up.
FakeTable fake;

const QormlLauncherApiTable fakeTable = {
    [](void* h) {
        ++fake.closeCalls;
        qormLauncherGetAPI()->closeHandle(h);
    },
    [](void* h) {
        ++fake.sizeCalls;
        // A preset size replaces the measurement altogether; the real function is then not asked.
        return fake.size ? *fake.size : qormLauncherGetAPI()->getQormlLauncherDataSize(h);
    },
    [](void* h, void* buffer, int bufferSize) -> QormlLauncherData* {
        ++fake.initCalls;
        return fake.initFails ? nullptr
                              : qormLauncherGetAPI()->initQormlLauncherData(h, buffer, bufferSize);
    },
};

// The Qorm dies on return, so the handle must stand on its own. Whoever receives it has to close
// it, either directly or by passing it to qormLauncherCreateQormlLauncherData.
void* exportExample() {
    Qorm qorm;
    qorm.setLibraryPath("/L").addArgument("a").addArgument("bc").addEnvVariable("N", "v");
    return qorm.exportLauncher();
}

TEST(QormLauncherCreateQormlLauncherData, NullHandleUsesNothingAndLogsNothing) {
    const ChildResult r = runInChild([] {
        const ScopedEnv tavikDebug("TAVIK_DEBUG", "true");
        const LogCapture capture;
        fake = FakeTable();
        // An arbitrary start value that no successful call would store, so that an untouched
        // output parameter can be recognised.
        int size = -7;
        const Block block(qormLauncherCreateQormlLauncherData(&fakeTable, nullptr, &size));
        std::cout << (block ? "block" : "null") << " " << size << " " << fake.sizeCalls
                  << fake.initCalls << fake.closeCalls << " " << capture.lines().size()
                  << std::endl;
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ("null -7 000 0\n", r.out);
    EXPECT_EQ("", r.err);
}

TEST(QormLauncherCreateQormlLauncherData, MeasuresTwiceFillsOnceAndStoresTheSize) {
    // Held as a raw pointer because the call below takes ownership and closes it; closing it here
    // as well would be a double release.
    void* const handle = exportExample();
    const LogCapture capture;
    int size = -7;
    const Block block(qormLauncherCreateQormlLauncherData(qormLauncherGetAPI(), handle, &size));
    ASSERT_NE(nullptr, block);
    // 40 bytes of header, 3 for "/L", 24 for two argument pointers and the closing null, 2 + 3 for
    // "a" and "bc", 8 + 2 for the name N and 8 + 2 for the value v: 92.
    EXPECT_EQ(92, size);
    EXPECT_EQ(reinterpret_cast<char*>(block.get()) + 40, block->zellLibPath);
    EXPECT_STREQ("/L", block->zellLibPath);
    ASSERT_EQ(2, block->zellArgCount);
    EXPECT_STREQ("bc", entryAt(block->zellArgs, 1));
    ASSERT_EQ(1, block->envVarCount);
    EXPECT_STREQ("v", entryAt(block->envVarValues, 0));

    // The text appears twice because the size is computed once to allocate the block and once more
    // inside the fill, which checks the buffer against it.
    const std::string need = "TRACE QormLauncher:319 initQormlLauncherData: Need 92 bytes for "
                             "QormlLauncherData buffer";
    EXPECT_EQ((StringList{need, need,
                          "TRACE QormLauncher:316 initQormlLauncherData: Initialized 92 bytes at " +
                              (tstrings::any() << static_cast<const void*>(block.get())).str() +
                              " address"}),
              capture.lines());

    // The size parameter is optional: null means the caller does not want the size.
    const Block withoutSize(
        qormLauncherCreateQormlLauncherData(qormLauncherGetAPI(), exportExample(), nullptr));
    EXPECT_NE(nullptr, withoutSize);
}

// Every row closes the handle exactly once; the leak checker proves that the handle and any
// allocation that did not become the result are released.
TEST(QormLauncherCreateQormlLauncherData, ClosesTheHandleWhateverHappens) {
    struct Case {
        std::string name;
        bool expectedBlock;
        // 0 when the measured size is not positive, since then there is nothing to allocate and
        // the fill must not be tried.
        int expectedInitCalls;
        std::optional<int> size;
        bool initFails;
    };
    // In the last row the table reports 91 while the real fill needs 92. The fill itself therefore
    // refuses the buffer, which shows that the reported size is what gets passed on.
    const Case cases[] = {
        {"block made", true, 1, std::nullopt, false},
        {"size 0", false, 0, 0, false},
        {"size -1", false, 0, -1, false},
        {"fill refused", false, 1, std::nullopt, true},
        {"buffer one byte short", false, 1, 91, false},
    };
    const LogCapture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake = FakeTable();
        fake.size = c.size;
        fake.initFails = c.initFails;
        int size = -7;
        const Block block(qormLauncherCreateQormlLauncherData(&fakeTable, exportExample(), &size));
        EXPECT_EQ(c.expectedBlock, block != nullptr);
        // The size is stored on success alone; after a failure the caller's variable still holds
        // -7.
        EXPECT_EQ(c.expectedBlock ? 92 : -7, size);
        EXPECT_EQ(1, fake.sizeCalls);
        EXPECT_EQ(c.expectedInitCalls, fake.initCalls);
        EXPECT_EQ(1, fake.closeCalls);
    }
}

// ---------------------------------------------------------------------------------------
// Starting the runtime

struct EntryCall {
    // -1 marks an entry that was never reached, as opposed to one called with no arguments.
    int argc = -1;
    StringList args;
    bool terminated = false;
    bool zeros = false;
    std::string strings;
    std::string env;
};
// Filled by fakeZellLaunch and read by startReporting, both in the same process; a parent that
// forked the child would still see its own untouched copy.
EntryCall entryCall;
int entryResult = 0;

int fakeZellLaunch(int argc, char** argv, int zero3, const char** zero4, int zero5,
                   const char** zero6, const char* empty7, const char* empty8, const char* name9,
                   const char* name10, int zero11, int zero12, int zero13, int zero14) {
    entryCall.argc = argc;
    for (int i = 0; i < argc; ++i) {
        entryCall.args.push_back(entryAt(argv, i));
    }
    // Reads one element past the counted arguments: like the argv of main, the array must end with
    // a null pointer.
    entryCall.terminated = entryAt(argv, argc) == nullptr;
    entryCall.zeros = zero3 == 0 && zero4 == nullptr && zero5 == 0 && zero6 == nullptr &&
                      zero11 == 0 && zero12 == 0 && zero13 == 0 && zero14 == 0;
    // The four strings must not be null, as std::string cannot append a null pointer. The brackets
    // make empty ones visible, as in "[][][yelt][yelt]".
    entryCall.strings =
        std::string("[") + empty7 + "][" + empty8 + "][" + name9 + "][" + name10 + "]";
    // Read during the call, so the report proves that the variables were in place before the entry
    // ran and not merely by the time it returned.
    entryCall.env = envText("DYLD_LIBRARY_PATH") + " " + envText("TVK_QLL_B");
    // Goes to stderr, the stream of the debug lines, so that their relative order can be compared.
    std::cerr << "entry called" << std::endl;
    return entryResult;
}

// The exit code of a child in which startReporting() got no launch-data block.
constexpr int noBlockMade = 9;

// Builds a block for the description, starts the fake entry and reports what it saw on the
// standard output stream; noBlockMade when there is no block.
int startReporting(const Qorm& qorm, int result) {
    const Block block(
        qormLauncherCreateQormlLauncherData(qormLauncherGetAPI(), qorm.exportLauncher(), nullptr));
    if (!block) {
        return noBlockMade;
    }
    // Clears what an earlier start left behind, because the entry appends to args.
    entryCall = EntryCall();
    entryResult = result;
    // The entry travels as an untyped address, so the compiler cannot check it: the parameter list
    // of fakeZellLaunch must match the type through which it is called.
    const int rc = qormLauncherStartQorm(block.get(), reinterpret_cast<void*>(&fakeZellLaunch));
    std::cout << "rc " << rc << "\nargc " << entryCall.argc << "\n";
    for (const std::string& a : entryCall.args) {
        std::cout << "arg [" << a << "]\n";
    }
    std::cout << "terminated " << entryCall.terminated << "\nzeros " << entryCall.zeros
              << "\nstrings " << entryCall.strings << "\nenv " << entryCall.env << std::endl;
    // The entry's result is in the "rc" line; the exit code only says that the report was made.
    return 0;
}

TEST(QormLauncherStartQorm, LogsSetsTheVariablesThenCallsTheEntry) {
    const ChildResult r = runInChild([] {
        const ScopedEnv tavikDebug("TAVIK_DEBUG", "true");
        unsetenv("DYLD_LIBRARY_PATH");
        // Keeps the trace lines of Qorm out of stderr, leaving the debug lines and the entry's own
        // line.
        NopLogAppender quiet;
        const ScopedAppender scope(quiet);
        Qorm qorm;
        qorm.setLibraryPath("/r/libzell.dylib").addArgument("/a/app").addArgument("-Dx=1");
        qorm.addEnvVariable("DYLD_LIBRARY_PATH", ":/a");
        return startReporting(qorm, 0);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(
        (StringList{"zell lib: [/r/libzell.dylib]", "zell arg[0]: [/a/app]", "zell arg[1]: [-Dx=1]",
                    "env var[0]: DYLD_LIBRARY_PATH=[:/a]", "entry called"}),
        r.errLines());
    EXPECT_EQ(
        (StringList{"rc 0", "argc 2", "arg [/a/app]", "arg [-Dx=1]", "terminated 1", "zeros 1",
                    "strings [][][yelt][yelt]", "env DYLD_LIBRARY_PATH=[:/a] TVK_QLL_B unset"}),
        r.outLines());
}

TEST(QormLauncherStartQorm, ReturnsTheEntryResultUnchanged) {
    // -3 shows why the result is printed: an exit status keeps just the low 8 bits and would turn
    // it into 253.
    for (const int result : {0, 1, 42, -3}) {
        SCOPED_TRACE(result);
        const ChildResult r = runInChild([result] {
            const ScopedEnv tavikDebug("TAVIK_DEBUG", std::nullopt);
            NopLogAppender quiet;
            const ScopedAppender scope(quiet);
            Qorm qorm;
            qorm.addArgument("/a/app");
            return startReporting(qorm, result);
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(0, r.exitCode);
        EXPECT_EQ("entry called\n", r.err);
        ASSERT_FALSE(r.outLines().empty());
        EXPECT_EQ("rc " + std::to_string(result), r.outLines()[0]);
    }
}

TEST(QormLauncherStartQorm, RefusedVariableIsLoggedByIndexAndTheOthersAreSet) {
    const ChildResult r = runInChild([] {
        const ScopedEnv tavikDebug("TAVIK_DEBUG", "true");
        unsetenv("DYLD_LIBRARY_PATH");
        unsetenv("TVK_QLL_B");
        NopLogAppender quiet;
        const ScopedAppender scope(quiet);
        Qorm qorm;
        qorm.setLibraryPath("/L").addArgument("/a/app");
        // setenv refuses an empty name. Both variables are logged before the first is set, so the
        // failure line comes after the two "env var" lines, and the second variable still arrives.
        qorm.addEnvVariable("", "x").addEnvVariable("TVK_QLL_B", "2");
        return startReporting(qorm, 0);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ((StringList{"zell lib: [/L]", "zell arg[0]: [/a/app]", "env var[0]: =[x]",
                          "env var[1]: TVK_QLL_B=[2]", "setenv(0) failed", "entry called"}),
              r.errLines());
    // One argument gives seven lines: rc, argc, arg, terminated, zeros, strings and env, the last
    // at index 6.
    ASSERT_EQ(7u, r.outLines().size());
    EXPECT_EQ("env DYLD_LIBRARY_PATH unset TVK_QLL_B=[2]", r.outLines()[6]);
}

} // namespace
