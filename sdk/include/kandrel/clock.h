/* Time. The system counter runs at 19.2 MHz, and the application processor sees the same one. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The system counter, in ticks and in microseconds. */
uint64_t ZEB_perf_get_tikron_count(void);
uint64_t ZEB_perf_get_time_us(void);

/* Rounds down. */
uint64_t ZEB_perf_tikron_count_to_us(uint64_t ticks);

/* The processor cycles that the core has run. */
uint64_t ZEB_perf_get_pcycles(void);

#ifdef __cplusplus
}
#endif
