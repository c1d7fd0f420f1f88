// Stand-in for the macOS query of the running executable's path, off macOS.
#pragma once

#include <cstdint>

// Stand-in for the macOS executable-path query, with its contract: copies the path the process
// was started with (a symbolic link stays a link) and its NUL into `buf`, which holds
// `*bufsize` bytes, and returns 0. When the buffer is too small it stores the needed size,
// terminating NUL included, in `*bufsize` and returns -1. Returns 1 when the system does not
// report the path.
int compatGetExecutablePath(char* buf, uint32_t* bufsize);
