// Temporary application bundles: their files written, the runtime stand-in installed, and the
// launcher run in them.
#include "test/support/TempBundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace testsupport {

const char* launcherBinary() {
    return TVK_LAUNCHER;
}

const char* minimumMacos() {
    return TVK_MINIMUM_MACOS;
}

BundleLayout::BundleLayout(std::string rootPath, std::string exeName)
    : rootDir(std::move(rootPath)), name(std::move(exeName)) {}

Bundle::Bundle(const std::string& exeName, const std::string& parentDir, const std::string& program)
    : BundleLayout("", exeName) {
    // The root lies in the temporary directory, made after the base.
    rootDir = parentDir.empty() ? tmp / "Demo.app" : tmp / (parentDir + "/Demo.app");
    // These paths derive from rootDir, so it has to be set first.
    makeOpenDirs(binDir());
    makeOpenDirs(appDir());
    makeOpenDirs(home());
    writeInfoPlist(infoPlistFor(exeName));
    if (!program.empty()) {
        copyOpenProgram(program, exePath());
    }
    // Compared by path, not content. The empty check keeps an unbuilt launcher, whose path is
    // empty, from matching a bundle made without a program.
    holdsLauncher = !program.empty() && program == launcherBinary();
}

Bundle& Bundle::writeCfg(const std::string& text) {
    writeOpenFile(cfgPath(), text);
    return *this;
}

std::string infoPlistFor(const std::string& exeName) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "    <key>CFBundleExecutable</key>\n    <string>" +
           exeName +
           "</string>\n"
           "    <key>CFBundleName</key>\n    <string>" +
           exeName +
           "</string>\n"
           "    <key>CFBundlePackageType</key>\n    <string>APPL</string>\n"
           "    <key>LSMinimumSystemVersion</key>\n    <string>" +
           minimumMacos() +
           "</string>\n"
           "</dict>\n</plist>\n";
}

Bundle& Bundle::writeInfoPlist(const std::string& text) {
    writeOpenFile(infoPlistPath(), text);
    return *this;
}

Bundle& Bundle::writePackage(const std::string& text) {
    writeOpenFile(packagePath(), text);
    return *this;
}

Bundle& Bundle::installRuntime(Runtime kind, const std::string& path) {
    const std::string target = path.empty() ? libPath() : path;
    switch (kind) {
    case Runtime::Library:
        copyOpenProgram(TVK_TEST_RUNTIME, target);
        break;
    case Runtime::NoEntry:
        copyOpenProgram(TVK_TEST_RUNTIME_NOENTRY, target);
        break;
    case Runtime::NotALibrary:
        writeOpenFile(target, "this is not a shared library\n");
        break;
    // Leaves the target as it is: a library installed earlier stays.
    case Runtime::None:
        break;
    }
    return *this;
}

LaunchResult Bundle::run(const RunOptions& opt) const {
    // An earlier run's record is removed before the start, or its calls could show up in this
    // result.
    const std::string record = opt.recordPath.empty() ? recordPath() : opt.recordPath;
    ::unlink(record.c_str());
    std::vector<std::string> argv{opt.program.empty() ? exePath() : opt.program};
    argv.insert(argv.end(), opt.args.begin(), opt.args.end());

    std::vector<std::string> env = runtimeEnv(record, opt.runtimeExitCode, opt.relaunch);
    env.push_back("HOME=" + home());
    // A bare name unsets the variable, so a value from the test's own environment does not reach
    // the child.
    env.push_back(opt.trace ? "TAVIK_DEBUG=true" : "TAVIK_DEBUG");
    env.push_back("DYLD_LIBRARY_PATH");
    env.insert(env.end(), opt.env.begin(), opt.env.end());

    const std::string workDir = opt.workDir.empty() ? tmp.path() : opt.workDir;
    LaunchResult result;
    static_cast<ChildResult&>(result) =
        runProcess(argv, env, workDir, opt.asNobody ? Identity::Nobody : Identity::Own, opt.limits);
    result.calls = readRuntimeRecord(record);
    // The record refers to this function's locals, so an observer can use it only during the call.
    if (runObserver && holdsLauncher && !opt.unobserved) {
        runObserver(*this, RunRecord{opt, argv, env, workDir}, result);
    }
    return result;
}

// Directories from the temporary directory down to `path` get mode 0755.
void Bundle::makeOpenDirs(const std::string& path) const {
    makeDirs(path);
    const std::string& top = tmp.path();
    // Walks up by cutting the last component: with top /tmp/t, the path /tmp/t/a/b changes b, a
    // and t, then stops at /tmp, which is shorter than top. A path outside top is created but its
    // modes are left alone.
    for (std::string dir = path; dir.size() >= top.size() && dir.compare(0, top.size(), top) == 0;
         dir.erase(dir.rfind('/'))) {
        ::chmod(dir.c_str(), 0755);
    }
}

// A file to read, mode 0644.
void Bundle::writeOpenFile(const std::string& path, const std::string& text) const {
    makeOpenDirs(path.substr(0, path.rfind('/')));
    writeFile(path, text);
    ::chmod(path.c_str(), 0644);
}

// A program or library to load, mode 0755.
void Bundle::copyOpenProgram(const std::string& from, const std::string& to) const {
    makeOpenDirs(to.substr(0, to.rfind('/')));
    // The copy brings the source's permission bits along, so the mode is set after it.
    copyFile(from, to);
    ::chmod(to.c_str(), 0755);
}

} // namespace testsupport
