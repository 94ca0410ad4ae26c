/* The methods of the module "resources", which uses VTCM and the cache-lock pool. */
#pragma once

#include <stdint.h>

enum ResourcesMethod {
  /* Nobody else may want VTCM meanwhile. */
  kResourcesSurvivePreemption = 2,
  kResourcesLockCache,
  /* A VtcmTurn in: waits for that much VTCM, marks it, reads the marks back and releases it. */
  kResourcesTakeTurn,
};

typedef struct {
  uint32_t priority;
  uint32_t quarters; /* of all VTCM */
  uint32_t mark;
} VtcmTurn;
