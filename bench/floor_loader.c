/* The least that any launcher of a bundle must do, as a yardstick for the launcher's own
 * start-up cost: find its own path, read the configuration line by line, take the value of
 * every name=value line with the three path macros expanded in one left-to-right pass,
 * take a copy of each command argument, and call the runtime's entry with all of them.
 * It checks nothing beyond what it needs to go on and frees nothing: the process ends
 * when the runtime returns. bench/run starts it on the same bundle layout as the launcher.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <unistd.h>

typedef int (*EntryFunc)(int, char**, int, const char**, int, const char**, const char*,
                         const char*, const char*, const char*, int, int, int, int);

struct Macro {
    const char* name;
    size_t nameLength;
    const char* value;
    size_t valueLength;
};

struct Args {
    char** items;
    size_t count;
    size_t capacity;
};

static void die(const char* what) {
    fprintf(stderr, "floor_loader: %s\n", what);
    exit(1);
}

static void push(struct Args* args, char* item) {
    if (args->count + 1 >= args->capacity) {
        args->capacity = args->capacity ? args->capacity * 2 : 16;
        args->items = realloc(args->items, args->capacity * sizeof *args->items);
        if (!args->items) {
            die("out of memory");
        }
    }
    args->items[args->count++] = item;
    args->items[args->count] = NULL;
}

/* `text` with the directory part only (up to, not including, its last '/'). */
static char* dirOf(const char* text) {
    const char* slash = strrchr(text, '/');
    return strndup(text, slash ? (size_t)(slash - text) : 0);
}

static char* concat(const char* a, const char* b) {
    const size_t la = strlen(a);
    const size_t lb = strlen(b);
    char* result = malloc(la + lb + 1);
    if (!result) {
        die("out of memory");
    }
    memcpy(result, a, la);
    memcpy(result + la, b, lb + 1);
    return result;
}

/* Index of the macro that starts at `at`, or -1. */
static int macroAt(const char* at, const struct Macro* macros, int count) {
    for (int m = 0; m < count; ++m) {
        if (strncmp(at, macros[m].name, macros[m].nameLength) == 0) {
            return m;
        }
    }
    return -1;
}

/* `value` with every macro name replaced in one left-to-right pass, in a buffer sized to
 * fit: the first walk measures, the second fills. */
static char* expand(const char* value, size_t length, const struct Macro* macros, int count) {
    size_t size = 0;
    for (size_t i = 0; i < length;) {
        const int m = value[i] == '$' ? macroAt(value + i, macros, count) : -1;
        if (m < 0) {
            ++size;
            ++i;
        } else {
            size += macros[m].valueLength;
            i += macros[m].nameLength;
        }
    }
    char* result = malloc(size + 1);
    if (!result) {
        die("out of memory");
    }
    char* out = result;
    for (size_t i = 0; i < length;) {
        const int m = value[i] == '$' ? macroAt(value + i, macros, count) : -1;
        if (m < 0) {
            *out++ = value[i++];
        } else {
            memcpy(out, macros[m].value, macros[m].valueLength);
            out += macros[m].valueLength;
            i += macros[m].nameLength;
        }
    }
    *out = '\0';
    return result;
}

int main(int argc, char** argv) {
    const char* started = (const char*)getauxval(AT_EXECFN);
    if (!started) {
        die("no executable path");
    }
    char* exe;
    if (started[0] == '/') {
        exe = strdup(started);
    } else {
        char* cwd = getcwd(NULL, 0);
        if (!cwd) {
            die("no working directory");
        }
        char* withSlash = concat(cwd, "/");
        exe = concat(withSlash, started);
    }

    char* binDir = dirOf(exe);
    char* contents = dirOf(binDir);
    char* rootDir = dirOf(contents);
    char* appDir = concat(rootDir, "/Contents/app");
    const char* name = strrchr(exe, '/') + 1;
    char* cfgName = concat(concat("/", name), ".cfg");
    char* cfgPath = concat(appDir, cfgName);
    char* libPath = concat(rootDir, "/Contents/runtime/Contents/Home/lib/libzell.dylib");

    const struct Macro macros[] = {
        {"$APPDIR", 7, appDir, strlen(appDir)},
        {"$BINDIR", 7, binDir, strlen(binDir)},
        {"$ROOTDIR", 8, rootDir, strlen(rootDir)},
    };

    struct Args args = {NULL, 0, 0};
    push(&args, exe);

    FILE* cfg = fopen(cfgPath, "r");
    if (!cfg) {
        die("cannot open the configuration");
    }
    char* line = NULL;
    size_t lineCapacity = 0;
    ssize_t n;
    while ((n = getline(&line, &lineCapacity, cfg)) >= 0) {
        if (n > 0 && line[n - 1] == '\n') {
            line[--n] = '\0';
        }
        if (n == 0 || line[0] == ';' || line[0] == '[') {
            continue;
        }
        const char* equals = memchr(line, '=', (size_t)n);
        if (!equals) {
            continue;
        }
        const char* value = equals + 1;
        push(&args, expand(value, (size_t)(line + n - value), macros, 3));
    }
    fclose(cfg);

    for (int i = 1; i < argc; ++i) {
        push(&args, strdup(argv[i]));
    }

    void* library = dlopen(libPath, RTLD_LAZY);
    if (!library) {
        die(dlerror());
    }
    void* address = dlsym(library, "ZELL_Launch");
    if (!address) {
        die(dlerror());
    }
    EntryFunc entry;
    memcpy(&entry, &address, sizeof entry);
    return entry((int)args.count, args.items, 0, NULL, 0, NULL, "", "", "yelt", "yelt", 0, 0, 0,
                 0) == 0
               ? 0
               : 1;
}
