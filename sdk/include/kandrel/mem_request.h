/* Requests to the user heap and to the process's mappings, each in one record. */
#pragma once

#include <stdint.h>

enum {
  ZEB_MEM_DUMP = 1,
  ZEB_MEM_MARKER = 2,
  ZEB_MEM_MAP_FD = 3,
  ZEB_MEM_UNMAP_FD = 4,
  ZEB_MEM_MAP_RTOS = 5,
  ZEB_MEM_UNMAP_RTOS = 6,
  ZEB_MEM_FD_INFO = 7,
  ZEB_MEM_RECYCLE_THRESHOLDS = 8
};

/* The selector that maps RTOS memory with the alternative attributes. */
enum { ZEB_MEM_RTOS_ALTERNATIVE = 2 };

typedef struct __attribute__((aligned(8))) {
  uint8_t type;
  uint8_t reserved[7];
  union {
    struct {
      uint8_t action;    /* 0 starts an instance, 1 writes its leak dump */
      uint16_t instance; /* out for action 0 */
    } marker;
    struct {
      uint64_t wanted; /* a DSP address, or 0 for any */
      uint64_t length;
      uint32_t prot; /* as for ZEB_mmap2 */
      uint32_t flags;
      int32_t fd;
      uint32_t reserved;
      uint64_t offset;  /* the low word counts, as a signed number */
      uint64_t address; /* out */
    } map_fd;
    struct {
      uint64_t length;
      uint32_t reserved;
      uint32_t selector;
      uint64_t address; /* out */
    } map_rtos;
    struct {
      uint64_t address;
      uint64_t length;
    } unmap; /* of either kind */
    struct {
      int32_t fd; /* the rest is out */
      uint32_t reserved;
      uint64_t physical; /* without the stream id */
      uint64_t address;  /* 0 without a mapping */
      uint8_t stream_id;
      uint32_t flags;
      uint64_t length;
    } fd_info;
    struct {
      uint64_t low;
      uint64_t high;
    } recycle;
  };
} ZEB_mem_request_record;
