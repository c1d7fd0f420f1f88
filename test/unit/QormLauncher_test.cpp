// The VM launcher object: its trace, setters and environment, the command line from the
// configuration, the launch-data blocks and their layout limit, and launches of the test
// runtime.
#include "share/native/applauncher/QormLauncher.h"

#include <dlfcn.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "share/native/applauncher/CfgFile.h"
#include "test/support/ChildProcess.h"
#include "share/native/common/ErrorHandling.h"
#include "share/native/common/Log.h"
#include "test/support/LaunchData.h"
#include "test/support/LogCapture.h"
#include "test/support/ScopedEnv.h"
#include "share/native/applauncher/QormLauncherLib.h"
#include "test/support/runtime/RuntimeRecord.h"
#include "share/native/common/SysInfo.h"
#include "test/support/TempDir.h"
#include "test/support/Messages.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Tested in an #if of its own, because a preprocessor that lacks __has_feature could not parse the
// call within a combined condition.
#define TVK_TEST_WITH_ASAN 1
#include <sanitizer/lsan_interface.h>
// The allocation-failure test needs malloc to return null instead of aborting the process.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
#endif
#endif

namespace {

using testsupport::CapturingAppender;
using testsupport::ChildResult;
using testsupport::entryAt;
using testsupport::envText;
using testsupport::LogCapture;
using testsupport::runInChild;
using testsupport::RuntimeCall;
using testsupport::ScopedAppender;
using testsupport::StderrAppender;
using StringList = std::vector<std::string>;

// Both paths come from macros that the build has to define: a library with the entry function, and
// one that loads but lacks it.
const std::string runtimePath = TVK_TEST_RUNTIME;
const std::string noEntryPath = TVK_TEST_RUNTIME_NOENTRY;

// ---------------------------------------------------------------------------------------
// Log capture

std::string addressText(const void* p) {
    // Formats through the same tstrings::any as other log texts, so that the pointer can be
    // compared as text, prefix "0x" included.
    return (tstrings::any() << p).str();
}

// ---------------------------------------------------------------------------------------
// Construction, setters, environment

TEST(QormObject, TracesConstructionAndDestructionWithItsAddress) {
    const LogCapture capture;
    std::string address;
    {
        const auto qorm = std::make_unique<Qorm>();
        // Saved while the object lives; the destructor's trace is checked after the object is
        // gone.
        address = addressText(qorm.get());
    }
    EXPECT_EQ("0x", address.substr(0, 2));
    EXPECT_EQ((StringList{"TRACE QormLauncher:44 Qorm: Qorm(" + address + ")::Qorm()",
                          "TRACE QormLauncher:49 ~Qorm: Qorm(" + address + ")::~Qorm()"}),
              capture.lines());
}

TEST(QormObject, TracesNothingAboveTraceLevel) {
    const LogCapture capture;
    // The level belongs to the shared default logger. The object must also be destroyed before the
    // level goes back to TRACE, hence the inner braces; otherwise its destructor would still log a
    // line. Leaving the level at WARNING would silence the captures of later tests.
    Logger::defaultLogger().setLogLevel(Logger::WARNING);
    { const Qorm qorm; }
    Logger::defaultLogger().setLogLevel(Logger::TRACE);
    EXPECT_EQ(StringList{}, capture.lines());
}

TEST(QormObject, SettersReplaceAndAppend) {
    const LogCapture capture;
    Qorm qorm;
    EXPECT_EQ("", qorm.getLibraryPath());
    EXPECT_FALSE(qorm.isWithSplash());

    // The setters return the object itself, which is what makes the chained calls below act on one
    // Qorm.
    EXPECT_EQ(&qorm, &qorm.setLibraryPath("/old/libzell.dylib"));
    qorm.setLibraryPath("/r/libzell.dylib");
    // An empty argument is kept as an argument of its own, and so is an empty variable value.
    qorm.addArgument("/a/app").addArgument("").addArgument("-Dx=1");
    qorm.addEnvVariable("A", "1").addEnvVariable("B", "");

    EXPECT_EQ("/r/libzell.dylib", qorm.getLibraryPath());
    EXPECT_EQ((StringList{"/a/app", "", "-Dx=1"}), qorm.getArgs());
    EXPECT_EQ((StringList{"A", "B"}), qorm.getEnvVarNames());
    EXPECT_EQ((StringList{"1", ""}), qorm.getEnvVarValues());
}

TEST(QormObject, SetEnvVariablesSetsInOrderAndStopsAtTheFirstFailure) {
    // The changes to the environment end with the child, so other tests do not see them.
    const ChildResult r = runInChild([] {
        // An existing value shows that setting overwrites: "old" must become "1".
        setenv("TVK_QT_A", "old", 1);
        unsetenv("TVK_QT_C");
        Qorm qorm;
        qorm.addEnvVariable("TVK_QT_A", "1").addEnvVariable("TVK_QT_B", "");
        qorm.setEnvVariables();
        std::cerr << envText("TVK_QT_A") << "\n" << envText("TVK_QT_B") << std::endl;

        Qorm failing;
        // The empty name fails in second place. TVK_QT_C, set before it, stays set, and TVK_QT_D
        // after it is not reached; nothing is rolled back. The start through the launch-data block
        // behaves differently: there the remaining variables are still set.
        failing.addEnvVariable("TVK_QT_C", "c").addEnvVariable("", "x");
        failing.addEnvVariable("TVK_QT_D", "d");
        try {
            failing.setEnvVariables();
        } catch (const std::runtime_error& e) {
            std::cerr << e.what() << std::endl;
        }
        std::cerr << envText("TVK_QT_C") << "\n" << envText("TVK_QT_D") << std::endl;
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ((StringList{"TVK_QT_A=[1]", "TVK_QT_B=[]",
                          "UnixSysInfo(61) at setEnvVariable(): setenv(, x) failed. Error: " +
                              std::string(std::strerror(EINVAL)),
                          "TVK_QT_C=[c]", "TVK_QT_D unset"}),
              r.errLines());
}

// ---------------------------------------------------------------------------------------
// Command line from the configuration

struct Setting {
    // Section and property are kept apart so that a row can also pair a property with a section it
    // does not belong to.
    const CfgFile::Id<CfgFile::SectionNameTag>* section;
    const CfgFile::Id<CfgFile::PropertyNameTag>* property;
    StringList values;
};

// One configuration and the outcome expected from it. The texts may hold @APP, @SPLASH and
// @MISSING, which the test replaces once the temporary paths are known.
struct InitCase {
    std::string name;
    std::vector<Setting> settings;
    StringList expectedArgs; // after argument 0, "/a/app"
    bool expectedWithSplash;
    StringList expectedLog;
};

// Continues behind the inserted text, so a replacement that contains the search text is not
// expanded again. `from` must not be empty, as the loop would not end. Replacing "@SPLASH" by
// "/t/s.png" in "-splash:@SPLASH" hits at 8, and the search resumes at 16, the end of the new
// string.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t pos = s.find(from); pos != std::string::npos;
         pos = s.find(from, pos + to.size())) {
        s.replace(pos, from.size(), to);
    }
    return s;
}

TEST(QormInitFromConfigFile, BuildsTheCommandLineInItsFixedOrder) {
    testsupport::TempDir tmp;
    const std::string splashFile = tmp / "s.png";
    const std::string missingFile = tmp / "missing.png";
    // Only the splash file is created; the path of the other one must stay without a file for the
    // warning rows to hold.
    testsupport::writeFile(splashFile, "png");
    const std::string appPath = "-Dtavik.app-path=" + SysInfo::getProcessModulePath();
    // Applied to the settings as well as to the expectations, so both sides of a row name the same
    // files. The list is taken by value, which leaves the table unchanged.
    const auto expand = [&](StringList list) {
        for (std::string& s : list) {
            s = replaceAll(s, "@APP", appPath);
            s = replaceAll(s, "@SPLASH", splashFile);
            s = replaceAll(s, "@MISSING", missingFile);
        }
        return list;
    };
    const std::string warning =
        "WARNING QormLauncher:89 initFromConfigFile: " + testsupport::splashIgnoredText("@MISSING");

    using namespace SectionName;
    using namespace PropertyName;
    // Whatever the order of the settings, the expected order is: module paths, class path, splash,
    // VM options, application path, -m module, main class, -kab archive, arguments. Module paths
    // repeat their option for each value, class path entries are joined with ":", and for
    // single-valued properties the last value counts. The row with "-splash:x" as a plain argument
    // shows that the splash flag follows from the finished arguments and not from the splash
    // property; no file is looked up for it.
    const InitCase cases[] = {
        {"empty configuration", {}, {"@APP"}, false, {}},
        {"main class only", {{&Application, &mainclass, {"Main"}}}, {"@APP", "Main"}, false, {}},
        {"module path repeated per value",
         {{&Application, &modulepath, {"/m1", "/m2"}}},
         {"--module-path", "/m1", "--module-path", "/m2", "@APP"},
         false,
         {}},
        {"class path joined",
         {{&Application, &classpath, {"/a.kab", "/b.kab"}}},
         {"-classpath", "/a.kab:/b.kab", "@APP"},
         false,
         {}},
        {"splash after the class path",
         {{&Application, &splash, {"@SPLASH"}}, {&Application, &classpath, {"/a.kab"}}},
         {"-classpath", "/a.kab", "-splash:@SPLASH", "@APP"},
         true,
         {}},
        {"splash missing", {{&Application, &splash, {"@MISSING"}}}, {"@APP"}, false, {warning}},
        {"splash given twice: the last one is tested",
         {{&Application, &splash, {"@MISSING", "@SPLASH"}}},
         {"-splash:@SPLASH", "@APP"},
         true,
         {}},
        {"splash given twice, the last one missing",
         {{&Application, &splash, {"@SPLASH", "@MISSING"}}},
         {"@APP"},
         false,
         {warning}},
        {"VM options between splash and app path",
         {{&YeltOptions, &yeltOptions, {"-Xmx1g", "-Dx=1"}}, {&Application, &splash, {"@SPLASH"}}},
         {"-splash:@SPLASH", "-Xmx1g", "-Dx=1", "@APP"},
         true,
         {}},
        {"module, class and archive together",
         {{&Application, &mainkab, {"/app.kab"}},
          {&Application, &mainclass, {"Main"}},
          {&Application, &mainmodule, {"mod/Main"}}},
         {"@APP", "-m", "mod/Main", "Main", "-kab", "/app.kab"},
         false,
         {}},
        {"archive alone",
         {{&Application, &mainkab, {"/app.kab"}}},
         {"@APP", "-kab", "/app.kab"},
         false,
         {}},
        {"main class: the last value",
         {{&Application, &mainclass, {"A", "B"}}},
         {"@APP", "B"},
         false,
         {}},
        {"arguments last, each on its own",
         {{&ArgOptions, &arguments, {"a", "b c", ""}}, {&Application, &mainclass, {"Main"}}},
         {"@APP", "Main", "a", "b c", ""},
         false,
         {}},
        {"an argument that looks like a splash",
         {{&ArgOptions, &arguments, {"-splash:x"}}},
         {"@APP", "-splash:x"},
         true,
         {}},
        {"properties outside their own section, and unread ones",
         {{&YeltOptions, &mainclass, {"X"}},
          {&ArgOptions, &modulepath, {"/m"}},
          {&Application, &yeltOptions, {"-Xwrong"}},
          {&Application, &arguments, {"wrong"}},
          {&AppCDSYeltOptions, &yeltOptions, {"-Xcds"}},
          {&AppCDSGenerateCacheYeltOptions, &yeltOptions, {"-Xgen"}},
          {&Application, &version, {"1.0"}},
          {&Application, &runtime, {"/rt"}},
          {&Application, &memory, {"auto"}}},
         {"@APP"},
         false,
         {}},
        {"everything",
         {{&ArgOptions, &arguments, {"x", "y"}},
          {&Application, &mainkab, {"/app.kab"}},
          {&Application, &mainclass, {"Main"}},
          {&Application, &mainmodule, {"mod/Main"}},
          {&YeltOptions, &yeltOptions, {"-Xmx1g"}},
          {&Application, &splash, {"@SPLASH"}},
          {&Application, &classpath, {"/a.kab", "/b.kab"}},
          {&Application, &modulepath, {"/m1", "/m2"}}},
         {"--module-path", "/m1", "--module-path", "/m2", "-classpath", "/a.kab:/b.kab",
          "-splash:@SPLASH", "-Xmx1g", "@APP", "-m", "mod/Main", "Main", "-kab", "/app.kab", "x",
          "y"},
         true,
         {}},
    };

    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.name);
        CfgFile cfg;
        for (const Setting& s : c.settings) {
            cfg.setPropertyValue(*s.section, *s.property, expand(s.values));
        }
        CapturingAppender capture;
        Qorm qorm;
        qorm.setLibraryPath("/r/libzell.dylib");
        // Argument 0 is present before the configuration is read, so the row also shows that the
        // new arguments are appended to it.
        qorm.addArgument("/a/app");
        {
            // Active during this one call, which keeps the constructor and destructor traces of
            // Qorm out of the comparison.
            const ScopedAppender scope(capture);
            EXPECT_EQ(&qorm, &qorm.initFromConfigFile(cfg));
        }
        StringList expected = expand(c.expectedArgs);
        expected.insert(expected.begin(), "/a/app");
        EXPECT_EQ(expected, qorm.getArgs());
        EXPECT_EQ(c.expectedWithSplash, qorm.isWithSplash());
        EXPECT_EQ(expand(c.expectedLog), capture.lines());
        // Reading a configuration must leave the library path and the environment variables alone.
        EXPECT_EQ("/r/libzell.dylib", qorm.getLibraryPath());
        EXPECT_EQ(StringList{}, qorm.getEnvVarNames());

