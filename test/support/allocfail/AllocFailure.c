/* Allocation-failure injector: a library preloaded (LD_PRELOAD) into a program under test.
 * It counts the allocations made while the program's main runs, and makes chosen ones fail
 * as an exhausted heap does: a null result with errno ENOMEM.
 *
 *   TVK_ALLOC_FAIL_AT=N       the Nth counted allocation fails (1 is the first); unset or 0:
 *                             none fails, allocations are only counted
 *   TVK_ALLOC_FAIL_PERSIST=1  every counted allocation after the Nth fails too
 *   TVK_ALLOC_FAIL_REPORT=F   report file: at the first failed allocation the line
 *                             "first <N> <by>" is appended, <by> being "loader" when the
 *                             system's dynamic loader asked for the memory (inside dlopen)
 *                             and "program" otherwise; when main returns, the line
 *                             "counted <counted> failed <failed>" follows
 *
 * Counting starts when main is entered, so that what the C and C++ libraries allocate while
 * the process starts is never failed and N is the same in every run of the same launch. Code
 * in the process (a runtime stand-in) can stop and resume counting with
 * tvkAllocFailurePause(1) and tvkAllocFailurePause(0), so that only the program's own
 * allocations are counted. Written for the GNU C library: it wraps __libc_start_main and
 * allocates through __libc_malloc and its siblings. The program is single-threaded.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

typedef int (*MainFunc)(int, char**, char**);
typedef int (*StartMainFunc)(MainFunc, int, char**, void (*)(void), void (*)(void), void (*)(void),
                             void*);

static MainFunc realMain;
static int counting;
static int paused;
static unsigned long failAt;
static int persist;
static unsigned long counted;
static unsigned long failedCount;
/* The addresses of the dynamic loader's own code and data. */
static uintptr_t loaderStart;
static uintptr_t loaderEnd;

static void appendReport(const char* text, int size) {
    const char* const path = getenv("TVK_ALLOC_FAIL_REPORT");
    if (path == NULL || *path == '\0' || size <= 0) {
        return;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        if (write(fd, text, (size_t)size) != size) {
            /* The test finds the report short and fails. */
        }
        close(fd);
    }
}

static int findLoader(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    (void)data;
    if (info->dlpi_addr != getauxval(AT_BASE)) {
        return 0;
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* const segment = &info->dlpi_phdr[i];
        if (segment->p_type == PT_LOAD) {
            const uintptr_t start = info->dlpi_addr + segment->p_vaddr;
            const uintptr_t end = start + segment->p_memsz;
            if (loaderStart == 0 || start < loaderStart) {
                loaderStart = start;
            }
            if (end > loaderEnd) {
                loaderEnd = end;
            }
        }
    }
    return 1;
}

/* Counts one allocation asked for by code at `caller`; true when it is to fail (errno is
 * then ENOMEM). */
static int failThisOne(const void* caller) {
    if (!counting || paused) {
        return 0;
    }
    ++counted;
    if (failAt == 0 || counted < failAt || (counted > failAt && !persist)) {
        return 0;
    }
    if (failedCount++ == 0) {
        const uintptr_t at = (uintptr_t)caller;
        char text[64];
        const int n = snprintf(text, sizeof text, "first %lu %s\n", counted,
                               at >= loaderStart && at < loaderEnd ? "loader" : "program");
        appendReport(text, n);
    }
    errno = ENOMEM;
    return 1;
}

#define CALLER __builtin_return_address(0)

EXPORT void* malloc(size_t size) {
    return failThisOne(CALLER) ? NULL : __libc_malloc(size);
}

EXPORT void* calloc(size_t count, size_t size) {
    return failThisOne(CALLER) ? NULL : __libc_calloc(count, size);
}

/* Shrinking to nothing frees: it is no allocation. */
EXPORT void* realloc(void* block, size_t size) {
    if (block != NULL && size == 0) {
        return __libc_realloc(block, size);
    }
    return failThisOne(CALLER) ? NULL : __libc_realloc(block, size);
}

EXPORT void* memalign(size_t alignment, size_t size) {
    return failThisOne(CALLER) ? NULL : __libc_memalign(alignment, size);
}

EXPORT void* aligned_alloc(size_t alignment, size_t size) {
    return failThisOne(CALLER) ? NULL : __libc_memalign(alignment, size);
}

EXPORT int posix_memalign(void** result, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    if (failThisOne(CALLER)) {
        return ENOMEM;
    }
    void* const block = __libc_memalign(alignment, size);
    if (block == NULL) {
        return ENOMEM;
    }
    *result = block;
    return 0;
}

EXPORT void tvkAllocFailurePause(int pause) {
    paused = pause;
}

static int countedMain(int argc, char** argv, char** envp) {
    const char* const at = getenv("TVK_ALLOC_FAIL_AT");
    const char* const persistent = getenv("TVK_ALLOC_FAIL_PERSIST");
    failAt = at != NULL ? strtoul(at, NULL, 10) : 0;
    persist = persistent != NULL && persistent[0] == '1';
    dl_iterate_phdr(findLoader, NULL);
    counting = 1;
    const int result = realMain(argc, argv, envp);
    counting = 0;
    char text[64];
    appendReport(text,
                 snprintf(text, sizeof text, "counted %lu failed %lu\n", counted, failedCount));
    return result;
}

EXPORT int __libc_start_main(MainFunc mainFunc, int argc, char** argv, void (*init)(void),
                             void (*fini)(void), void (*rtldFini)(void), void* stackEnd) {
    /* The POSIX way from an object pointer to a function pointer. */
    StartMainFunc start = NULL;
    void* const symbol = dlsym(RTLD_NEXT, "__libc_start_main");
    if (symbol == NULL) {
        abort();
    }
    memcpy(&start, &symbol, sizeof start);
    realMain = mainFunc;
    return start(countedMain, argc, argv, init, fini, rtldFini, stackEnd);
}
