/* The methods of a library that uses and misuses the heap. Each takes three words and gives two. */
#pragma once

enum HeapUserMethod {
  kHeapLeak = 2,    /* size, count; out the last block, and the function that allocated it */
  kHeapAlign,       /* alignment, size; out the block */
  kHeapResize,      /* block, size; out the block */
  kHeapFree,        /* block */
  kHeapFill,        /* address, byte, length */
  kHeapCycle,       /* size, count: allocates and frees */
  kHeapChurn,       /* rounds, seed: allocates, fills, resizes and frees blocks of many sizes */
  kHeapGrowSize,    /* smallest, largest */
  kHeapThresholds,  /* low memory, release */
  kHeapCreateCache, /* total, largest block */
  kHeapDeleteCache,
  kHeapDumpAtUnload,
  kHeapPassNull, /* 0 to ZEB_mem_get_stats, 1 to ZEB_mem_get_heap_info, 2 to ZEB_mem_request */
  /* These two take their record in and give it back. */
  kHeapInfo,
  kHeapRequest,
};