        // Taking the values over from a configuration that is not needed afterwards builds
        // the same command line and logs the same.
        CapturingAppender movedCapture;
        Qorm moved;
        moved.addArgument("/a/app");
        {
            const ScopedAppender scope(movedCapture);
            // This overload may empty its argument, so it is handed a copy. The application path
            // is given explicitly here, and passing the process's own path must give the same
            // result as the overload above.
            CfgFile consumed(cfg);
            EXPECT_EQ(&moved, &moved.initFromConfigFile(std::move(consumed),
                                                        SysInfo::getProcessModulePath()));
        }
        EXPECT_EQ(expected, moved.getArgs());
        EXPECT_EQ(c.expectedWithSplash, moved.isWithSplash());
        EXPECT_EQ(expand(c.expectedLog), movedCapture.lines());
    }
}

TEST(QormInitFromConfigFile, ReadsALoadedConfigurationFile) {
    testsupport::TempDir tmp;
    const std::string cfgPath = tmp / "app.cfg";
    // The repeated app.classpath key must collect both values; if the second line replaced the
    // first, the joined class path would lack /a.kab.
    testsupport::writeFile(cfgPath, "[Application]\n"
                                    "app.classpath=/a.kab\n"
                                    "app.classpath=/b.kab\n"
                                    "app.mainclass=Main\n"
                                    "[YeltOptions]\n"
                                    "yelt-options=-Xmx1g\n"
                                    "[ArgOptions]\n"
                                    "arguments=one\n");
    const LogCapture capture;
    Qorm qorm;
    qorm.addArgument("/a/app");
    qorm.initFromConfigFile(CfgFile::load(cfgPath));
    EXPECT_EQ((StringList{"/a/app", "-classpath", "/a.kab:/b.kab", "-Xmx1g",
                          "-Dtavik.app-path=" + SysInfo::getProcessModulePath(), "Main", "one"}),
              qorm.getArgs());
}

