// Measuring and filling a launch-data block walk the description without building any
// intermediate string: the only allocation of the hand-off is the block itself. This
// executable counts every operator new of the process to check it.
#include "share/native/applauncher/QormLauncherLib.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "share/native/common/Log.h"
#include "share/native/applauncher/QormLauncher.h"

namespace {

bool counting = false;
long allocations = 0;

} // namespace

void* operator new(std::size_t size) {
    if (counting) {
        ++allocations;
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

struct BlockFree {
    void operator()(void* block) const { std::free(block); }
};

// Counts the allocations made by `step`.
template <class Step> long allocationsOf(Step step) {
    allocations = 0;
    counting = true;
    step();
    counting = false;
    return allocations;
}

// The trace lines are composed only when TRACE is loggable; with the threshold above it,
// what remains is the layout walk itself.
class LaunchDataAllocation : public ::testing::Test {
protected:
    void SetUp() override { Logger::defaultLogger().setLogLevel(Logger::ERROR); }
    void TearDown() override { Logger::defaultLogger().setLogLevel(Logger::TRACE); }
};

TEST_F(LaunchDataAllocation, MeasureAndFillAllocateNothing) {
    Qorm qorm;
    qorm.setLibraryPath("/r/Contents/Home/lib/libzell.dylib");
    for (int i = 0; i < 30; ++i) {
        qorm.addArgument("-Dproperty" + std::to_string(i) + "=a value long enough to matter");
    }
    qorm.addEnvVariable("DYLD_LIBRARY_PATH", "/r/Contents/app");

    const QormlLauncherApiTable* api = qormLauncherGetAPI();
    void* const handle = qorm.exportLauncher();

    int size = 0;
    EXPECT_EQ(0, allocationsOf([&] { size = api->getQormlLauncherDataSize(handle); }));
    ASSERT_GT(size, 40);

    const std::unique_ptr<void, BlockFree> buffer(std::malloc(static_cast<std::size_t>(size)));
    ASSERT_TRUE(buffer);
    QormlLauncherData* block = nullptr;
    EXPECT_EQ(
        0, allocationsOf([&] { block = api->initQormlLauncherData(handle, buffer.get(), size); }));
    ASSERT_EQ(buffer.get(), static_cast<void*>(block));
    EXPECT_EQ(30, block->zellArgCount);
    EXPECT_EQ(1, block->envVarCount);

    api->closeHandle(handle);
}

// The counter itself works: exporting copies the description onto the heap.
TEST_F(LaunchDataAllocation, CounterSeesTheExportedCopy) {
    Qorm qorm;
    qorm.addArgument(std::string(100, 'a'));
    void* handle = nullptr;
    EXPECT_LT(0, allocationsOf([&] { handle = qorm.exportLauncher(); }));
    qormLauncherGetAPI()->closeHandle(handle);
}

} // namespace
