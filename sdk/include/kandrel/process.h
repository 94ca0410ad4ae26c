/* Questions about the process that hosts the caller. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The types of protection domain that a shell runs in. */
enum {
  ZEB_PD_SIGNED = 3,
  ZEB_PD_UNSIGNED = 4,
  ZEB_PD_SYSTEM_UNSIGNED = 7,
  ZEB_PD_UNKNOWN = 10 /* until the process has read its attributes */
};

/* Stores the type of the protection domain. OBU_EBADARG for NULL. */
int ZEB_get_pd_type(uint8_t* type);

/* Despite its name, the bytes of its stack that the calling thread has in use; or, in the low word,
 * OBU_ENOTHREAD or OBU_ETHREADATTR. */
uint64_t ZEB_mem_available_stack(void);

enum {
  ZEB_SESSION_PRIORITY_RANGE = 1, /* of the calling thread's group; OBU_EMALFORMED without thread groups */
  ZEB_SESSION_LOGICAL_ID = 2      /* of this DSP within a multi-domain context */
};

/* 24 bytes. */
typedef struct {
  uint8_t type;
  uint8_t reserved[7];
  union {
    struct {
      uint32_t ceiling; /* out: the most urgent priority */
      uint32_t floor;   /* out: the least urgent */
    } priorities;
    struct {
      uint64_t context; /* in: not 0 */
      uint32_t id;      /* out */
      uint32_t reserved;
    } logical;
  };
} session_request_record;

/* OBU_EBADARG for NULL or a context of 0, OBU_EREFUSED for an unknown type. */
int ZEB_session_request(session_request_record* request);

enum { ZEB_USERPD_HLOS_PID = 1 /* the id of the application's process */ };

typedef struct {
  uint8_t id;
  uint32_t value; /* out */
} ZEB_userpd_params;

/* OBU_EBADARG for NULL, OBU_ENOTOFFERED for an unknown id. */
int ZEB_get_userpd_params(ZEB_userpd_params* params);

/* Tells the application that the call which `thread` serves will be answered in `wake_time` microseconds, so
 * that its caller can leave its sleep early. */
int ZEB_send_early_signal(uint32_t thread, uint32_t wake_time);

/* The move into the content-protected zone is not offered: logs that and answers OBU_EREFUSED. */
int kandrel_migrate_cpz(int heap_id);

#ifdef __cplusplus
}
#endif
