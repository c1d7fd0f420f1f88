/* Stand-in for the one declaration the launcher takes from the macOS SDK's <mach-o/dyld.h>, for
   the Linux-hosted macOS compile and link checks only (never on a real build's include path).
   The prototype is the system's: it must stay exactly what the SDK declares. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int _NSGetExecutablePath(char* buf, uint32_t* bufsize);

#ifdef __cplusplus
}
#endif
