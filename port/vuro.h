// The RTOS as the shell sees it.
#pragma once

extern "C" [[gnu::format(printf, 1, 2)]] int vuro_printf(const char* format, ...);
