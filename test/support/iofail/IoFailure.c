/* I/O fault injector: a library preloaded (LD_PRELOAD) into a program under test. It counts
 * the file-system calls that the program's own code makes, and makes a chosen one fail as a
 * failing disk, a permission mistake or an exhausted system does: -1 (or null) with a chosen
 * errno. Or it cuts reads short, as a pipe or a network file system may.
 *
 *   TVK_IO_FAIL_FUNC=F       the function whose calls are failed: stat, lstat, open, fopen,
 *                            read, readlink, getcwd, fstat or dlopen; each counts the C
 *                            library's other names for the same call with it (stat64 and
 *                            __xstat with stat, open64 with open, fopen64 with fopen, ...)
 *   TVK_IO_FAIL_AT=N         the Nth counted call of F fails (1 is the first); unset or 0:
 *                            none fails, calls are only counted
 *   TVK_IO_FAIL_PERSIST=1    every counted call of F after the Nth fails too
 *   TVK_IO_FAIL_ERRNO=E      the error number set (decimal); 0 with F=read: the read is not
 *                            failed but cut to one byte
 *   TVK_IO_FAIL_REPORT=R     report file: at the first fault the line "fault <F> <N> <what>"
 *                            is appended, <what> being the path given to the call (for read
 *                            and fstat the file the descriptor is open on, for getcwd "-");
 *                            when the program ends, "calls" and one "<F>=<count>" per function
 *                            follow, then "faulted <count>"
 *
 * Only calls made by code of the main executable count (their return address lies in it):
 * the C library's own use of these functions, the dynamic loader's, and that of a library the
 * program loads (a runtime stand-in recording what it was given) are never failed, so N names
 * the same call in every run of the same launch. Where the program itself wraps the C
 * library's calls (the sanitizers' runtime does), a loaded library's calls pass through the
 * program too: such a library stops and resumes counting with tvkIoFailurePause(1) and
 * tvkIoFailurePause(0). A failed dlopen also makes the next dlerror
 * say why, as the loader does. Written for the GNU C library. The program is single-threaded.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))
#define CALLER ((uintptr_t)__builtin_return_address(0))

enum Func { STAT, LSTAT, OPEN, FOPEN, READ, READLINK, GETCWD, FSTAT, DLOPEN, FUNC_COUNT };
static const char* const funcNames[FUNC_COUNT] = {"stat",     "lstat",  "open",  "fopen", "read",
                                                  "readlink", "getcwd", "fstat", "dlopen"};

static int configured;
static int paused;
static int chosen = -1;
static unsigned long failAt;
static int persist;
static int failErrno;
static unsigned long counts[FUNC_COUNT];
static unsigned long faulted;
/* The main executable's loaded segments. */
static uintptr_t programStart;
static uintptr_t programEnd;
/* The text the next dlerror() gives after a failed dlopen, or empty. */
static char pendingDlError[4200];

static int findProgram(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    (void)data;
    /* The main executable comes first, without a name. */
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* const segment = &info->dlpi_phdr[i];
        if (segment->p_type == PT_LOAD) {
            const uintptr_t start = info->dlpi_addr + segment->p_vaddr;
            const uintptr_t end = start + segment->p_memsz;
            if (programStart == 0 || start < programStart) {
                programStart = start;
            }
            if (end > programEnd) {
                programEnd = end;
            }
        }
    }
    return 1;
}

static void configure(void) {
    if (configured) {
        return;
    }
    configured = 1;
    const char* const func = getenv("TVK_IO_FAIL_FUNC");
    for (int f = 0; func != NULL && f < FUNC_COUNT; ++f) {
        if (strcmp(func, funcNames[f]) == 0) {
            chosen = f;
        }
    }
    const char* const at = getenv("TVK_IO_FAIL_AT");
    const char* const persistent = getenv("TVK_IO_FAIL_PERSIST");
    const char* const error = getenv("TVK_IO_FAIL_ERRNO");
    failAt = at != NULL ? strtoul(at, NULL, 10) : 0;
    persist = persistent != NULL && persistent[0] == '1';
    failErrno = error != NULL ? atoi(error) : EIO;
    dl_iterate_phdr(findProgram, NULL);
}

