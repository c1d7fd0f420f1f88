// Stand-in for the runtime's launcher library. Its entry records every call in the file
// named by ZELL_TEST_RECORD (appending), returns ZELL_TEST_EXIT_CODE (default 0), and, when
// ZELL_TEST_RELAUNCH is "1", clears that variable and calls the process's `main` once more.
// Recorded: the argument count and vector, whether the vector is null-terminated, the zero
// and string slots, DYLD_LIBRARY_PATH and the variables listed (comma-separated) in
// ZELL_TEST_RECORD_ENV, the path the library was loaded from, and the working directory. See
// RuntimeRecord.h for the reader.
// Also recorded: SIGPIPE's disposition and the blocked signals, as the runtime inherits them.
// When ZELL_TEST_KEEP_OPEN names a file, the entry opens it for appending, writes
// "descriptor <n>" into it and keeps it open, as a runtime keeps its log file.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <type_traits>
#include <unistd.h>

#include "share/native/applauncher/QormLauncherLib.h"

#define ZELL_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef ZELL_TEST_NO_ENTRY

// The allocation-failure injector's switch, when it is preloaded (test/support/allocfail):
// what the runtime allocates is not the launcher's and is never failed. Bound when the
// library is loaded, so that calling it needs no lookup that could allocate.
extern "C" void tvkAllocFailurePause(int pause) __attribute__((weak));
// The same for the I/O fault injector (test/support/iofail): the runtime's own files are not
// the launcher's. Needed where the sanitizers' wrappers of the C library, which live in the
// launcher, make the runtime's calls look like the launcher's own.
extern "C" void tvkIoFailurePause(int pause) __attribute__((weak));

namespace {

int callCounter = 0;

// Escapes bytes so that any value fits on one line: backslash, line feed, carriage return,
// and bytes outside printable ASCII become \\, \n, \r and \xNN.
std::string escape(const char* s) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
        if (*p == '\\') {
            out += "\\\\";
        } else if (*p == '\n') {
            out += "\\n";
        } else if (*p == '\r') {
            out += "\\r";
        } else if (*p < 0x20 || *p >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", *p);
            out += hex;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

void recordEnv(FILE* f, const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value) {
        std::fprintf(f, "env %s %s\n", name.c_str(), escape(value).c_str());
    } else {
        std::fprintf(f, "envunset %s\n", name.c_str());
    }
}

void recordString(FILE* f, int slot, const char* s) {
    if (s) {
        std::fprintf(f, "str %d %s\n", slot, escape(s).c_str());
    } else {
        std::fprintf(f, "strnull %d\n", slot);
    }
}

} // namespace

