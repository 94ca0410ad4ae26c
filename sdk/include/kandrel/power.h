/* Power and clock votes.
 *
 * A library votes on a context of its own choosing: any pointer but NULL, which is never dereferenced. The
 * votes of different libraries are independent, even on equal contexts, and end when the library is unloaded.
 * The first vote of any library ends the default vote that the process starts with. Any thread may call. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Types of request. Any other is passed on to the platform driver as it is. */
enum {
  ZEB_POWER_MIPS_BW = 1,
  ZEB_POWER_VECTOR_UNIT = 2,      /* needs no vote: always succeeds */
  ZEB_POWER_LINE_LOCK = 4,        /* ZEB_POWER_EUNSUPPORTED */
  ZEB_POWER_LINE_LOCK_SECOND = 6, /* likewise */
  ZEB_POWER_DCVS_V2 = 7,
  ZEB_POWER_DCVS_V2_UPDATE = 10,
  ZEB_POWER_DCVS_V3 = 12,
  ZEB_POWER_RUD = 13,     /* the matrix coprocessor */
  ZEB_POWER_DEADLINE = 16 /* only on a context that has voted */
};

enum { ZEB_POWER_EUNSUPPORTED = -3 };

/* Voltage corners of a DCVS v2 request; a higher one is faster. */
enum { ZEB_DCVS_VCORNER_SVS2 = 1, ZEB_DCVS_VCORNER_DEFAULT = 4, ZEB_DCVS_VCORNER_HIGHEST = 255 };

typedef struct {
  uint8_t opaque[26];
  uint8_t set_latency;
  uint32_t latency;
} power_mips_bw;

typedef struct {
  uint8_t power_up;
} power_switch;

typedef struct {
  uint8_t dcvs_enable;
  uint8_t dcvs_option;
  uint8_t set_latency;
  uint32_t latency;
  uint8_t set_dcvs_params;
  uint8_t reserved[3];
  uint8_t target_corner;
} power_dcvs_v2;

enum { ZEB_POWER_UPDATE_DCVS = 1, ZEB_POWER_UPDATE_LATENCY = 2 };

typedef struct {
  uint8_t update_param; /* chooses between the two that follow */
  union {
    struct {
      uint8_t dcvs_enable;
      uint8_t dcvs_option;
    } dcvs;
    struct {
      uint8_t set_latency;
      uint32_t latency;
    } latency_payload;
  };
} power_dcvs_v2_update;

/* The helpers of <kandrel/dcvs.h> fill in what follows these fields. */
typedef struct {
  uint8_t set_dcvs_enable;
  uint8_t dcvs_enable;
  uint8_t dcvs_option;
  uint8_t set_latency;
  uint32_t latency;
} power_dcvs_v3;

/* Deadline-driven DCVS: register a deadline, then report the start and the stop of each activity. The clock
 * is asked up after `up_threshold` missed deadlines, and down after `down_threshold` activities that needed
 * less than `down_percent` of theirs. */
enum { ZEB_DEADLINE_REGISTER = 0, ZEB_DEADLINE_ACTIVITY = 1 };
enum { ZEB_DEADLINE_DISABLE = 0, ZEB_DEADLINE_ENABLE = 1 };
enum { ZEB_ACTIVITY_START = 0, ZEB_ACTIVITY_STOP = 1 };

typedef struct {
  uint32_t client_param; /* kept, not used */
  uint32_t deadline_ms;
  uint32_t up_threshold;
  uint32_t down_threshold;
  uint32_t echo[2];      /* passed on with every decision */
  uint32_t down_percent; /* 0 means 65 */
} power_deadline_params;

typedef struct {
  uint8_t kind;
  uint32_t reserved[2];
  union {
    uint32_t enable; /* ZEB_DEADLINE_REGISTER; registering again starts afresh */
    uint8_t event;   /* ZEB_DEADLINE_ACTIVITY */
  };
  power_deadline_params params;
} power_deadline;

/* 120 bytes. Zero it, then set the type and its payload. */
typedef struct {
  uint32_t type; /* only the low byte counts */
  uint32_t reserved;
  union {
    uint8_t payload[112];
    power_mips_bw mips_bw;
    power_switch vector_unit;
    power_dcvs_v2 dcvs_v2;
    power_dcvs_v2_update dcvs_v2_update;
    power_dcvs_v3 dcvs_v3;
    power_switch rud;
    power_deadline deadline;
  };
} power_request_record;

enum { ZEB_POWER_QUERY_CORE_CLOCK = 4 /* in Hz */ };

/* 16 bytes. The caller sets the type. */
typedef struct {
  uint8_t type;
  uint8_t reserved[7];
  uint32_t value;
  uint32_t reserved_tail;
} power_answer_record;

/* Casts or changes a vote. Answers 0, OBU_EBADARG for a NULL request, OBU_ENOCONTEXT for a NULL context,
 * OBU_EDCVS for a refused deadline request, OBU_ENONAME when the caller lies in no library, OBU_ENOMEM, or
 * the driver's refusal, after which earlier votes on the context still stand. */
int ZEB_power_set(void* context, const power_request_record* request);

/* Asks about the system as a whole: `context` is ignored. */
int ZEB_power_get(void* context, power_answer_record* answer);

/* Ends the calling library's votes on `context`. OBU_ENOTFOUND when nobody has voted on it, and OBU_EREFUSED
 * when only other libraries have. */
int ZEB_power_destroy_client(void* context);

/* The highest speeds that a vote can reach, in Hz. */
int ZEB_power_get_max_speed(uint32_t* core_hz, uint32_t* bus_hz);

/* What wix_query_by_name can ask of "/clock/core" and "/clock/bus". */
enum { WIX_QUERY_CURRENT = 0, WIX_QUERY_HIGHEST = 1 };

/* 16 bytes. */
typedef struct {
  uint32_t value;
  uint32_t reserved[3];
} wix_query_result;

/* Asks the power-resource framework about a resource. Answers 0, the low byte of the driver's refusal, or
 * 0xff without a driver. */
uint8_t wix_query_by_name(const char* name, uint32_t query, wix_query_result* result);

#ifdef __cplusplus
}
#endif
