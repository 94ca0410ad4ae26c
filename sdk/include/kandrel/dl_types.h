/* The flags, handles and records of the dynamic-loading calls in <kandrel/dlfcn.h>. */
#pragma once

/* Bits of a mode. Calls are bound at the load only when the two low bits are exactly RTLD_NOW. */
#define RTLD_LAZY 0x1
#define RTLD_NOW 0x2
#define RTLD_GLOBAL 0x100   /* later libraries may bind to this one's symbols */
#define RTLD_LOCAL 0x200    /* the default */
#define RTLD_BIMG 0x400     /* ignore the library's island note */
#define RTLD_SHARED 0x800   /* refused in a user process */
#define RTLD_MAIN 0x1000    /* as RTLD_GLOBAL, but searched right after the shell */
#define RTLD_PRELOAD 0x2000 /* refused in a user process */
#define RTLD_UIMG 0x20000   /* has no effect */

/* Handles of dlsym that start from the calling library. NULL searches that library alone. */
#define RTLD_NEXT ((void*)-1)    /* the libraries that it needs directly */
#define RTLD_DEFAULT ((void*)-2) /* everything that its own references can bind to */
#define RTLD_SELF ((void*)-3)    /* the library, and then as RTLD_NEXT */

/* Requests of dlinfo. Each stores one 32-bit word. */
enum {
  RTLD_DI_ISLAND_MODE = 1,       /* 0 for a library in ordinary memory */
  RTLD_DI_GRAPH_ISLAND_MODE = 2, /* the first other than 0 among it and what it needs; else stores nothing */
  RTLD_DI_LOAD_ADDR = 3,         /* fails for a library that was placed in two pieces */
  RTLD_DI_LOAD_SIZE = 4
};

typedef struct Dl_info {
  const char* dli_fname; /* the library's path */
  void* dli_fbase;       /* where it starts */
  const char* dli_sname; /* the nearest symbol at or below the address, or NULL */
  void* dli_saddr;
} Dl_info;