static void appendReport(const char* text, size_t size) {
    const char* const path = getenv("TVK_IO_FAIL_REPORT");
    if (path == NULL || *path == '\0') {
        return;
    }
    /* The system call itself: the wrapped functions are not for the injector's own use. */
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        if (write(fd, text, size) != (ssize_t)size) {
            /* The test finds the report short and fails. */
        }
        close(fd);
    }
}

/* What a descriptor is open on, into `out`. */
static void descriptorPath(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const long n = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
    out[n > 0 ? (size_t)n : 0] = '\0';
    if (n <= 0) {
        snprintf(out, size, "fd %d", fd);
    }
}

/* Counts one call of `func` made from `caller`; true when it is to be faulted. */
static int faultThisOne(enum Func func, uintptr_t caller, const char* path, int fd) {
    configure();
    if (paused || caller < programStart || caller >= programEnd) {
        return 0;
    }
    const unsigned long n = ++counts[func];
    if ((int)func != chosen || failAt == 0 || n < failAt || (n > failAt && !persist)) {
        return 0;
    }
    if (faulted++ == 0) {
        char what[4096];
        if (path != NULL) {
            snprintf(what, sizeof what, "%s", path);
        } else if (fd >= 0) {
            descriptorPath(fd, what, sizeof what);
        } else {
            snprintf(what, sizeof what, "-");
        }
        char line[4200];
        const int size = snprintf(line, sizeof line, "fault %s %lu %s\n", funcNames[func], n, what);
        appendReport(line, size > 0 && (size_t)size < sizeof line ? (size_t)size : 0);
    }
    return 1;
}

EXPORT void tvkIoFailurePause(int pause) {
    paused = pause;
}

__attribute__((destructor)) static void writeCounts(void) {
    char line[512];
    int size = snprintf(line, sizeof line, "calls");
    for (int f = 0; f < FUNC_COUNT && size > 0 && (size_t)size < sizeof line; ++f) {
        size += snprintf(line + size, sizeof line - (size_t)size, " %s=%lu", funcNames[f], counts[f]);
    }
    if (size > 0 && (size_t)size < sizeof line) {
        size += snprintf(line + size, sizeof line - (size_t)size, "\nfaulted %lu\n", faulted);
    }
    if (size > 0 && (size_t)size < sizeof line) {
        appendReport(line, (size_t)size);
    }
}

/* The next definition of `name` after this library, as a function pointer of `type`. */
#define REAL(type, name)                                                                          \
    static type real = NULL;                                                                      \
    if (real == NULL) {                                                                           \
        void* const symbol = dlsym(RTLD_NEXT, name);                                              \
        if (symbol == NULL) {                                                                     \
            abort();                                                                              \
        }                                                                                         \
        memcpy(&real, &symbol, sizeof real);                                                      \
    }

/* The failure of a call that returns int (or ssize_t). */
#define FAIL_INT                                                                                  \
    do {                                                                                          \
        errno = failErrno;                                                                        \
        return -1;                                                                                \
    } while (0)

