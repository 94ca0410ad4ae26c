/* Helpers that fill in a DCVS v3 request for ZEB_power_set. Some of their fields share bytes, so the last
 * call wins there. Unless it says otherwise, each answers 0, or OBU_EBADARG for a NULL request. */
#pragma once

#include <kandrel/power.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { TARSEL_API_VERSION = 9 };

/* Builds a whole request for a duty cycle, casts it on `context` and answers as ZEB_power_set does. */
int tarsel_set_dcvs_v3_duty_cycle(void* context, uint32_t first_param, uint32_t second_param);

int tarsel_set_dcvs_v3_duty_cycle_params(power_request_record* request, uint32_t first_param,
                                         uint32_t second_param);

/* Only bit 0 of `enable` counts. */
int tarsel_set_dcvs_v3_protected_bus_corners(power_request_record* request, uint32_t enable);

/* OBU_EBADARG for a mode above 1. */
int tarsel_set_ddr_perf_mode(power_request_record* request, uint32_t mode);

int tarsel_set_dcvs_v3_core_perf_mode(power_request_record* request, uint32_t mode);
int tarsel_set_dcvs_v3_bus_perf_mode(power_request_record* request, uint32_t mode);

/* For the matrix coprocessor and for CENG. OBU_EBADARG for a mode above 255. */
int tarsel_set_rud_exp_perf_mode(power_request_record* request, uint32_t mode);
int tarsel_set_ceng_exp_perf_mode(power_request_record* request, uint32_t mode);

/* An expanded corner is 0, or 256 and above. */
typedef struct {
  uint32_t set; /* 0 leaves the group out */
  uint32_t target;
  uint32_t min;
  uint32_t max;
} tarsel_corner_group;

/* What each payload of a configuration begins with. */
typedef struct {
  uint32_t valid; /* tarsel_dcvs_config refuses 0 */
  uint32_t reserved;
} tarsel_payload_head;

typedef struct {
  tarsel_payload_head head;
  tarsel_corner_group core;
  tarsel_corner_group bus;
  tarsel_corner_group ceng;
} tarsel_vcorners;

/* OBU_ENOCONTEXT for a NULL request; OBU_EBADARG when no group is set, and at the first group with a bad
 * corner, when those before it have been stored. */
int tarsel_set_dcvs_exp_vcorners(power_request_record* request, const tarsel_vcorners* corners);

typedef struct {
  tarsel_payload_head head;
  uint64_t version;
} tarsel_api_support;

/* Stores TARSEL_API_VERSION. */
int tarsel_check_api_support(tarsel_api_support* support);

typedef struct {
  tarsel_payload_head head;
  uint32_t mode;
} tarsel_perf_mode;

enum {
  TARSEL_CONFIG_API_SUPPORT = 1,
  TARSEL_CONFIG_VCORNERS = 2,
  TARSEL_CONFIG_RUD_PERF_MODE = 6,
  TARSEL_CONFIG_CENG_PERF_MODE = 7
};

typedef struct {
  uint8_t type;
  uint8_t reserved[7];
  union {
    tarsel_payload_head head;
    tarsel_api_support api_support;
    tarsel_vcorners vcorners;
    tarsel_perf_mode perf_mode;
  };
} tarsel_config;

/* Calls the helper that the type names. OBU_ENOCONTEXT for a NULL configuration, OBU_EREQUESTTYPE for an
 * unknown type and OBU_EBADARG for a payload that is not marked valid. */
int tarsel_dcvs_config(power_request_record* request, tarsel_config* config);

#ifdef __cplusplus
}
#endif