ZELL_EXPORT int ZELL_Launch(int argc, char** argv, int zero3, const char** zero4, int zero5,
                            const char** zero6, const char* str7, const char* str8,
                            const char* str9, const char* str10, int zero11, int zero12,
                            int zero13, int zero14) {
    void (*const pauseAllocFailure)(int) = &tvkAllocFailurePause;
    if (pauseAllocFailure) {
        pauseAllocFailure(1);
    }
    void (*const pauseIoFailure)(int) = &tvkIoFailurePause;
    if (pauseIoFailure) {
        pauseIoFailure(1);
    }
    const int index = callCounter++;
    const char* recordPath = std::getenv("ZELL_TEST_RECORD");
    if (recordPath && *recordPath) {
        FILE* f = std::fopen(recordPath, "a");
        if (f) {
            std::fprintf(f, "BEGIN %d\n", index);
            std::fprintf(f, "argc %d\n", argc);
            // The launcher's pointer arrays are unaligned by design: read entries bytewise.
            for (int i = 0; i < argc; ++i) {
                char* arg = nullptr;
                std::memcpy(&arg, argv + i, sizeof arg);
                std::fprintf(f, "arg %d %s\n", i, arg ? escape(arg).c_str() : "");
            }
            char* last = nullptr;
            std::memcpy(&last, argv + argc, sizeof last);
            std::fprintf(f, "terminated %d\n", last == nullptr ? 1 : 0);
            const bool zeros = zero3 == 0 && zero4 == nullptr && zero5 == 0 && zero6 == nullptr &&
                               zero11 == 0 && zero12 == 0 && zero13 == 0 && zero14 == 0;
            std::fprintf(f, "zeros %d\n", zeros ? 1 : 0);
            recordString(f, 7, str7);
            recordString(f, 8, str8);
            recordString(f, 9, str9);
            recordString(f, 10, str10);
            recordEnv(f, "DYLD_LIBRARY_PATH");
            if (const char* extra = std::getenv("ZELL_TEST_RECORD_ENV")) {
                std::string names(extra);
                std::size_t start = 0;
                while (start <= names.size()) {
                    std::size_t comma = names.find(',', start);
                    if (comma == std::string::npos) {
                        comma = names.size();
                    }
                    if (comma > start) {
                        recordEnv(f, names.substr(start, comma - start));
                    }
                    start = comma + 1;
                }
            }
            // The library as the launcher opened it: the path it passed to the loader.
            Dl_info self;
            if (dladdr(reinterpret_cast<void*>(&ZELL_Launch), &self) && self.dli_fname) {
                std::fprintf(f, "lib %s\n", escape(self.dli_fname).c_str());
            }
            // The signal handling the runtime inherits: SIGPIPE's disposition and the
            // blocked signals among 1 to 31.
            struct sigaction pipeAction;
            const char* pipeDisposition = "unknown";
            if (sigaction(SIGPIPE, nullptr, &pipeAction) == 0) {
                pipeDisposition = (pipeAction.sa_flags & SA_SIGINFO) ? "handled"
                                  : pipeAction.sa_handler == SIG_DFL ? "default"
                                  : pipeAction.sa_handler == SIG_IGN ? "ignored"
                                                                     : "handled";
            }
            std::fprintf(f, "sigpipe %s\n", pipeDisposition);
            sigset_t blocked;
            sigemptyset(&blocked);
            sigprocmask(SIG_BLOCK, nullptr, &blocked);
            std::fprintf(f, "blocked");
            for (int sig = 1; sig < 32; ++sig) {
                if (sigismember(&blocked, sig) == 1) {
                    std::fprintf(f, " %d", sig);
                }
            }
            std::fprintf(f, "\n");
            char cwd[4096];
            std::fprintf(f, "cwd %s\n", getcwd(cwd, sizeof cwd) ? escape(cwd).c_str() : "?");
            std::fprintf(f, "END %d\n", index);
            std::fclose(f);
        }
    }

    const char* keepOpen = std::getenv("ZELL_TEST_KEEP_OPEN");
    if (keepOpen && *keepOpen) {
        const int fd = open(keepOpen, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            // No std::to_string: its unique symbols would keep the library from unloading.
            char line[32];
            const int n = std::snprintf(line, sizeof line, "descriptor %d\n", fd);
            if (write(fd, line, static_cast<std::size_t>(n)) != n) {
                close(fd);
            }
        }
    }

    const char* relaunch = std::getenv("ZELL_TEST_RELAUNCH");
    if (relaunch && std::strcmp(relaunch, "1") == 0) {
        unsetenv("ZELL_TEST_RELAUNCH");
        typedef int (*MainFunc)(int, char**);
        MainFunc mainFunc = reinterpret_cast<MainFunc>(dlsym(RTLD_DEFAULT, "main"));
        int rc = -1;
        if (mainFunc) {
            // Arguments the launcher must ignore on a later entry.
            char prog[] = "relaunched";
            char extraArg[] = "relaunch-argument";
            char* args[] = {prog, extraArg, nullptr};
            rc = mainFunc(2, args);
        }
        if (recordPath && *recordPath) {
            if (FILE* f = std::fopen(recordPath, "a")) {
                std::fprintf(f, "RELAUNCHED %d %d\n", index, mainFunc ? rc : -999);
                std::fclose(f);
            }
        }
    }

    const char* code = std::getenv("ZELL_TEST_EXIT_CODE");
    const int result = code ? std::atoi(code) : 0;
    if (pauseAllocFailure) {
        pauseAllocFailure(0);
    }
    if (pauseIoFailure) {
        pauseIoFailure(0);
    }
    return result;
}

// The launcher calls the entry through ZellLaunchFunc; a call through a different function
// type is undefined (and stopped by the sanitizers), so the two must not drift apart.
static_assert(std::is_same_v<decltype(&ZELL_Launch), ZellLaunchFunc>,
              "ZELL_Launch must have the type the launcher calls it with");

#else

// A loadable library without the entry.
ZELL_EXPORT int ZELL_NotTheEntry(void) { return 0; }

#endif
