// Loaded libraries: an owned reference to one, and a resolved function that keeps its library
// loaded while it lives.
#pragma once

#include <memory>
#include <string>

#include "share/native/common/ErrorHandling.h"
#include "share/native/common/tstrings.h"

// An owned reference to one loaded library. Each object, copies included, holds a reference
// of its own: construction opens the library, destruction closes it once.
class Dll {
public:
    struct LibraryReleaser {
        void operator()(void* h) const { freeLibrary(h); }
    };
    typedef std::unique_ptr<void, LibraryReleaser> Handle;

    // Throws TvkError when the library cannot be opened.
    explicit Dll(const tstrings::any& libPath);
    Dll(const Dll& other);
    Dll& operator=(const Dll&) = delete;
    ~Dll();

    // The symbol's address; null for a missing symbol unless `throwIfNotFound`.
    void* getFunction(const std::string& name, bool throwIfNotFound) const;

    template <class T> void getFunction(const tstrings::any& name, T& fn) const {
        fn = reinterpret_cast<T>(getFunction(name.str(), true));
    }

    static void freeLibrary(void* h);

    const std::string& getPath() const { return path; }

private:
    std::string path;
    Handle handle;
};

namespace DllSource {
const char thisSourceFile[] = "share/native/common/Dll";
} // namespace DllSource

// A resolved function that keeps its own reference to the library while it lives.
template <class T> class DllFunction {
public:
    DllFunction(const Dll& library, const tstrings::any& name)
        : lib(library), funcName(name.str()) {
        lib.getFunction(name, funcPtr);
    }

    operator T() const {
        if (!funcPtr) {
            using DllSource::thisSourceFile;
            throw makeException(
                tstrings::any() << funcName << "() function is not available in " << lib.getPath(),
                TVK_POS("operator void *", 159),
                FailureCause{FailureKind::Installation, lib.getPath(), std::string()});
        }
        return funcPtr;
    }

private:
    Dll lib;
    T funcPtr = nullptr;
    std::string funcName;
};
