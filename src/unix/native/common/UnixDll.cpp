// Libraries loaded and their symbols resolved through the system's dynamic loader.
#include "share/native/common/Dll.h"

#include <dlfcn.h>

#include "share/native/common/FileUtils.h"

namespace {

const char thisSourceFile[] = "unix/native/common/UnixDll";

// The loader's text for the last failed call on this thread; empty when it has none.
std::string loaderError() {
    const char* text = ::dlerror();
    return text ? std::string(text) : std::string();
}

void* loadLibrary(const std::string& path) {
    // The loader would block on a named pipe and read a device without end.
    FileUtils::checkNotSpecialFile(path, TVK_POS("loadLibrary", 37));
    void* h = ::dlopen(path.c_str(), RTLD_LAZY);
    if (!h) {
        const std::string error = loaderError();
        throw makeException(tstrings::any() << "dlopen(" << path << ") failed. Error: " << error,
                            TVK_POS("loadLibrary", 39),
                            FailureCause{FailureKind::Installation, path, std::string()});
    }
    return h;
}

} // namespace

Dll::Dll(const tstrings::any& libPath) : path(libPath.str()), handle(loadLibrary(path)) {}

Dll::Dll(const Dll& other) : path(other.path), handle(loadLibrary(path)) {}

Dll::~Dll() = default;

void* Dll::getFunction(const std::string& name, bool throwIfNotFound) const {
    // Clear stale text so that what is read after a failure belongs to this lookup.
    ::dlerror();
    void* fn = ::dlsym(handle.get(), name.c_str());
    if (!fn && throwIfNotFound) {
        const std::string error = loaderError();
        throw makeException(tstrings::any()
                                << "dlsym(" << path << ", " << name << ") failed. Error: " << error,
                            TVK_POS("getFunction", 58),
                            FailureCause{FailureKind::Installation, path, std::string()});
    }
    return fn;
}

void Dll::freeLibrary(void* h) {
    if (h) {
        ::dlclose(h);
    }
}
