/* Stand-in for the one declaration the launcher takes from the macOS SDK's <sys/sysctl.h>, for
   the Linux-hosted macOS compile and link checks only (never on a real build's include path).
   Written from the documented prototype: it must stay exactly what the SDK declares. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen);

#ifdef __cplusplus
}
#endif
