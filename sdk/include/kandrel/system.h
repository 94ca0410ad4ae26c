/* The DSP around the process. A call that needs the platform driver and cannot open it answers
 * OBU_EPLATFORM, also in place of a value. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The id of the DSP that the process runs on. */
int ZEB_get_dsp_domain(void);

/* The family of the chip. */
uint32_t ZEB_get_chip_family_id(void);

/* The most urgent priority that a thread of the process may have; -1 when the driver does not tell. */
int ZEB_get_thread_priority_ceiling(void);

/* Sleeps; only the low 32 bits of the duration count. */
int ZEB_timer_sleep(uint64_t duration_us);

/* Tells the kernel's tools what the process is called; the first 79 characters count. OBU_ENULL for NULL,
 * OBU_EMALFORMED for an empty name, OBU_EDEVICE when the kernel cannot be reached, or OBU_ENOMEM. */
int ZEB_set_process_name(const char* name);

/* 72 bytes. */
typedef struct {
  char name[64];
  uint32_t asid;     /* the process id on the DSP */
  uint32_t hlos_pid; /* that of the application which it serves */
} process_list_record;

/* Lists the processes of this DSP. `*records` is NULL or the array of an earlier call, which is reallocated
 * on the shell's heap; it stays as it was when there is no process or no memory. */
int ZEB_get_process_list(uint32_t* count, process_list_record** records);

/* Waits until the application's default listener, and so its file service, is there. OBU_EWAITBROKEN when
 * the wait is interrupted. */
int ZEB_rfs_wait(void);

#ifdef __cplusplus
}
#endif
