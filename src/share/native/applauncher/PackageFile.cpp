// The package file's reading: the first line of an application directory's ".package".
#include "share/native/applauncher/PackageFile.h"

#include <cerrno>
#include <fstream>

#include "share/native/common/ErrorHandling.h"
#include "share/native/common/FileUtils.h"
#include "share/native/common/Log.h"
#include "share/native/common/tstrings.h"

namespace {
const char thisSourceFile[] = "share/native/applauncher/PackageFile";
} // namespace

PackageFile::PackageFile(const std::string& packageName) : name(packageName) {}

PackageFile PackageFile::loadFromAppDir(const std::string& appDir) {
    std::string packageName;
    const std::string path = FileUtils::mkpath() << appDir << ".package";
    if (FileUtils::isFileExists(path)) {
        LOG_TRACE(TVK_POS("loadFromAppDir", 45), "Read \"" << path << "\" package file");

        FileUtils::checkNotSpecialFile(path, TVK_POS("loadFromAppDir", 47));
        std::ifstream input(path);
        if (!input.good()) {
            const int code = errno;
            const std::string error = lastCRTError();
            throw makeException(tstrings::any()
                                    << "Error opening \"" << path << "\" file: " << error,
                                TVK_POS("loadFromAppDir", 49), fileFailure(path, code, error));
        }

        // The first line exactly as stored: no trimming, a carriage return stays.
        std::string line;
        if (std::getline(input, line)) {
            LOG_TRACE(TVK_POS("loadFromAppDir", 55), "Package name is [" << line << "]");
            packageName = line;
        } else if (input.bad() && !FileUtils::isDirectory(path)) {
            // The line could not be read (no memory for it, or a read error): going on
            // without the package name would start the wrong configuration. A directory
            // counts as empty.
            const int code = errno;
            const std::string error = lastCRTError();
            throw makeException(tstrings::any()
                                    << "Error reading \"" << path << "\" file: " << error,
                                TVK_POS("loadFromAppDir", 57), fileFailure(path, code, error));
        }
    }
    return PackageFile(packageName);
}
