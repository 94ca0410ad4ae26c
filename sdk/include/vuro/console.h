// The Vuro console. It needs no heap and no driver, so it works before and after everything else.
#pragma once

#include <vuro/types.h>

// Prints at most 1023 characters as one piece, adds no line feed, and answers how many it printed.
VURO_API int vuro_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
