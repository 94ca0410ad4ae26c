/* The methods of the module "mappings", which uses the application's memory as a library would. */
#pragma once

#include <stdint.h>

/* Each but the last takes three input words and has three output words. */
enum MappingsMethod {
  kMappingsGet = 2,     /* fd -> address */
  kMappingsPut,         /* fd */
  kMappingsSwap,        /* address, word -> the word that was there */
  kMappingsRequest,     /* length, flags -> fd, address (all ones if it was not written) */
  kMappingsRelease,     /* fd */
  kMappingsBorrow,      /* request flags, length -> DSP address, and the low word of the application's */
  kMappingsGiveBack,    /* DSP address, length */
  kMappingsShare,       /* fd, size -> address */
  kMappingsUnshare,     /* address, size */
  kMappingsParameter,   /* id -> value */
  kMappingsEarlySignal, /* wake time */
  kMappingsEcho,        /* word -> what method 0 of the application's module "echo" makes of it */
  kMappingsGetTwice     /* a GetTwiceAnswer as its output, and one handle */
};

/* Two threads take a reference on the handle's fd, and then it is put three times. */
typedef struct {
  uint64_t physical[2];
  int32_t gets[2];
  int32_t puts[3];
  uint32_t after_first_put; /* what "echo" answered between the first two */
} GetTwiceAnswer;
