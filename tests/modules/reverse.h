/* The methods of the module "reverse", which makes reverse calls and gives the shell reasons for them. */
#pragma once

enum ReverseMethod {
  /* A name in, a handle out. */
  kReverseOpen = 2,
  kReverseClose,
  /* Its first input is a handle and a method. The other buffers are those of the reverse call. */
  kReverseForward,
  /* A name and a count: opens that module and calls its method 0 so often. */
  kReverseRepeat,
  /* Calls apps_mem_request_map64 and apps_mem_share_unmap. Out: the two addresses, which start as 7. */
  kReverseAskForMemory,
  kReverseWaitForListener,
  /* A size: allocates that much of the user heap, and frees it. */
  kReverseGrowHeap,
  /* A level, a text and a count: logs "TEXT 0", "TEXT 1" and so on, as line 77 of "chatter.c". */
  kReverseLog,
  /* A count: logs so many lines without a file. */
  kReverseLogWithoutFile,
};