#define STAT_WRAPPER(name, func, type)                                                            \
    EXPORT int name(const char* path, type* info) {                                               \
        typedef int (*StatFunc)(const char*, type*);                                              \
        if (faultThisOne(func, CALLER, path, -1)) {                                               \
            FAIL_INT;                                                                             \
        }                                                                                         \
        REAL(StatFunc, #name)                                                                     \
        return real(path, info);                                                                  \
    }

#define XSTAT_WRAPPER(name, func, type)                                                           \
    EXPORT int name(int version, const char* path, type* info) {                                  \
        typedef int (*XstatFunc)(int, const char*, type*);                                        \
        if (faultThisOne(func, CALLER, path, -1)) {                                               \
            FAIL_INT;                                                                             \
        }                                                                                         \
        REAL(XstatFunc, #name)                                                                    \
        return real(version, path, info);                                                         \
    }

STAT_WRAPPER(stat, STAT, struct stat)
STAT_WRAPPER(stat64, STAT, struct stat64)
STAT_WRAPPER(lstat, LSTAT, struct stat)
STAT_WRAPPER(lstat64, LSTAT, struct stat64)
XSTAT_WRAPPER(__xstat, STAT, struct stat)
XSTAT_WRAPPER(__xstat64, STAT, struct stat64)
XSTAT_WRAPPER(__lxstat, LSTAT, struct stat)
XSTAT_WRAPPER(__lxstat64, LSTAT, struct stat64)

#define FSTAT_WRAPPER(name, type)                                                                 \
    EXPORT int name(int fd, type* info) {                                                         \
        typedef int (*FstatFunc)(int, type*);                                                     \
        if (faultThisOne(FSTAT, CALLER, NULL, fd)) {                                              \
            FAIL_INT;                                                                             \
        }                                                                                         \
        REAL(FstatFunc, #name)                                                                    \
        return real(fd, info);                                                                    \
    }

FSTAT_WRAPPER(fstat, struct stat)
FSTAT_WRAPPER(fstat64, struct stat64)

typedef int (*OpenFunc)(const char*, int, ...);

/* The mode argument is there only when a file may be created. */
#define OPEN_WRAPPER(name)                                                                        \
    EXPORT int name(const char* path, int flags, ...) {                                           \
        mode_t mode = 0;                                                                          \
        if (flags & (O_CREAT | O_TMPFILE)) {                                                      \
            va_list args;                                                                         \
            va_start(args, flags);                                                                \
            mode = (mode_t)va_arg(args, int);                                                     \
            va_end(args);                                                                         \
        }                                                                                         \
        if (faultThisOne(OPEN, CALLER, path, -1)) {                                               \
            FAIL_INT;                                                                             \
        }                                                                                         \
        REAL(OpenFunc, #name)                                                                     \
        return real(path, flags, mode);                                                           \
    }

OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)

typedef FILE* (*FopenFunc)(const char*, const char*);

#define FOPEN_WRAPPER(name)                                                                       \
    EXPORT FILE* name(const char* path, const char* mode) {                                       \
        if (faultThisOne(FOPEN, CALLER, path, -1)) {                                              \
            errno = failErrno;                                                                    \
            return NULL;                                                                          \
        }                                                                                         \
        REAL(FopenFunc, #name)                                                                    \
        return real(path, mode);                                                                  \
    }

FOPEN_WRAPPER(fopen)
FOPEN_WRAPPER(fopen64)

typedef ssize_t (*ReadFunc)(int, void*, size_t);

EXPORT ssize_t read(int fd, void* buffer, size_t count) {
    REAL(ReadFunc, "read")
    if (faultThisOne(READ, CALLER, NULL, fd)) {
        if (failErrno == 0) {
            return real(fd, buffer, count > 0 ? 1 : 0);
        }
        FAIL_INT;
    }
    return real(fd, buffer, count);
}

typedef ssize_t (*ReadlinkFunc)(const char*, char*, size_t);

EXPORT ssize_t readlink(const char* path, char* buffer, size_t size) {
    if (faultThisOne(READLINK, CALLER, path, -1)) {
        FAIL_INT;
    }
    REAL(ReadlinkFunc, "readlink")
    return real(path, buffer, size);
}

typedef char* (*GetcwdFunc)(char*, size_t);

EXPORT char* getcwd(char* buffer, size_t size) {
    if (faultThisOne(GETCWD, CALLER, NULL, -1)) {
        errno = failErrno;
        return NULL;
    }
    REAL(GetcwdFunc, "getcwd")
    return real(buffer, size);
}

typedef void* (*DlopenFunc)(const char*, int);
typedef char* (*DlerrorFunc)(void);

EXPORT void* dlopen(const char* path, int flags) {
    if (faultThisOne(DLOPEN, CALLER, path, -1)) {
        /* The loader's own wording for a file it cannot open. */
        snprintf(pendingDlError, sizeof pendingDlError, "%s: cannot open shared object file: %s",
                 path != NULL ? path : "", strerror(failErrno));
        errno = failErrno;
        return NULL;
    }
    REAL(DlopenFunc, "dlopen")
    return real(path, flags);
}

EXPORT char* dlerror(void) {
    REAL(DlerrorFunc, "dlerror")
    char* const text = real();
    if (pendingDlError[0] != '\0') {
        /* Kept until the next call, as the loader keeps its own. */
        static char given[sizeof pendingDlError];
        memcpy(given, pendingDlError, sizeof given);
        pendingDlError[0] = '\0';
        return given;
    }
    return text;
}
