/* The system monitors: performance counters, user trace, quality of service and clock limits. Unless a call
 * says otherwise it answers 0, its driver's refusal, or -1 when there is no driver. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Passes both words to the profile driver. */
int HP_profile(uint32_t first, uint32_t second);

enum { ZEB_PMU_GROUP_SIZE = 4 };
#define ZEB_PMU_NO_VALUE 0xDEADDEADu

typedef struct {
  int32_t context; /* written by the registration */
  uint32_t event_count;
  uint16_t events[ZEB_PMU_GROUP_SIZE];
  uint32_t values[ZEB_PMU_GROUP_SIZE]; /* written by a read */
} ZEB_pmu_group;

/* The counter calls take no lock: threads that share them must take turns. A refused registration answers -4,
 * and the other two -1 for a context that cannot exist. */
int __ZEB_register_pmu_group(ZEB_pmu_group* group);
int __ZEB_deregister_pmu_group(int32_t context);
int __ZEB_read_pmu_group(ZEB_pmu_group* group);

/* An event keeps its counter until it has been deregistered as often as registered. Both answer 0 or -1. */
int __ZEB_register_pmu_event(uint16_t event);
int __ZEB_deregister_pmu_event(uint16_t event);

/* ZEB_PMU_NO_VALUE for an event that is not registered. */
uint32_t __ZEB_read_pmu_event(uint16_t event);

int __ZEB_user_etm_enable(void);
int __ZEB_user_etm_disable(void);

/* Asks for quality of service from now to the end of the window, which is 10 ms at first. */
int tarsel_rm_set_qos(void);
int tarsel_rm_set_qos_duration(uint32_t milliseconds);

/* These answer OBU_EMALFORMED when there is no driver. */
int __ZEB_core_clock_limit_set(uint32_t limit);
int __ZEB_core_clock_limit_query(uint32_t* limit);
int __ZEB_rud_clock_limit_set(uint32_t limit);
int __ZEB_rud_clock_limit_query(uint32_t* limit);

/* 72 bytes. */
typedef struct {
  uint64_t ticks;
  uint64_t cycles;
  uint64_t zero[2];
  uint32_t core_clock_khz;
  uint32_t heap_size; /* of the user heap */
  uint32_t heap_free;
  uint32_t zero_word;
  uint32_t event_3;
  uint32_t unwritten;
  uint64_t event_3f_scaled; /* both times 128 */
  uint64_t event_46_scaled;
} tarsel_compute_load;

/* Adds or removes a client of the load query. -1 when the first cannot have its counters, -3 when there is
 * none to remove, -4 when the last cannot give them back. */
int tarsel_audio_register(int enable);

/* -3 without a client, -5 when the counters cannot be read, -1 for NULL. */
int tarsel_audio_query(tarsel_compute_load* load);

#ifdef __cplusplus
}
#endif
