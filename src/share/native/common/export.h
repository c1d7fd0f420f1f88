/* Symbol visibility and format checking, usable from C and C++. Everything is built with
   hidden visibility; TVK_EXPORT marks the few functions another image may call. */
#pragma once

#if defined(__GNUC__)
#define TVK_EXPORT __attribute__((visibility("default")))
#define TVK_PRINTF_FORMAT(formatIndex, firstArgIndex)                                              \
    __attribute__((format(printf, formatIndex, firstArgIndex)))
#else
#define TVK_EXPORT
#define TVK_PRINTF_FORMAT(formatIndex, firstArgIndex)
#endif
