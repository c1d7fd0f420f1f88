// The Unix parts of SysInfo: reading and setting environment variables, and the closed standard
// descriptors opened on /dev/null.
#include "share/native/common/SysInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "share/native/common/ErrorHandling.h"
#include "test/support/ChildProcess.h"
#include "test/support/TempDir.h"

namespace {

const char kSet[] = "TVK_SYSINFO_TEST_SET";
const char kEmpty[] = "TVK_SYSINFO_TEST_EMPTY";
const char kUnset[] = "TVK_SYSINFO_TEST_UNSET";

// Three variables of this process: one with a value, one set to empty, one unset.
class EnvTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument makes setenv overwrite, so a value inherited from the environment the
        // tests were started in cannot survive.
        ASSERT_EQ(0, ::setenv(kSet, "some value", 1));
        ASSERT_EQ(0, ::setenv(kEmpty, "", 1));
        ASSERT_EQ(0, ::unsetenv(kUnset));
    }
    // kUnset is removed too, because some tests set it. unsetenv succeeds for an absent name, so a
    // test that has already removed a variable needs no special care.
    void TearDown() override {
        ::unsetenv(kSet);
        ::unsetenv(kEmpty);
        ::unsetenv(kUnset);
    }
};

using GetEnvVariableTest = EnvTest;

TEST_F(GetEnvVariableTest, ValueOfSetVariable) {
    EXPECT_EQ("some value", SysInfo::getEnvVariable(kSet));
    // Set to empty still counts as set: the throwing form returns the empty text here.
    EXPECT_EQ("", SysInfo::getEnvVariable(kEmpty));
}

TEST_F(GetEnvVariableTest, UnsetVariableThrowsWithPosition) {
    try {
        SysInfo::getEnvVariable(kUnset);
        FAIL() << "no exception";
    } catch (const TvkErrorBase& e) {
        EXPECT_STREQ("getenv(TVK_SYSINFO_TEST_UNSET) failed. Variable not set", e.rawMessage());
        // The cast goes by the type of the thrown object, so it proves that a handler for either
        // type would catch this error.
        const std::runtime_error* re = dynamic_cast<const std::runtime_error*>(&e);
        ASSERT_NE(nullptr, re);
        // what() is the raw message with the position in front. The position is compared in full,
        // so changing the number or function name given at the throw breaks this test.
        EXPECT_STREQ("UnixSysInfo(38) at getEnvVariable(): getenv(TVK_SYSINFO_TEST_UNSET) failed. "
                     "Variable not set",
                     re->what());
    }
}

TEST_F(GetEnvVariableTest, NothrowFormUsesDefaultOnlyWhenUnset) {
    const struct {
        std::string expected;
        const char* name;
    } cases[] = {
        {"some value", kSet},
        {"", kEmpty},
        {"fallback", kUnset},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, SysInfo::getEnvVariable(std::nothrow, c.name, "fallback")) << c.name;
    }
    EXPECT_EQ("", SysInfo::getEnvVariable(std::nothrow, kUnset, ""));
    // Only the absence of an exception is checked for an empty name, not the value returned.
    EXPECT_NO_THROW(SysInfo::getEnvVariable(std::nothrow, "", "d"));
}

TEST_F(GetEnvVariableTest, IsEnvVariableSet) {
    EXPECT_TRUE(SysInfo::isEnvVariableSet(kSet));
    EXPECT_TRUE(SysInfo::isEnvVariableSet(kEmpty));
    EXPECT_FALSE(SysInfo::isEnvVariableSet(kUnset));
}

// Every call asks the C library again: changes made behind the helpers' back are seen.
TEST_F(GetEnvVariableTest, NothingIsCached) {
    EXPECT_FALSE(SysInfo::isEnvVariableSet(kUnset));
    EXPECT_EQ("d", SysInfo::getEnvVariable(std::nothrow, kUnset, "d"));
    ASSERT_EQ(0, ::setenv(kUnset, "now", 1));
    EXPECT_TRUE(SysInfo::isEnvVariableSet(kUnset));
    EXPECT_EQ("now", SysInfo::getEnvVariable(kUnset));
    EXPECT_EQ("now", SysInfo::getEnvVariable(std::nothrow, kUnset, "d"));
    ASSERT_EQ(0, ::unsetenv(kSet));
    EXPECT_THROW(SysInfo::getEnvVariable(kSet), std::runtime_error);
}

using SetEnvVariableTest = EnvTest;

