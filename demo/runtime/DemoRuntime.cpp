// A demo stand-in for the runtime's launcher library. The launcher opens it from the demo
// bundle and calls its entry with the virtual machine's command line; instead of starting a
// virtual machine it prints what it was given, so that the whole road can be followed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "share/native/applauncher/QormLauncherLib.h"

extern "C" TVK_EXPORT int ZELL_Launch(int argc, char** argv, int zero3, const char** zero4,
                                      int zero5, const char** zero6, const char* empty7,
                                      const char* empty8, const char* name9, const char* name10,
                                      int zero11, int zero12, int zero13, int zero14);

static_assert(std::is_same<decltype(&ZELL_Launch), ZellLaunchFunc>::value,
              "the entry must have the signature the launcher calls");

namespace {

void printSlot(int slot, const char* value) {
    if (value) {
        std::printf("  slot %d: \"%s\"\n", slot, value);
    } else {
        std::printf("  slot %d: (null)\n", slot);
    }
}

void printVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value) {
        std::printf("  %s=%s\n", name, value);
    } else {
        std::printf("  %s is not set\n", name);
    }
}

} // namespace

int ZELL_Launch(int argc, char** argv, int zero3, const char** zero4, int zero5, const char** zero6,
                const char* empty7, const char* empty8, const char* name9, const char* name10,
                int zero11, int zero12, int zero13, int zero14) {
    std::printf("== demo runtime: ZELL_Launch called with %d arguments\n", argc);
    // The launch data packs its pointer arrays without alignment: copy each entry out
    // instead of indexing the array.
    for (int i = 0; i < argc; ++i) {
        char* arg = nullptr;
        std::memcpy(&arg, reinterpret_cast<const unsigned char*>(argv) + i * sizeof arg,
                    sizeof arg);
        std::printf("  argv[%d] = %s\n", i, arg ? arg : "(null)");
    }
    char* last = nullptr;
    std::memcpy(&last, reinterpret_cast<const unsigned char*>(argv) + argc * sizeof last,
                sizeof last);
    std::printf("  argv[%d] = %s\n", argc, last ? "(not null!)" : "(null, end of the vector)");

    std::printf("== string slots\n");
    printSlot(7, empty7);
    printSlot(8, empty8);
    printSlot(9, name9);
    printSlot(10, name10);
    const bool zeros = zero3 == 0 && zero4 == nullptr && zero5 == 0 && zero6 == nullptr &&
                       zero11 == 0 && zero12 == 0 && zero13 == 0 && zero14 == 0;
    std::printf("  slots 3-6 and 11-14: %s\n", zeros ? "all zero" : "NOT all zero");

    std::printf("== environment set by the launcher\n");
    printVariable("DYLD_LIBRARY_PATH");
    std::printf("== demo runtime: done, returning 0\n");
    // Keep this block in order with the launcher's trace on the standard error stream.
    std::fflush(stdout);
    return 0;
}
