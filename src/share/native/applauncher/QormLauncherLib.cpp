// The launcher's side of the launch-data hand-off: the block made through the function table,
// the runtime's entry called with it, and the trace lines of that start.
#include "share/native/applauncher/QormLauncherLib.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "share/native/common/app.h"

namespace {

// Entry i of one of the block's pointer arrays. The arrays are not aligned, so the entry is
// read bytewise.
char* entryAt(char* const* array, int index) {
    char* value = nullptr;
    std::memcpy(&value, array + index, sizeof value);
    return value;
}

} // namespace

extern "C" {

QormlLauncherData* qormLauncherCreateQormlLauncherData(const QormlLauncherApiTable* table,
                                                       void* handle, int* outSize) {
    if (!handle) {
        return nullptr;
    }

    QormlLauncherData* result = nullptr;
    void* buffer = nullptr;
    const int size = table->getQormlLauncherDataSize(handle);
    if (size > 0) {
        buffer = std::malloc(static_cast<std::size_t>(size));
        if (!buffer) {
            const int error = errno;
            qormLauncherLog("%s", std::strerror(error));
        } else {
            result = table->initQormlLauncherData(handle, buffer, size);
            if (result && outSize) {
                *outSize = size;
            }
        }
    }

    table->closeHandle(handle);
    if (!result) {
        std::free(buffer);
    }
    return result;
}

int qormLauncherStartQorm(const QormlLauncherData* data, void* entry) {
    qormLauncherLog("zell lib: [%s]", data->zellLibPath);
    // Nothing changes the environment between these lines, so when the channel is off for
    // the first it is off for all: the loops are not walked for nothing. When it is on,
    // every line still goes through qormLauncherLog.
    const bool traced = app::isWithLogging();
    for (int i = 0; traced && i < data->zellArgCount; ++i) {
        qormLauncherLog("zell arg[%d]: [%s]", i, entryAt(data->zellArgs, i));
    }

    if (data->envVarCount > 0) {
        for (int i = 0; traced && i < data->envVarCount; ++i) {
            qormLauncherLog("env var[%d]: %s=[%s]", i, entryAt(data->envVarNames, i),
                            entryAt(data->envVarValues, i));
        }
        // Every variable is in the environment before the runtime starts; a refused one is
        // only logged, so that the others still reach the runtime. One that could not be set
        // for want of memory stops the start: the runtime would run in another environment.
        for (int i = 0; i < data->envVarCount; ++i) {
            if (setenv(entryAt(data->envVarNames, i), entryAt(data->envVarValues, i), 1) != 0) {
                const int error = errno;
                qormLauncherLog("setenv(%d) failed", i);
                if (error == ENOMEM) {
                    return -1;
                }
            }
        }
    }

    const ZellLaunchFunc zellLaunch = reinterpret_cast<ZellLaunchFunc>(entry);
    return zellLaunch(data->zellArgCount, data->zellArgs, 0, nullptr, 0, nullptr, "", "", "yelt",
                      "yelt", 0, 0, 0, 0);
}

void qormLauncherLog(const char* format, ...) {
    if (!app::isWithLogging()) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

} // extern "C"
