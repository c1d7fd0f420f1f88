// Dll and DllFunction: opening a library and its failure text, each object's own reference,
// symbol lookup, and a call of the runtime stand-in's entry.
#include "share/native/common/Dll.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/ArgVector.h"
#include "test/support/ChildProcess.h"
#include "share/native/common/ErrorHandling.h"
#include "share/native/applauncher/QormLauncherLib.h"
#include "test/support/runtime/RuntimeRecord.h"
#include "test/support/TempDir.h"

namespace {

// Checks that a library opened through Dll stays loaded exactly as long as some object holds a
// reference to it, and that failures carry the path, the symbol and the loader's text. The dynamic
// loader is the witness: isLoaded() asks it about a path before, during and after an object's
// life. The load state of noEntryPath is therefore shared by the whole process, and a test that
// left a reference open would break the later tests that start by asserting the library is not
// loaded. The runtime's entry is called in a child process and judged by its exit code and the
// record it writes.
const std::string runtimePath = TVK_TEST_RUNTIME;
const std::string noEntryPath = TVK_TEST_RUNTIME_NOENTRY;

// Whether the library is loaded in this process; the probe's own reference is closed again.
bool isLoaded(const std::string& path) {
    // RTLD_NOLOAD gives null instead of loading the file, but a hit still raises the loader's
    // count. Without the dlclose() below, asking would itself keep the library loaded and later
    // checks for an unloaded library would fail.
    void* probe = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!probe) {
        return false;
    }
    ::dlclose(probe);
    return true;
}

bool startsWith(const std::string& s, const std::string& prefix) {
    // compare() clamps the count to the length of s, so an s shorter than the prefix gives false
    // and needs no check of its own.
    return s.compare(0, prefix.size(), prefix) == 0;
}

// ---------------------------------------------------------------------------------------
// Opening

struct OpenFailureCase {
    std::string expectedLoaderText; // a part of the loader's text
    std::string file;               // below the temporary directory
    std::string content;            // written there unless empty
};

TEST(DllOpen, FailureNamesPathAndLoaderText) {
    testsupport::TempDir tmp;
    // The loader's text for a file that is no library names the file.
    const OpenFailureCase cases[] = {
        {std::strerror(ENOENT), "missing.so", ""},
        {tmp / "text.so", "text.so", "this is not a library\n"},
    };
    for (const OpenFailureCase& c : cases) {
        const std::string path = tmp / c.file;
        SCOPED_TRACE(path);
        if (!c.content.empty()) {
            testsupport::writeFile(path, c.content);
        }
        try {
            // The constructor has to throw here. An exception of another type is not caught below
            // and fails the test too.
            Dll lib(tstrings::any() << path);
            ADD_FAILURE() << "no exception";
        } catch (const TvkError<std::runtime_error>& e) {
            const std::string raw = e.rawMessage();
            const std::string prefix = "dlopen(" + path + ") failed. Error: ";
            ASSERT_TRUE(startsWith(raw, prefix)) << raw;
            const std::string loaderText = raw.substr(prefix.size());
            EXPECT_NE("", loaderText);
            EXPECT_NE(std::string::npos, loaderText.find(c.expectedLoaderText)) << loaderText;
            EXPECT_EQ("UnixDll(39) at loadLibrary(): " + raw, e.what());
        }
        EXPECT_FALSE(isLoaded(path));
    }
}

TEST(DllOpen, KeepsThePathAsGiven) {
    // Splits at the last slash, so the path must contain one. For example, "/t/x.so" becomes
    // "/t//./x.so", which opens the same file but differs from any normalised spelling.
    const std::string dir = noEntryPath.substr(0, noEntryPath.rfind('/'));
    const std::string base = noEntryPath.substr(noEntryPath.rfind('/') + 1);
    const std::string given = dir + "//./" + base;
    const Dll lib(tstrings::any() << dir << "//./" << base);
    EXPECT_EQ(given, lib.getPath());
    EXPECT_EQ(given, Dll(lib).getPath());
}

