/* The packager's runtime stand-in: its launcher-library entry prints each argument it receives
   on a line of its own. */
#include <stdio.h>

/* Default visibility keeps the symbol exported even when the library is built with hidden
   visibility. */
__attribute__((visibility("default"))) int ZELL_Launch(int argc, char** argv, int zero3,
                                                       const char** zero4, int zero5,
                                                       const char** zero6, const char* empty7,
                                                       const char* empty8, const char* name9,
                                                       const char* name10, int zero11,
                                                       int zero12, int zero13, int zero14) {
    (void)zero3, (void)zero4, (void)zero5, (void)zero6, (void)empty7, (void)empty8;
    (void)name9, (void)name10, (void)zero11, (void)zero12, (void)zero13, (void)zero14;
    for (int i = 0; i < argc; ++i) {
        printf("arg[%d]=%s\n", i, argv[i]);
    }
    return 0;
}
