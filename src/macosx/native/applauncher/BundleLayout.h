// The bundle layout: where the parts of an application bundle lie below its root, and the
// runtime's launcher library below the runtime directory. The start-up recipe
// (MacLauncher::configureAppLauncher) and the bundle check read it here; tavik_add_bundle()
// in cmake/TavikBundle.cmake spells the same places, and test/unit/BundleLayout_test.cpp holds
// it to this header. The tests' own statement of the layout (test/support/TempBundle.h) stays
// apart, so that it checks the recipe rather than repeats it.
#pragma once

namespace BundleLayout {

// Below the bundle root.
inline constexpr const char contentsDir[] = "Contents";
inline constexpr const char binDir[] = "Contents/MacOS"; // the launcher executable
inline constexpr const char appDir[] = "Contents/app";   // configuration, package file, application
inline constexpr const char runtimeDir[] = "Contents/runtime";     // the default runtime directory
inline constexpr const char resourcesDir[] = "Contents/Resources"; // the icon
// Places for code besides the launcher's: libraries and frameworks, helper executables.
inline constexpr const char frameworksDir[] = "Contents/Frameworks";
inline constexpr const char helpersDir[] = "Contents/Helpers";
inline constexpr const char infoPlist[] = "Contents/Info.plist";

// The last part of binDir, as a launcher's own path shows it.
inline constexpr const char binDirName[] = "MacOS";

// Below the runtime directory, in the order tried.
inline constexpr const char* const runtimeLibraries[] = {
    "Contents/Home/lib/libzell.dylib",
    "Contents/Home/lib/zell/libzell.dylib",
};

} // namespace BundleLayout
