/*
 * Runs inside the shell as the library that the heap tests load, and turns each remote call into
 * one use or misuse of the heap. The entry point passes word-based methods to run() and handles
 * the two record methods itself. Nothing checks the addresses it is given, since the tests free
 * blocks twice and write outside them on purpose. The one lasting state is the flag that makes the
 * destructor ask for a dump.
 */
#include "heap_user.h"

#include <kandrel/heap.h>
#include <kandrel/remote.h>
#include <kandrel/skeleton.h>
#include <kandrel/status.h>

#include <stdlib.h>
#include <string.h>

/* Must stay a function of its own: the tests look for its address among the recorded callers, and
   inlining would remove it. */
__attribute__((noipa)) static void* leak(uint32_t size) { return malloc(size); }

static int dump_at_unload;

__attribute__((destructor)) static void finish(void) {
  ZEB_mem_request_record request = {.type = ZEB_MEM_DUMP};
  if (dump_at_unload) ZEB_mem_request(&request);
}

static int churn(uint32_t rounds, uint32_t seed) {
  while (rounds-- > 0) {
    /* The product wraps at 32 bits. The sizes come from the higher bits, because the low bits of
       such a generator repeat quickly. */
    seed = seed * 1664525 + 1013904223;
    const uint32_t size = 1 + (seed >> 16) % 96;
    void* volatile block = rounds % 7 == 0 ? memalign(64, size) : malloc(size);
    if (block == NULL) return OBU_ENOMEM;
    memset(block, (int)rounds, size);
    if (rounds % 5 == 0) block = realloc(block, 1 + (seed >> 24) % 96);
    free(block);
  }
  return 0;
}

static int run(uint32_t method, const uint32_t* in, uint32_t* out) {
  switch (method) {
    case kHeapLeak:
      for (uint32_t count = 0; count < in[1]; ++count) out[0] = (uintptr_t)leak(in[0]);
      out[1] = (uintptr_t)leak;
      return 0;
    case kHeapAlign:
      out[0] = (uintptr_t)memalign(in[0], in[1]);
      return 0;
    case kHeapResize:
      out[0] = (uintptr_t)realloc((void*)in[0], in[1]);
      return 0;
    case kHeapFree:
      free((void*)in[0]);
      return 0;
    case kHeapFill:
      /* The volatile access keeps the compiler from dropping writes to memory that is already
         freed. */
      for (uint32_t at = 0; at < in[2]; ++at) ((volatile uint8_t*)in[0])[at] = (uint8_t)in[1];
      return 0;
    case kHeapCycle:
      for (uint32_t count = 0; count < in[1]; ++count) free(leak(in[0]));
      return 0;
    case kHeapChurn:
      return churn(in[0], in[1]);
    case kHeapGrowSize:
      return ZEB_mem_set_grow_size(in[0], in[1]);
    case kHeapThresholds:
      return ZEB_mem_set_heap_thresholds(in[0], in[1]);
    case kHeapCreateCache:
      return ZEB_mem_heap_objcache_create(in[0], in[1]);
    case kHeapDeleteCache:
      return ZEB_mem_heap_objcache_delete();
    case kHeapDumpAtUnload:
      dump_at_unload = 1;
      return 0;
    case kHeapPassNull:
      if (in[0] == 0) return ZEB_mem_get_stats(NULL);
      return in[0] == 1 ? ZEB_mem_get_heap_info(NULL) : ZEB_mem_request(NULL);
    default:
      return OBU_EREFUSED;
  }
}

SKEL_VERSION(heap_user_skel_handle_invoke);

int32_t heap_user_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra) {
  (void)h;
  const uint32_t method = REMOTE_SC_METHOD(sc);
  if (method < kHeapLeak) return 0;
  if (method < kHeapInfo) return run(method, pra[0].buf.pv, pra[1].buf.pv);

  union {
    ZEB_mem_heap_info info;
    ZEB_mem_request_record request;
  } record;
  /* Both records are copied as raw bytes through the union. The copy back happens after a failure
     as well. */
  memcpy(&record, pra[0].buf.pv, sizeof record);
  const int result =
      method == kHeapInfo ? ZEB_mem_get_heap_info(&record.info) : ZEB_mem_request(&record.request);
  memcpy(pra[1].buf.pv, &record, sizeof record);
  return result;
}