TEST(DllReferences, EachObjectHoldsItsOwnReference) {
    ASSERT_FALSE(isLoaded(noEntryPath));
    // The optionals let each object end at a chosen point. Three references are taken here, and
    // the resets below bring them to two, one and none; the library may only go with the last.
    std::optional<Dll> first(std::in_place, noEntryPath);
    std::optional<Dll> copy(std::in_place, *first);
    std::optional<Dll> second(std::in_place, noEntryPath);
    EXPECT_TRUE(isLoaded(noEntryPath));

    first.reset();
    EXPECT_TRUE(isLoaded(noEntryPath));
    // The original is gone by now, so the copy's handle must work by itself.
    EXPECT_NE(nullptr, copy->getFunction("ZELL_NotTheEntry", true));
    second.reset();
    EXPECT_TRUE(isLoaded(noEntryPath));
    copy.reset();
    EXPECT_FALSE(isLoaded(noEntryPath));
}

TEST(DllReferences, FreeLibraryOfNullDoesNothing) {
    ::dlerror();
    // The dlerror() call before this discards any pending text, such as a failed isLoaded() probe
    // leaves, so an error seen afterwards comes from this call.
    Dll::freeLibrary(nullptr);
    // dlclose(nullptr) crashes or leaves a loader error behind.
    EXPECT_EQ(nullptr, ::dlerror());
}

// ---------------------------------------------------------------------------------------
// Looking up symbols

class DllLookup : public ::testing::Test {
protected:
    // The fixture is built anew for each test, so each one opens the library and closes it again
    // at its end.
    const Dll lib{tstrings::any() << noEntryPath};
    const std::string missingMessage = "dlsym(" + noEntryPath + ", ZELL_Launch) failed. Error: ";
};

TEST_F(DllLookup, PresentSymbol) {
    void* direct = lib.getFunction("ZELL_NotTheEntry", true);
    ASSERT_NE(nullptr, direct);
    EXPECT_EQ(direct, lib.getFunction("ZELL_NotTheEntry", false));
    void* viaTemplate = nullptr;
    // This overload takes the name as a builder and delivers the address through its second
    // argument; it must agree with the overload that returns it.
    lib.getFunction(tstrings::any() << "ZELL_"
                                    << "NotTheEntry",
                    viaTemplate);
    EXPECT_EQ(direct, viaTemplate);
}

TEST_F(DllLookup, MissingSymbolIsNullWithoutThrowIfNotFound) {
    EXPECT_EQ(nullptr, lib.getFunction("ZELL_Launch", false));
}

TEST_F(DllLookup, MissingSymbolThrows) {
    try {
        lib.getFunction("ZELL_Launch", true);
        ADD_FAILURE() << "no exception";
    } catch (const TvkError<std::runtime_error>& e) {
        const std::string raw = e.rawMessage();
        ASSERT_TRUE(startsWith(raw, missingMessage)) << raw;
        EXPECT_NE("", raw.substr(missingMessage.size()));
        EXPECT_EQ("UnixDll(58) at getFunction(): " + raw, e.what());
    }
    void* fn = reinterpret_cast<void*>(1);
    // The overload with an out argument has no flag to ask for null, so a missing symbol must
    // throw.
    EXPECT_THROW(lib.getFunction(tstrings::any() << "ZELL_Launch", fn),
                 TvkError<std::runtime_error>);
}

// ---------------------------------------------------------------------------------------
// DllFunction

TEST(DllFunction, MissingSymbolThrowsFromTheConstructorAndLeavesNothingOpen) {
    ASSERT_FALSE(isLoaded(noEntryPath));
    try {
        // The Dll is a temporary. Unwinding destroys it, and whatever the unfinished DllFunction
        // had already taken, before the handler runs, so the check after the handler finds the
        // library unloaded.
        DllFunction<void*> fn(Dll(tstrings::any() << noEntryPath), "ZELL_Launch");
        ADD_FAILURE() << "no exception";
    } catch (const TvkError<std::runtime_error>& e) {
        const std::string raw = e.rawMessage();
        const std::string prefix = "dlsym(" + noEntryPath + ", ZELL_Launch) failed. Error: ";
        EXPECT_TRUE(startsWith(raw, prefix)) << raw;
        // The lookup's own message must arrive as it is, not replaced by a more general one.
        EXPECT_EQ(std::string::npos, raw.find("() function is not available in")) << raw;
        EXPECT_EQ("UnixDll(58) at getFunction(): " + raw, e.what());
    }
    EXPECT_FALSE(isLoaded(noEntryPath));
}

