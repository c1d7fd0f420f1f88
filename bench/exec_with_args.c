/* exec_with_args PROGRAM FILE: replaces itself by PROGRAM with one argument per line of FILE.
 * bench/run times starts with more command arguments than one command string of hyperfine
 * can carry through it; both loaders are timed through it alike.
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: exec_with_args PROGRAM FILE\n");
        return 2;
    }
    FILE* file = fopen(argv[2], "r");
    if (!file) {
        perror(argv[2]);
        return 2;
    }
    size_t count = 1;
    size_t capacity = 1024;
    char** args = malloc(capacity * sizeof *args);
    args[0] = argv[1];
    char* line = NULL;
    size_t lineCapacity = 0;
    ssize_t n;
    while ((n = getline(&line, &lineCapacity, file)) >= 0) {
        if (n > 0 && line[n - 1] == '\n') {
            line[n - 1] = '\0';
        }
        if (count + 1 >= capacity) {
            capacity *= 2;
            args = realloc(args, capacity * sizeof *args);
        }
        args[count++] = strdup(line);
    }
    args[count] = NULL;
    execv(argv[1], args);
    perror(argv[1]);
    return 2;
}
