/* What the headers of the C library share. The compiler supplies <float.h>, <stdarg.h>, <stdatomic.h>,
 * <stdbool.h>, <stddef.h> and <stdint.h>. There are no locales, wide characters, signals or environment. */
#pragma once

#ifdef __cplusplus
#define __BEGIN_C extern "C" {
#define __END_C }
#else
#define __BEGIN_C
#define __END_C
#endif

#define __PRINTF_LIKE(text, first) __attribute__((format(printf, text, first)))
#define __SCANF_LIKE(text, first) __attribute__((format(scanf, text, first)))