TEST(DllFunction, OpenFailureThrowsFromTheConstructor) {
    testsupport::TempDir tmp;
    try {
        DllFunction<void*> fn(Dll(tmp / "missing.so"), "ZELL_Launch");
        ADD_FAILURE() << "no exception";
    } catch (const TvkError<std::runtime_error>& e) {
        // The slash binds tighter than the plus, so the path is joined first and then placed in
        // the text.
        EXPECT_TRUE(startsWith(e.rawMessage(), "dlopen(" + tmp / "missing.so" + ") failed."))
            << e.rawMessage();
    }
}

TEST(DllFunction, StaysCallableAfterTheDllItWasMadeFromIsGone) {
    ASSERT_FALSE(isLoaded(noEntryPath));
    {
        // The temporary Dll ends with this statement; from here on only fn keeps the library
        // loaded.
        const DllFunction<void*> fn(Dll(tstrings::any() << noEntryPath), "ZELL_NotTheEntry");
        EXPECT_TRUE(isLoaded(noEntryPath));
        void* address = fn;
        ASSERT_NE(nullptr, address);
        const auto call = reinterpret_cast<int (*)()>(address);
        EXPECT_EQ(0, call());
    }
    EXPECT_FALSE(isLoaded(noEntryPath));
}

// The runtime stand-in's entry, called through DllFunction with the launcher's entry type;
// its record must give back what was passed.
TEST(DllFunction, CallsTheRuntimeStandInsEntry) {
    testsupport::TempDir tmp;
    const std::string record = tmp / "record";
    // Blanks, a line feed, a backslash, bytes beyond ASCII and an empty last argument must all
    // come back unchanged from the record.
    const std::vector<std::string> args = {"/a/app",      "-Dx=1",       "two words", "line\nfeed",
                                           "back\\slash", "caf\xc3\xa9", ""};
    // The child keeps the environment changes and the loaded runtime out of the test process.
    const testsupport::ChildResult r = testsupport::runInChild([&] {
        testsupport::applyEnvChanges(testsupport::runtimeEnv(record, 7, false, "TVK_X"));
        ::setenv("TVK_X", "value with = and space", 1);
        ::unsetenv("DYLD_LIBRARY_PATH");
        const DllFunction<void*> entry(Dll(tstrings::any() << runtimePath), "ZELL_Launch");
        testsupport::ArgVector argv(args);
        const ZellLaunchFunc launch = reinterpret_cast<ZellLaunchFunc>(static_cast<void*>(entry));
        return launch(argv.argc(), argv.argv(), 0, nullptr, 0, nullptr, "", "", "yelt", "yelt", 0,
                      0, 0, 0);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(7, r.exitCode) << r.err;

    const std::vector<testsupport::RuntimeCall> calls = testsupport::readRuntimeRecord(record);
    ASSERT_EQ(1u, calls.size());
    const testsupport::RuntimeCall& call = calls[0];
    EXPECT_EQ(0, call.index);
    EXPECT_EQ(static_cast<int>(args.size()), call.argc);
    EXPECT_EQ(args, call.args);
    EXPECT_TRUE(call.terminated);
    EXPECT_TRUE(call.zerosOk);
    // The keys are parameter positions counted from 1: argc is 1, argv is 2, and the two "yelt"
    // are 9 and 10.
    const std::map<int, std::optional<std::string>> strings = {
        {7, ""}, {8, ""}, {9, "yelt"}, {10, "yelt"}};
    EXPECT_EQ(strings, call.strings);
    // nullopt stands for a variable that is not set, as distinct from one set to an empty text.
    const std::map<std::string, std::optional<std::string>> env = {
        {"DYLD_LIBRARY_PATH", std::nullopt}, {"TVK_X", "value with = and space"}};
    EXPECT_EQ(env, call.env);
    EXPECT_EQ(std::filesystem::current_path().string(), call.cwd);
    EXPECT_FALSE(call.relaunchResult.has_value());
}

} // namespace
