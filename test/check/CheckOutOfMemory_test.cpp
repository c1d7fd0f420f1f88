// tavik-check as memory runs out: each allocation of a whole check failing in turn must end in a
// report, never in an exception that escapes the check or in the end of the process (the
// standard library's directory listing ends it when an allocation fails inside it), and a
// report that differs from the undisturbed one must say so with an error finding. The command
// around the check ends in a status and one line.
#include "share/native/check/BundleCheck.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "share/native/check/CheckCommand.h"
#include "share/native/check/CheckOutput.h"
#include "test/support/FailingAllocations.h"
#include "test/support/ScopedEnv.h"
#include "test/support/TempBundle.h"
#include "test/support/TestNames.h"

namespace {

using testsupport::Bundle;

// The report as "severity code" lines, in order.
std::vector<std::string> findings(const check::Report& r) {
    std::vector<std::string> out;
    for (const check::Diagnostic& d : r.diagnostics) {
        out.push_back(std::string(check::severityName(d.severity)) + " " + d.code);
    }
    return out;
}

bool hasError(const check::Report& r) {
    for (const check::Diagnostic& d : r.diagnostics) {
        if (d.severity == check::Severity::Error) {
            return true;
        }
    }
    return false;
}

// A bundle whose check goes through every step: configuration findings, a suppression comment
// that silences nothing, a relative class path found from here and not from / (the Finder
// comparison), a package name for the per-user search. No Info.plist, so that no parse is
// forked. The relative path is missing from /, so that the names beside it are listed.
void everyStep(Bundle& b) {
    b.installRuntime(testsupport::Runtime::Library);
    b.writePackage("com.demo\n");
    b.writeCfg("[Application]\n; tavik-check: ignore=no-main\napp.mainclass=Main\n"
               "app.classpath=found.kab\n#comment\n");
    testsupport::writeFile(b.inTmp("found.kab"), "");
    ::unlink(b.infoPlistPath().c_str());
}

TEST(CheckOutOfMemory, EveryFailedAllocationEndsInAReport) {
#ifdef TVK_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers replace the allocator";
#endif
    Bundle b;
    everyStep(b);
    testsupport::ScopedEnv home("HOME", b.home().c_str());
    const std::string cwd = b.tmpDir();
    std::vector<char> saved(4096);
    ASSERT_NE(nullptr, ::getcwd(saved.data(), saved.size()));
    ASSERT_EQ(0, ::chdir(cwd.c_str()));
    check::Options options;
    options.bundle = b.root();

    const check::Report undisturbed = check::checkBundle(options);
    ASSERT_FALSE(hasError(undisturbed)) << check::formatText(undisturbed);
    long total = 0;
    {
        const testsupport::FailingAllocations counting;
        check::checkBundle(options);
        total = counting.counted();
    }
    ASSERT_LT(100, total);
    for (long n = 1; n <= total; ++n) {
        check::Report r;
        std::string escaped;
        {
            const testsupport::FailingAllocations failing(n);
            try {
                r = check::checkBundle(options);
            } catch (const std::exception& e) {
                escaped = e.what();
            } catch (...) {
                escaped = "an exception of no known type";
            }
        }
        if (!escaped.empty()) {
            ADD_FAILURE() << "allocation " << n << " of " << total << ": " << escaped
                          << " escaped the check";
            continue;
        }
        if (findings(r) != findings(undisturbed)) {
            EXPECT_TRUE(hasError(r)) << "allocation " << n << " of " << total << "\n"
                                     << check::formatText(r);
        }
    }
    ASSERT_EQ(0, ::chdir(saved.data()));
}

} // namespace

