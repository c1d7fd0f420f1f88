/* Launch-data hand-off between the launcher and the runtime start, usable from C. */
#pragma once

#include "share/native/common/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One self-contained allocation: a 40-byte header, then the strings and pointer arrays it
   points into, without padding. Valid only where it was filled; released with free(). */
typedef struct QormlLauncherData {
    char* zellLibPath;
    int zellArgCount;
    int envVarCount;
    char** zellArgs;     /* zellArgCount + 1 entries, the last null */
    char** envVarNames;  /* envVarCount entries */
    char** envVarValues; /* envVarCount entries */
} QormlLauncherData;

typedef struct QormlLauncherApiTable {
    void (*closeHandle)(void* h);
    int (*getQormlLauncherDataSize)(void* h);
    /* `buf` holds at least `bufSize` bytes and is aligned for a QormlLauncherData, as a
       malloc() result is. */
    QormlLauncherData* (*initQormlLauncherData)(void* h, void* buf, int bufSize);
} QormlLauncherApiTable;

/* The entry of the runtime's launcher library, "ZELL_Launch". */
typedef int (*ZellLaunchFunc)(int argc, char** argv, int zero3, const char** zero4, int zero5,
                              const char** zero6, const char* empty7, const char* empty8,
                              const char* name9, const char* name10, int zero11, int zero12,
                              int zero13, int zero14);

/* Exported from the executable: the function table over launch-data handles. */
TVK_EXPORT const QormlLauncherApiTable* qormLauncherGetAPI(void);

/* Measures, allocates and fills a block for `handle`, and always closes the handle (unless it
   is null). Returns the block or null; stores its size in *outSize when given. */
QormlLauncherData* qormLauncherCreateQormlLauncherData(const QormlLauncherApiTable* table,
                                                       void* handle, int* outSize);

/* Logs the block, sets its environment variables, calls `entry` (the address of
   "ZELL_Launch") and returns its result. A variable refused for want of memory returns -1
   without calling `entry`; one refused otherwise is only logged. */
int qormLauncherStartQorm(const QormlLauncherData* data, void* entry);

/* Writes one line to the standard error stream when TAVIK_DEBUG is exactly "true". */
void qormLauncherLog(const char* format, ...) TVK_PRINTF_FORMAT(1, 2);

#ifdef __cplusplus
}
#endif
