// Feeds arbitrary bytes to tavik-check's reading of a bundle: the input, split at its first
// "\n--cfg--\n", becomes the bundle's Contents/Info.plist and its configuration file (without the
// mark, all of it is the Info.plist and the configuration is empty). The whole check runs,
// the Info.plist parse behind its bounded child process, and the report must hold together:
// every finding of a registered code with its severity, long values cut, an exit status that
// agrees with the findings, and both outputs made without a failure.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "share/native/check/BundleCheck.h"
#include "share/native/check/CheckOutput.h"
#include "share/native/check/FindingCodes.h"
#include "test/support/TempDir.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

const char cfgMark[] = "\n--cfg--\n";

// A bundle in a directory of this process, reused by every iteration and removed at exit.
const testsupport::TempDir& scratch() {
    static const testsupport::TempDir dir;
    static const bool made = [] {
        testsupport::writeFile(dir / "Demo.app/Contents/MacOS/Demo", "#!/bin/sh\n");
        ::chmod((dir / "Demo.app/Contents/MacOS/Demo").c_str(), 0755);
        return true;
    }();
    (void)made;
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const testsupport::TempDir& dir = scratch();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t mark = input.find(cfgMark);
    testsupport::writeFile(dir / "Demo.app/Contents/Info.plist", input.substr(0, mark));
    testsupport::writeFile(dir / "Demo.app/Contents/app/Demo.cfg",
                           mark == std::string::npos ? std::string()
                                                     : input.substr(mark + sizeof cfgMark - 1));

    check::Options options;
    options.bundle = dir / "Demo.app";
    options.home = check::Options::Home::None;
    const check::Report report = check::checkBundle(options);

    bool error = false;
    for (const check::Diagnostic& d : report.diagnostics) {
        bool registered = false;
        for (const check::FindingCode& entry : check::findingCodes) {
            if (d.code == entry.name) {
                registered = d.severity == entry.severity ||
                             (entry.hasOther && d.severity == entry.other);
            }
        }
        require(registered);
        // Values are cut in messages; a message holds a few of them and paths of the bundle.
        require(d.message.size() < 16 * 1024);
        error = error || d.severity == check::Severity::Error;
    }
    // The runtime gets C strings: what the report shows of them holds no NUL byte.
    for (const std::string& a : report.arguments) {
        require(a.find('\0') == std::string::npos);
    }
    require((report.exitStatus() == 2) == (error || !report.wouldStart));
    require(!check::formatText(report).empty());
    require(!check::formatJson(report).empty());
    return 0;
}