// ---------------------------------------------------------------------------------------
// Launch-data blocks through the exported table

const QormlLauncherApiTable& api() {
    return *qormLauncherGetAPI();
}

// unique_ptr skips its deleter for a null pointer, so closeHandle is called for real handles only.
struct HandleCloser {
    void operator()(void* handle) const { api().closeHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The expected bytes of a block filled at `base`.
class Image {
public:
    Image(std::size_t size, const unsigned char* blockBase) : bytes(size, 0), base(blockBase) {}
    // `at` is where the pointer is stored and `target` the offset it points to: pointer(16, 43)
    // puts the address base + 43 into bytes 16 to 23.
    Image& pointer(std::size_t at, std::size_t target) { return store(at, base + target); }
    Image& null(std::size_t at) { return store(at, static_cast<const unsigned char*>(nullptr)); }
    Image& int32(std::size_t at, std::int32_t v) { return store(at, v); }
    // Copies the terminating zero too, so a string takes its length plus one byte; "/L" at 40
    // fills 40 to 42. The caller must leave that much room in `bytes`.
    Image& text(std::size_t at, const char* s) {
        std::memcpy(&bytes[at], s, std::strlen(s) + 1);
        return *this;
    }
    std::vector<unsigned char> bytes;

private:
    // Uses memcpy because the layout has no padding: a pointer may have to go to an offset such as
    // 43, where a direct store through a pointer of its type would be misaligned.
    template <class T> Image& store(std::size_t at, T v) {
        std::memcpy(&bytes[at], &v, sizeof v);
        return *this;
    }
    const unsigned char* base;
};

// `fill` builds the description, `size` is the block size it must lead to, and `image` gives the
// bytes expected for a buffer at the given address.
struct WorkedBlock {
    std::string name;
    std::function<void(Qorm&)> fill;
    int size;
    std::function<Image(const unsigned char*)> image;
};

// A block begins with 40 bytes of header: library path pointer at 0, argument count at 8, variable
// count at 12, then the pointers to the arguments at 16, the variable names at 24 and the values
// at 32. The path text follows, then each array directly before its own strings. Offsets assume
// pointers of 8 bytes.
const WorkedBlock workedBlocks[] = {
    {"empty description", [](Qorm&) {}, 49,
     [](const unsigned char* base) {
         Image img(49, base);
         // The empty path takes the single byte at 40. The argument array at 41 still has its
         // closing null, which ends at 49. The variable arrays have no such terminator, so without
         // variables they take no space and both pointers name the end of the block.
         img.pointer(0, 40).int32(8, 0).int32(12, 0).pointer(16, 41).pointer(24, 49);
         img.pointer(32, 49).text(40, "").null(41);
         return img;
     }},
    {"library /L, arguments a and bc, N=v",
     [](Qorm& q) {
         q.setLibraryPath("/L").addArgument("a").addArgument("bc").addEnvVariable("N", "v");
     },
     92,
     [](const unsigned char* base) {
         Image img(92, base);
         // "/L" ends at 43. Three argument slots run from 43 to 67, with "a" at 67 and "bc" at 69.
         // The one name pointer is at 72 with "N" at 80, and the one value pointer at 82 with "v"
         // at 90, so the block ends at 92.
         img.pointer(0, 40).int32(8, 2).int32(12, 1).pointer(16, 43).pointer(24, 72);
         img.pointer(32, 82).text(40, "/L");
         img.pointer(43, 67).pointer(51, 69).null(59).text(67, "a").text(69, "bc");
         img.pointer(72, 80).text(80, "N");
         img.pointer(82, 90).text(90, "v");
         return img;
     }},
};

// A filler for fresh buffers: a byte that still has this value afterwards shows that the fill did
// not write there.
const unsigned char untouched = 0xa5;

TEST(QormlLauncherDataBlock, FillsTheWorkedBlocksOnlyWhenTheBufferIsLargeEnough) {
    const std::string need = "TRACE QormLauncher:319 initQormlLauncherData: Need ";
    for (const WorkedBlock& w : workedBlocks) {
        // One byte too few must be refused, an exact fit accepted, and ten spare bytes left as
        // they were.
        for (const int extra : {-1, 0, 10}) {
            SCOPED_TRACE(w.name + ", buffer size extra " + std::to_string(extra));
            Qorm qorm;
            w.fill(qorm);
            const Handle handle(qorm.exportLauncher());
            std::vector<unsigned char> buffer(static_cast<std::size_t>(w.size + extra), untouched);

            // Opened after the export, so just the measuring and filling below are logged.
            const LogCapture capture;
            // Measured twice to show that measuring changes nothing in the handle and can be
            // repeated.
            EXPECT_EQ(w.size, api().getQormlLauncherDataSize(handle.get()));
            EXPECT_EQ(w.size, api().getQormlLauncherDataSize(handle.get()));
            QormlLauncherData* const block =
                api().initQormlLauncherData(handle.get(), buffer.data(), w.size + extra);

            const std::string sizeText = std::to_string(w.size);
            // Three of these lines: one for each measurement and one from the fill, which computes
            // the size again. It is logged even when the buffer is then refused.
            StringList expectedLog(3, need + sizeText + " bytes for QormlLauncherData buffer");
            if (extra < 0) {
                EXPECT_EQ(nullptr, block);
                // A refusal must happen before the first byte is written, not halfway through.
                EXPECT_EQ(std::vector<unsigned char>(buffer.size(), untouched), buffer);
            } else {
                // The block starts at the beginning of the caller's buffer; the fill allocates
                // nothing that the caller would have to release.
                EXPECT_EQ(static_cast<void*>(buffer.data()), static_cast<void*>(block));
                const std::vector<unsigned char> filled(buffer.begin(), buffer.begin() + w.size);
                // Compares the complete block, pointers included, so a shift of a single field
                // shows up here.
                EXPECT_EQ(w.image(buffer.data()).bytes, filled);
                EXPECT_EQ(std::vector<unsigned char>(static_cast<std::size_t>(extra), untouched),
                          std::vector<unsigned char>(buffer.begin() + w.size, buffer.end()));
                expectedLog.push_back("TRACE QormLauncher:316 initQormlLauncherData: Initialized " +
                                      sizeText + " bytes at " + addressText(buffer.data()) +
                                      " address");
            }
            EXPECT_EQ(expectedLog, capture.lines());
        }
    }
}

TEST(QormlLauncherDataBlock, ReadsBackThroughTheHeaderAsARuntimeWould) {
    Qorm qorm;
    qorm.setLibraryPath("/r/libzell.dylib").addArgument("/a/app").addArgument("-Dx=1");
    qorm.addEnvVariable("A", "1").addEnvVariable("B", "");
    const Handle handle(qorm.exportLauncher());
    const LogCapture capture;
    const int size = api().getQormlLauncherDataSize(handle.get());
    // Sized exactly as measured, so under the address sanitizer a write past the reported size
    // would be caught.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(size));
    const QormlLauncherData* const block =
        api().initQormlLauncherData(handle.get(), buffer.data(), size);
    ASSERT_NE(nullptr, block);

    EXPECT_STREQ("/r/libzell.dylib", block->zellLibPath);
    ASSERT_EQ(2, block->zellArgCount);
    EXPECT_STREQ("/a/app", entryAt(block->zellArgs, 0));
    EXPECT_STREQ("-Dx=1", entryAt(block->zellArgs, 1));
    // Position 2 is one past the counted arguments and holds the closing null.
    EXPECT_EQ(nullptr, entryAt(block->zellArgs, 2));
    ASSERT_EQ(2, block->envVarCount);
    EXPECT_STREQ("A", entryAt(block->envVarNames, 0));
    EXPECT_STREQ("B", entryAt(block->envVarNames, 1));
    EXPECT_STREQ("1", entryAt(block->envVarValues, 0));
    EXPECT_STREQ("", entryAt(block->envVarValues, 1));
    // The last string ends exactly at the end of the block.
    EXPECT_EQ(reinterpret_cast<const char*>(buffer.data()) + size - 1,
              entryAt(block->envVarValues, 1));
}

TEST(QormlLauncherDataBlock, HandleKeepsTheDescriptionAtExportTime) {
    Qorm qorm;
    qorm.setLibraryPath("/L");
    const Handle handle(qorm.exportLauncher());
    // The changes come after the export and must not reach the handle.
    qorm.addArgument("late").addEnvVariable("N", "v").setLibraryPath("/longer/path");
    const LogCapture capture;
    // 40 for the header, 3 for "/L" with its zero and 8 for the null that closes the empty
    // argument list: 51. The late argument or variable would make it larger.
    EXPECT_EQ(40 + 3 + 8, api().getQormlLauncherDataSize(handle.get()));
}

// The handle shares the fields with its Qorm: it outlives it, and a later change of the Qorm
// leaves the fields the handle holds as they were and reaches the next export only.
TEST(QormlLauncherDataBlock, HandleOutlivesItsQormAndKeepsItsFieldsApartFromLaterChanges) {
    auto qorm = std::make_unique<Qorm>();
    qorm->setLibraryPath("/L").addArgument("a");
    const Handle first(qorm->exportLauncher());
    qorm->addArgument("bc").addEnvVariable("N", "v");
    const Handle second(qorm->exportLauncher());
    // This change is made after both exports, so each handle must still report "/L". Destroying
    // the Qorm next proves that the handles keep their fields alive by themselves.
    qorm->setLibraryPath("/other");
    qorm.reset();

    const LogCapture capture;
    // Large enough for both blocks, which need 61 and 92 bytes. The second fill reuses the buffer
    // and overwrites the first block, so the first one is checked completely before.
    std::vector<unsigned char> buffer(200);
    const QormlLauncherData* block =
        api().initQormlLauncherData(first.get(), buffer.data(), static_cast<int>(buffer.size()));
    ASSERT_NE(nullptr, block);
    EXPECT_STREQ("/L", block->zellLibPath);
    ASSERT_EQ(1, block->zellArgCount);
    EXPECT_STREQ("a", entryAt(block->zellArgs, 0));
    EXPECT_EQ(0, block->envVarCount);

    block =
        api().initQormlLauncherData(second.get(), buffer.data(), static_cast<int>(buffer.size()));
    ASSERT_NE(nullptr, block);
    EXPECT_STREQ("/L", block->zellLibPath);
    ASSERT_EQ(2, block->zellArgCount);
    EXPECT_STREQ("bc", entryAt(block->zellArgs, 1));
    ASSERT_EQ(1, block->envVarCount);
    EXPECT_STREQ("N", entryAt(block->envVarNames, 0));
    EXPECT_STREQ("v", entryAt(block->envVarValues, 0));
}

TEST(QormlLauncherDataBlock, TableIsOneInstanceAndClosingNullDoesNothing) {
    const QormlLauncherApiTable* const table = qormLauncherGetAPI();
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(table, qormLauncherGetAPI());
    EXPECT_NE(nullptr, table->closeHandle);
    EXPECT_NE(nullptr, table->getQormlLauncherDataSize);
    EXPECT_NE(nullptr, table->initQormlLauncherData);
    // Run in a child so that a crash on null would show as an abnormal end there and not take the
    // whole test program down.
    const ChildResult r = runInChild([table] {
        table->closeHandle(nullptr);
        return 0;
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(0, r.exitCode);
}

// Blocks of 2^31 bytes or more are refused by the layout arithmetic that every region and
// string of the walk goes through (a real description that large would need gigabytes).
TEST(QormlLauncherDataLayout, RefusesPositionsPastTheSizeLimit) {
    using QormlLauncherDataLayout::advance;
    using QormlLauncherDataLayout::maxSize;
    // The largest size that the int in the API can express, 2147483647.
    EXPECT_EQ((std::uint64_t{1} << 31) - 1, maxSize);

    struct Case {
        std::optional<std::uint64_t> expected; // nullopt: refused
        std::uint64_t position;
        std::uint64_t bytes;
    };
    // The limit itself is allowed: 40 + (maxSize - 40) gives maxSize, while one byte more is
    // refused. With UINT64_MAX and 1 the sum would wrap to 0 and look small, so comparing the
    // plain sum with the limit would not be enough. The last row adds nothing, yet a position
    // already past the limit is refused as well.
    const Case cases[] = {
        {49, 40, 9},
        {0, 0, 0},
        {maxSize, maxSize - 1, 1},
        {maxSize, maxSize, 0},
        {maxSize, 40, maxSize - 40},
        {std::nullopt, maxSize, 1},
        {std::nullopt, 40, maxSize - 39},
        {std::nullopt, 0, UINT64_MAX},
        {std::nullopt, UINT64_MAX, 1},
        {std::nullopt, maxSize + 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + " + " + std::to_string(c.bytes));
        if (c.expected) {
            // Accepted rows end here, so that the code below handles refusals only.
            EXPECT_EQ(*c.expected, advance(c.position, c.bytes));
            continue;
        }
        try {
            advance(c.position, c.bytes);
            // Reached when advance() returned normally; without it a missing exception would go
            // unnoticed.
            ADD_FAILURE() << "not refused";
        } catch (const TvkError<std::runtime_error>& e) {
            EXPECT_STREQ("QormLauncher(262) at advance(): QormlLauncherData buffer would exceed "
                         "2147483647 bytes",
                         e.what());
        }
    }
}

// ---------------------------------------------------------------------------------------
// Launching against the test runtime

// Launches and turns a failure into its what() line on the standard error stream.
int launchReporting(const Qorm& qorm) {
    try {
        qorm.launch();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        // Differs from 0, and the message on stderr tells the tests which step failed.
        return 3;
    }
    return 0;
}

// The block size for the description, by the layout's rules.
std::size_t blockSize(const Qorm& q) {
    std::vector<std::pair<std::string, std::string>> env;
    for (std::size_t i = 0; i < q.getEnvVarNames().size(); ++i) {
        // Names and values are kept in two lists of equal length; the same index makes a pair.
        env.emplace_back(q.getEnvVarNames()[i], q.getEnvVarValues()[i]);
    }
    return testsupport::launchDataSize(q.getLibraryPath(), q.getArgs(), env);
}

class QormLaunch : public ::testing::Test {
protected:
    // Runs `body` in a child. Under the leak checker the child checks itself once `body` has
    // returned, since a child never reaches the check at exit; a leak gives
    // childexit::leakFound.
    ChildResult run(const StringList& env, const std::function<int()>& body) {
        return runInChild([&] {
            testsupport::applyEnvChanges(env);
            const int code = body();
#ifdef TVK_TEST_WITH_ASAN
            // The recoverable variant returns its finding instead of ending the process, so a leak
            // can be reported through the exit code. It takes precedence over the code of `body`.
            if (__lsan_do_recoverable_leak_check() != 0) {
                return testsupport::childexit::leakFound;
            }
#endif
            return code;
        });
    }
    // Starts with debug output and library path unset, whatever the surrounding environment holds.
    // A test that wants debug lines appends "TAVIK_DEBUG=true" behind the bare name and relies on
    // the later entry taking effect.
    StringList runtimeEnv(int exitCode = 0, const std::string& recordEnv = "") const {
        StringList env = testsupport::runtimeEnv(record, exitCode, false, recordEnv);
        env.push_back("TAVIK_DEBUG");
        env.push_back("DYLD_LIBRARY_PATH");
        return env;
    }
    // Call it after run() has returned: the record is written in the child, and the file is the
    // way its contents reach this process.
    std::vector<RuntimeCall> calls() const {
        return testsupport::readRuntimeRecord(record);
    }

    // Must stay declared before `record`, which is initialised from it.
    testsupport::TempDir tmp;
    const std::string record = tmp / "record.txt";
};

TEST_F(QormLaunch, PassesArgumentsSlotsAndEnvironmentToTheEntry) {
    const ChildResult r = run(runtimeEnv(0, "TVK_QL_VAR"), [] {
        Qorm qorm;
        qorm.setLibraryPath(runtimePath).addArgument("/a/app").addArgument("-Dx=1");
        qorm.addArgument("");
        // DYLD_LIBRARY_PATH and TVK_QL_VAR are the two variables compared below, with the values
        // the entry itself saw.
        qorm.addEnvVariable("DYLD_LIBRARY_PATH", ":/a").addEnvVariable("TVK_QL_VAR", "v 1");
        return launchReporting(qorm);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("", r.err);

    const std::vector<RuntimeCall> recorded = calls();
    // An ASSERT, because the next line would otherwise index into an empty list.
    ASSERT_EQ(1u, recorded.size());
    const RuntimeCall& call = recorded[0];
    EXPECT_EQ(3, call.argc);
    EXPECT_EQ((StringList{"/a/app", "-Dx=1", ""}), call.args);
    EXPECT_TRUE(call.terminated);
    EXPECT_TRUE(call.zerosOk);
    // The keys are positions in the entry's parameter list: two empty strings at 7 and 8, then the
    // name twice. The zero and null parameters around them are covered by zerosOk.
    const std::map<int, std::optional<std::string>> strings = {
        {7, ""}, {8, ""}, {9, "yelt"}, {10, "yelt"}};
    EXPECT_EQ(strings, call.strings);
    const std::map<std::string, std::optional<std::string>> env = {{"DYLD_LIBRARY_PATH", ":/a"},
                                                                   {"TVK_QL_VAR", "v 1"}};
    EXPECT_EQ(env, call.env);
}

TEST_F(QormLaunch, DebugLinesOnlyWhenTavikDebugIsExactlyTrue) {
    // The variable's line is last, so the row without a variable can expect the same list minus
    // its final element.
    const StringList debugLines = {"zell lib: [" + runtimePath + "]", "zell arg[0]: [/a/app]",
                                   "zell arg[1]: [-Dx=1]", "env var[0]: DYLD_LIBRARY_PATH=[:/a]"};
    struct Case {
        StringList expectedLines;
        std::optional<std::string> debug;
        bool withVariable;
    };
    const Case cases[] = {
        {debugLines, std::string("true"), true},
        {StringList(debugLines.begin(), debugLines.end() - 1), std::string("true"), false},
        {{}, std::string("TRUE"), true},
        {{}, std::string("true "), true},
        {{}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debug.value_or("(unset)") + (c.withVariable ? " with" : " without") +
                     " a variable");
        // Calls are added to an existing record, so a leftover from the previous row would spoil
        // the count of one below.
        std::remove(record.c_str());
        StringList env = runtimeEnv();
        env.push_back(c.debug ? "TAVIK_DEBUG=" + *c.debug : "TAVIK_DEBUG");
        const ChildResult r = run(env, [&c] {
            Qorm qorm;
            qorm.setLibraryPath(runtimePath).addArgument("/a/app").addArgument("-Dx=1");
            if (c.withVariable) {
                qorm.addEnvVariable("DYLD_LIBRARY_PATH", ":/a");
            }
            return launchReporting(qorm);
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(0, r.exitCode);
        EXPECT_EQ(c.expectedLines, r.errLines());
        const std::vector<RuntimeCall> recorded = calls();
        ASSERT_EQ(1u, recorded.size());
        // The entry must see the variable whether or not debugging is on, and must find it unset
        // when the description has none.
        EXPECT_EQ(c.withVariable ? std::optional<std::string>(":/a") : std::nullopt,
                  recorded[0].env.at("DYLD_LIBRARY_PATH"));
    }
}

TEST_F(QormLaunch, TraceLinesPrecedeTheDebugLines) {
    StringList env = runtimeEnv();
    env.push_back("TAVIK_DEBUG=true");
    const ChildResult r = run(env, [] {
        Qorm qorm;
        qorm.setLibraryPath(runtimePath).addArgument("/a/app").addArgument("-Dx=1");
        qorm.addEnvVariable("DYLD_LIBRARY_PATH", ":/a");
        // Declared after the Qorm and therefore gone before it: neither the constructor nor the
        // destructor trace ends up on stderr, which leaves the eight lines expected below.
        StderrAppender toStderr;
        const ScopedAppender scope(toStderr);
        return launchReporting(qorm);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(0, r.exitCode);

    // Must repeat the description built in the child, which the parent cannot see; it serves to
    // work out the block size.
    Qorm reference;
    reference.setLibraryPath(runtimePath).addArgument("/a/app").addArgument("-Dx=1");
    reference.addEnvVariable("DYLD_LIBRARY_PATH", ":/a");
    const std::string sizeText = std::to_string(blockSize(reference));
    StringList lines = r.errLines();
    ASSERT_EQ(8u, lines.size());
    const std::regex initialized("TRACE QormLauncher:316 initQormlLauncherData: Initialized " +
                                 sizeText + " bytes at 0x[0-9a-f]+ address");
    // The block's address differs from run to run, so this line is matched by pattern and then
    // replaced by a fixed text. That way the comparison of the whole list still checks its
    // position.
    EXPECT_TRUE(std::regex_match(lines[2], initialized)) << lines[2];
    lines[2] = "(Initialized)";
    const std::string need = "TRACE QormLauncher:319 initQormlLauncherData: Need " + sizeText +
                             " bytes for QormlLauncherData buffer";
    EXPECT_EQ((StringList{need, need, "(Initialized)",
                          "TRACE QormLauncher:207 launch: QORM library: \"" + runtimePath + "\"",
                          "zell lib: [" + runtimePath + "]", "zell arg[0]: [/a/app]",
                          "zell arg[1]: [-Dx=1]", "env var[0]: DYLD_LIBRARY_PATH=[:/a]"}),
              lines);
}

TEST_F(QormLaunch, NonZeroEntryResultFails) {
    struct Case {
        StringList expectedErr;
        int exitCode;
    };
    // A negative result counts as a failure just like a positive one, and the message does not
    // depend on the value.
    const Case cases[] = {
        {{}, 0},
        {{std::string("QormLauncher(214) at launch(): ") + testsupport::launchFailed}, 1},
        {{std::string("QormLauncher(214) at launch(): ") + testsupport::launchFailed}, 2},
        {{std::string("QormLauncher(214) at launch(): ") + testsupport::launchFailed}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exitCode);
        std::remove(record.c_str());
        const ChildResult r = run(runtimeEnv(c.exitCode), [] {
            Qorm qorm;
            qorm.setLibraryPath(runtimePath).addArgument("/a/app");
            return launchReporting(qorm);
        });
        ASSERT_TRUE(r.exited);
        // 3 comes from launchReporting, which caught the exception; it is not the entry's own
        // result.
        EXPECT_EQ(c.expectedErr.empty() ? 0 : 3, r.exitCode);
        EXPECT_EQ(c.expectedErr, r.errLines());
        // A failing result must not lead to a second attempt.
        EXPECT_EQ(1u, calls().size());
    }
}

// Asks the loader for its message in this process, since the wording belongs to the system.
// "(opened)" is a marker that cannot match, should the library unexpectedly load.
std::string loaderOpenError(const std::string& path) {
    if (void* h = dlopen(path.c_str(), RTLD_LAZY)) {
        dlclose(h);
        return "(opened)";
    }
    return dlerror();
}

std::string loaderSymbolError(const std::string& path, const char* name) {
    void* h = dlopen(path.c_str(), RTLD_LAZY);
    if (!h) {
        return "(not opened)";
    }
    // Discards an older error, so that the text fetched after dlsym belongs to dlsym.
    dlerror();
    void* const sym = dlsym(h, name);
    const char* const text = dlerror();
    // Copied into a string before dlclose, because further loader calls may overwrite the text
    // that dlerror returned.
    const std::string result = sym ? "(found)" : (text ? text : "");
    dlclose(h);
    return result;
}

TEST_F(QormLaunch, LibraryFailuresLeaveBeforeTheEntryAndTheDebugLines) {
    const std::string missing = tmp / "missing/libzell.dylib";
    const std::string text = tmp / "text/libzell.dylib";
    // A file that exists but is no library makes dlopen fail for another reason than a missing
    // path does.
    testsupport::writeFile(text, "this is not a library\n");
    struct Case {
        std::string expectedWhat;
        std::string path;
    };
    const Case cases[] = {
        {"UnixDll(39) at loadLibrary(): dlopen(" + missing +
             ") failed. Error: " + loaderOpenError(missing),
         missing},
        {"UnixDll(39) at loadLibrary(): dlopen(" + text +
             ") failed. Error: " + loaderOpenError(text),
         text},
        {"UnixDll(58) at getFunction(): dlsym(" + noEntryPath +
             ", ZELL_Launch) failed. Error: " + loaderSymbolError(noEntryPath, "ZELL_Launch"),
         noEntryPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        StringList env = runtimeEnv();
        // With debugging on, an error line standing alone proves that the library and its entry
        // are resolved before any debug line is written.
        env.push_back("TAVIK_DEBUG=true");
        const ChildResult r = run(env, [&c] {
            Qorm qorm;
            qorm.setLibraryPath(c.path).addArgument("/a/app");
            return launchReporting(qorm);
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(3, r.exitCode);
        EXPECT_EQ(StringList{c.expectedWhat}, r.errLines());
        // No entry may have been reached, not even in the row whose library does load.
        EXPECT_EQ(0u, calls().size());
    }
}

TEST_F(QormLaunch, RefusedVariableIsLoggedAndTheLaunchGoesOn) {
    StringList env = runtimeEnv(0, "TVK_QL_B");
    env.push_back("TAVIK_DEBUG=true");
    // The bare name clears the variable first, so the "2" in the record can come from the launch
    // alone.
    env.push_back("TVK_QL_B");
    const ChildResult r = run(env, [] {
        Qorm qorm;
        qorm.setLibraryPath(runtimePath).addArgument("/a/app");
        // The same refusal as in the test of qormLauncherStartQorm, here through launch() and a
        // loaded library: the empty name at index 0 is reported, and the launch still succeeds.
        qorm.addEnvVariable("", "x").addEnvVariable("TVK_QL_B", "2");
        return launchReporting(qorm);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ((StringList{"zell lib: [" + runtimePath + "]", "zell arg[0]: [/a/app]",
                          "env var[0]: =[x]", "env var[1]: TVK_QL_B=[2]", "setenv(0) failed"}),
              r.errLines());
    const std::vector<RuntimeCall> recorded = calls();
    ASSERT_EQ(1u, recorded.size());
    EXPECT_EQ(std::optional<std::string>("2"), recorded[0].env.at("TVK_QL_B"));
}

TEST_F(QormLaunch, LaunchesTheSameObjectTwice) {
    const ChildResult r = run(runtimeEnv(), [] {
        Qorm qorm;
        qorm.setLibraryPath(runtimePath).addArgument("/a/app").addArgument("-Dx=1");
        const int first = launchReporting(qorm);
        const int second = launchReporting(qorm);
        // Keeps the two outcomes apart: 3 means that only the second launch failed, 30 only the
        // first, 33 both.
        return first * 10 + second;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("", r.err);
    const std::vector<RuntimeCall> recorded = calls();
    ASSERT_EQ(2u, recorded.size());
    for (const RuntimeCall& call : recorded) {
        // The runtime counts its calls per load: each launch closed its last reference to the
        // library, so the second launch loaded it afresh.
        EXPECT_EQ(0, call.index);
        EXPECT_EQ((StringList{"/a/app", "-Dx=1"}), call.args);
    }
}

// Bytes of private writable memory the process has mapped, as the data limit counts them.
std::uint64_t dataMappedBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 7, "VmData:") == 0) {
            // The line gives the amount in kB after 7 characters of label. stoull skips the blanks
            // and stops at the unit, so "VmData: 2048 kB" yields 2048 * 1024 = 2097152.
            return std::stoull(line.substr(7)) * 1024;
        }
    }
    return 0;
}

TEST_F(QormLaunch, NoBlockWhenTheAllocationFails) {
    StringList env = runtimeEnv();
    env.push_back("TAVIK_DEBUG=true");
    const ChildResult r = run(env, [] {
        // 64 MiB. The block has to hold a copy of this argument and so needs more than that in one
        // piece.
        const std::size_t big = 64u << 20;
        Qorm qorm;
        // The string must exist before the mapped memory is measured; otherwise it would use up
        // the room itself.
        qorm.setLibraryPath(runtimePath).addArgument(std::string(big, 'x'));
        NopLogAppender quiet;
        const ScopedAppender scope(quiet);
        // The exported handle shares the description; there is room for half the block only.
        const std::uint64_t mapped = dataMappedBytes();
        if (mapped == 0) {
            return testsupport::skipChild("no VmData line in /proc/self/status: the data limit "
                                          "cannot be placed");
        }
        rlimit limit{};
        // Read first to keep the hard limit as it is; just the soft limit is changed.
        getrlimit(RLIMIT_DATA, &limit);
        // Leaves 32 MiB on top of what is in use, too little for a block of over 64 MiB but enough
        // for small allocations such as the error texts. The limit applies to the child alone.
        limit.rlim_cur = mapped + big / 2;
        if (setrlimit(RLIMIT_DATA, &limit) != 0) {
            return testsupport::skipChild(std::string("setrlimit(RLIMIT_DATA) failed: ") +
                                          std::strerror(errno));
        }
        return launchReporting(qorm);
    });
    // Comes before the checks, because a child that could not set up the limit ends with a code
    // other than the 3 expected below.
    SKIP_IF_CHILD_SKIPPED(r);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(3, r.exitCode);
    EXPECT_EQ((StringList{std::strerror(ENOMEM),
                          "QormLauncher(205) at launch(): Failed to create the launch data for "
                          "QORM"}),
              r.errLines());
    // Without a block the launch must stop before the entry is called.
    EXPECT_EQ(0u, calls().size());
}

} // namespace