namespace {

// Bundles whose check lists folders the first one does not: no failed allocation there may
// end the check either.
struct ListingCase {
    const char* name;
    void (*setup)(Bundle&);
};

void PrintTo(const ListingCase& c, std::ostream* os) {
    *os << c.name;
}

// A thin x86_64 Mach-O header without load commands.
const std::string bareMachO =
    std::string("\xCF\xFA\xED\xFE\x07\x00\x00\x01\x03\x00\x00\x00\x02", 13) +
    std::string(19, '\0');

const ListingCase listingCases[] = {
    // The walk through the bundle for its binaries.
    {"Mach-O launcher",
     [](Bundle& b) {
         testsupport::writeFile(b.exePath(), bareMachO);
         testsupport::writeFile(b.path("Contents/Frameworks/libnative.dylib"), bareMachO);
     }},
    // The search below Contents/MacOS.
    {"launcher moved into a folder",
     [](Bundle& b) {
         testsupport::makeDirs(b.binDir() + "/sub/deeper");
         ::rename(b.exePath().c_str(), (b.binDir() + "/sub/deeper/Demo").c_str());
     }},
    // The look for the library one directory too deep.
    {"runtime one directory too deep",
     [](Bundle& b) {
         const std::string deeper = b.runtimeDir() + "/extra/" + testsupport::firstLibCandidate;
         testsupport::makeDirs(deeper.substr(0, deeper.rfind('/')));
         ::rename(b.libPath().c_str(), deeper.c_str());
     }},
};

class CheckOutOfMemoryListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(CheckOutOfMemoryListing, EveryFailedAllocationEndsInAReport) {
#ifdef TVK_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers replace the allocator";
#endif
    Bundle b;
    everyStep(b);
    GetParam().setup(b);
    testsupport::ScopedEnv home("HOME", b.home().c_str());
    check::Options options;
    options.bundle = b.root();
    long total = 0;
    {
        const testsupport::FailingAllocations counting;
        check::checkBundle(options);
        total = counting.counted();
    }
    // Each listing allocates several times over: every third allocation reaches each of them
    // and keeps the sweep short.
    for (long n = 1; n <= total; n += 3) {
        const testsupport::FailingAllocations failing(n);
        try {
            check::checkBundle(options);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "allocation " << n << " of " << total << ": " << e.what()
                          << " escaped the check";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Check, CheckOutOfMemoryListing, ::testing::ValuesIn(listingCases),
                         testsupport::rowName<ListingCase>);

// The command around the check: reading the arguments and writing the report. A failure there
// is one line on the standard error stream and exit status 2, never an end of the process. (The JSON
// and SARIF reports are made by a library that asserts its own invariants when an allocation
// fails inside it, in a build with assertions: they are left out. The gcc lines are made as the
// text is.)
TEST(CheckOutOfMemory, EveryFailedAllocationOfTheCommandEndsInAStatus) {
#ifdef TVK_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers replace the allocator";
#endif
    Bundle b;
    everyStep(b);
    testsupport::ScopedEnv home("HOME", b.home().c_str());
    {
        const std::vector<std::string> args{"--format", "text", b.root()};
        std::ostringstream undisturbedOut, undisturbedErr;
        const int undisturbed = check::runCommand(args, undisturbedOut, undisturbedErr);
        ASSERT_EQ(1, undisturbed) << undisturbedErr.str();
        long total = 0;
        {
            std::ostringstream out, err;
            const testsupport::FailingAllocations counting;
            check::runCommand(args, out, err);
            total = counting.counted();
        }
        for (long n = 1; n <= total; ++n) {
            std::ostringstream out, err;
            int status = -1;
            std::string escaped;
            {
                const testsupport::FailingAllocations failing(n);
                try {
                    status = check::runCommand(args, out, err);
                } catch (const std::exception& e) {
                    escaped = e.what();
                }
            }
            if (!escaped.empty()) {
                ADD_FAILURE() << "allocation " << n << " of " << total << ": " << escaped
                              << " escaped the command";
            } else {
                // Nothing makes the bundle pass; what the command itself could not do (make the
                // report, write it) is one line, with status 2.
                EXPECT_TRUE(status == undisturbed || status == 2)
                    << "allocation " << n << ", exit status " << status;
                const std::string line = err.str();
                if (!line.empty()) {
                    EXPECT_EQ(2, status) << "allocation " << n;
                    EXPECT_EQ(0u, line.find("tavik-check: the ")) << line;
                    EXPECT_EQ(line.size() - 1, line.find('\n')) << line;
                }
            }
        }
    }
}

} // namespace