TEST_F(SetEnvVariableTest, SetsAndOverwrites) {
    SysInfo::setEnvVariable(kUnset, "first");
    EXPECT_STREQ("first", ::getenv(kUnset));
    SysInfo::setEnvVariable(kUnset, "second");
    EXPECT_STREQ("second", ::getenv(kUnset));
    SysInfo::setEnvVariable(kSet, "");
    // EXPECT_STREQ tells a null pointer from "", so this also proves that an empty value does not
    // remove the variable.
    EXPECT_STREQ("", ::getenv(kSet));
    EXPECT_EQ("", SysInfo::getEnvVariable(kSet));
}

TEST_F(SetEnvVariableTest, FailureReportsCallAndErrorText) {
    // setenv rejects an empty name or one containing '=' with EINVAL. The text is taken from
    // strerror because it differs between platforms.
    const std::string invalid = std::strerror(EINVAL);
    const struct {
        std::string expectedWhat;
        std::string name;
        std::string value;
    } cases[] = {
        {"UnixSysInfo(61) at setEnvVariable(): setenv(A=B, v) failed. Error: " + invalid, "A=B",
         "v"},
        {"UnixSysInfo(61) at setEnvVariable(): setenv(, v) failed. Error: " + invalid, "", "v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            SysInfo::setEnvVariable(c.name, c.value);
            // ADD_FAILURE lets the loop go on to the next case, where FAIL would leave the test.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(c.expectedWhat, e.what());
            const TvkErrorBase* base = dynamic_cast<const TvkErrorBase*>(&e);
            ASSERT_NE(nullptr, base);
            EXPECT_EQ("setenv(" + c.name + ", " + c.value + ") failed. Error: " + invalid,
                      base->rawMessage());
        }
    }
}

} // namespace

namespace {

// What descriptor `fd` is: 'n' /dev/null opened for the right direction (reading for 0,
// writing for 1 and 2), 'o' open on something else, 'c' closed.
char describeStandardDescriptor(int fd) {
    struct stat info;
    struct stat devNull;
    if (::fstat(fd, &info) != 0) {
        return 'c';
    }
    // F_GETFL returns other flags as well, such as O_APPEND; the mask leaves only the access mode.
    const int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
    // Comparing device numbers recognises /dev/null however it was opened. st_rdev has a meaning
    // only for device files, hence the S_ISCHR test.
    const bool isNull = ::stat("/dev/null", &devNull) == 0 && S_ISCHR(info.st_mode) &&
                        info.st_rdev == devNull.st_rdev;
    return isNull && mode == (fd == 0 ? O_RDONLY : O_WRONLY) ? 'n' : 'o';
}

// Each closed standard descriptor, alone or with others, is /dev/null afterwards; an open
// one is left as it was, and the next file opened is not a standard descriptor.
TEST(OpenClosedStandardDescriptorsTest, ClosedOnesBecomeDevNull) {
    const struct {
        std::vector<int> closed;
        const char* expected; // describeStandardDescriptor of 0, 1, 2
    } cases[] = {
        {{}, "ooo"},     {{0}, "noo"},    {{1}, "ono"},       {{2}, "oon"},
        {{0, 2}, "non"}, {{1, 2}, "onn"}, {{0, 1, 2}, "nnn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const testsupport::TempDir dir;
        testsupport::writeFile(dir / "input", "");
        // In the child, standard output and error are files; standard input becomes one too.
        const testsupport::ChildResult r = testsupport::runInChild([&c, &dir] {
            const int in = ::open((dir / "input").c_str(), O_RDONLY);
            if (in < 0 || ::dup2(in, 0) < 0) {
                return 2;
            }
            ::close(in);
            for (const int fd : c.closed) {
                ::close(fd);
            }
            SysInfo::openClosedStandardDescriptors();
            std::string seen;
            for (int fd = 0; fd <= 2; ++fd) {
                seen += describeStandardDescriptor(fd);
            }
            const int next = ::open((dir / "input").c_str(), O_RDONLY);
            // open returns the lowest free number, so 0 to 2 means a standard descriptor was left
            // closed. A failed open gives -1 and is reported here too.
            if (next <= 2) {
                seen += " and the next file opened is descriptor " + std::to_string(next);
            }
            // The standard streams may be gone: the finding goes into a file of its own.
            testsupport::writeFile(dir / "seen", seen);
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(0, r.exitCode);
        EXPECT_EQ(c.expected, testsupport::readFile(dir / "seen"));
    }
}

} // namespace
