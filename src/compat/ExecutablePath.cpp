// The stand-in for the macOS executable-path query on Linux, from the path the kernel kept of
// the process's start.
#include "compat/ExecutablePath.h"

#if defined(__linux__)

#include <cstring>
#include <sys/auxv.h>

int compatGetExecutablePath(char* buf, uint32_t* bufsize) {
    // The kernel keeps the file name given to execve, unresolved, for the life of the process.
    const char* path = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (!path) {
        return 1;
    }
    const std::size_t needed = std::strlen(path) + 1;
    if (needed > *bufsize) {
        *bufsize = static_cast<uint32_t>(needed);
        return -1;
    }
    std::memcpy(buf, path, needed);
    return 0;
}

#elif !defined(__APPLE__)
#error "No executable path query for this platform"
#endif
