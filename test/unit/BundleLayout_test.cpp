// The bundle layout of the start-up recipe against the CMake function that assembles bundles
// (cmake/TavikBundle.cmake), which spells the same places in CMake.
#include "macosx/native/applauncher/BundleLayout.h"

#include <map>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "test/support/TempDir.h"

namespace {

TEST(BundleLayout, CMakeFunctionPutsThePartsWhereTheLauncherLooks) {
    const std::string cmake =
        testsupport::readFile(std::string(TVK_TEST_SOURCE_DIR) + "/cmake/TavikBundle.cmake");
    std::map<std::string, std::string> set;
    const std::regex assignment("\nset\\((_TAVIK_[A-Z_]+) \"([^\"]*)\"\\)");
    for (std::sregex_iterator it(cmake.begin(), cmake.end(), assignment), end; it != end; ++it) {
        set[(*it)[1]] = (*it)[2];
    }
    const std::map<std::string, std::string> expected = {
        {"_TAVIK_BIN_DIR", BundleLayout::binDir},
        {"_TAVIK_APP_DIR", BundleLayout::appDir},
        {"_TAVIK_RUNTIME_DIR", BundleLayout::runtimeDir},
        {"_TAVIK_RESOURCES_DIR", BundleLayout::resourcesDir},
        {"_TAVIK_FRAMEWORKS_DIR", BundleLayout::frameworksDir},
        {"_TAVIK_HELPERS_DIR", BundleLayout::helpersDir},
        {"_TAVIK_INFO_PLIST", BundleLayout::infoPlist},
        // A runtime library alone is installed as the first candidate.
        {"_TAVIK_RUNTIME_LIBRARY", BundleLayout::runtimeLibraries[0]},
    };
    EXPECT_EQ(expected, set);
}

TEST(BundleLayout, PartsLieBelowContents) {
    for (const char* dir : {BundleLayout::binDir, BundleLayout::appDir, BundleLayout::runtimeDir,
                            BundleLayout::resourcesDir, BundleLayout::frameworksDir,
                            BundleLayout::helpersDir, BundleLayout::infoPlist}) {
        EXPECT_EQ(0u, std::string(dir).find(std::string(BundleLayout::contentsDir) + "/")) << dir;
    }
    EXPECT_EQ(std::string(BundleLayout::contentsDir) + "/" + BundleLayout::binDirName,
              BundleLayout::binDir);
}

} // namespace
