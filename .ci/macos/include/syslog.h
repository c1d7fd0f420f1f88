/* Stand-in for the declarations the launcher takes from the macOS SDK's <syslog.h>, for the
   Linux-hosted macOS compile and link checks only (never on a real build's include path); it
   takes the place of the host's own <syslog.h> there. Written from the documented prototypes
   and values: each must stay exactly what the SDK declares. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Priorities */
#define LOG_ERR 3

/* Facilities */
#define LOG_USER (1 << 3)

/* Options of openlog */
#define LOG_PID 0x01

void openlog(const char* ident, int logopt, int facility);
void syslog(int priority, const char* message, ...) __attribute__((format(printf, 2, 3)));
void closelog(void);

#ifdef __cplusplus
}
#endif
