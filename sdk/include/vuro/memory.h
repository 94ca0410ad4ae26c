// Vuro's memory pools and the process's mappings of them. Lengths are rounded up to whole pages.
#pragma once

#include <vuro/types.h>

enum { VURO_PAGE_SIZE = 4096 };

// The low bits of a protection word. The bits above them choose a cache policy.
enum { VURO_PROT_READ = 1, VURO_PROT_WRITE = 2, VURO_PROT_EXEC = 4 };

// Mapping flags.
enum { VURO_MAP_POOL_PAGES = 0x1000, VURO_MAP_ANONYMOUS = 0x2000, VURO_MAP_ALTERNATIVE = 0x4000 };

enum { VURO_CLIENT_SELF = -1 };

typedef int32_t vuro_mem_pool_t;

// The RTOS's own memory, which has no physical address that another processor could use.
enum { VURO_POOL_DEFAULT = -1 };

// The pages that the application processor has lent to the process; empty at first.
#define VURO_POOL_HLOS "HLOS_PHYSPOOL"

// VURO_EINVALID for an unknown name.
VURO_API int vuro_mem_pool_attach(const char* name, vuro_mem_pool_t* pool);

// Maps zeroed pages of a pool, at `address` if that is not 0 and the range is free. Answers their address or,
// below VURO_PAGE_SIZE, a Vuro error: VURO_ENOMEM when the pool has no run of that many pages. `region` must
// be null, `fd` -1 and `offset` 0.
VURO_API uint64_t vuro_mem_mmap4(int client, vuro_mem_pool_t pool, void* region, uint64_t address,
                                 uint64_t length, int protection, int flags, int fd, uint64_t offset);

// Unmaps all or part of one such mapping, and returns the pages to their pool.
VURO_API int vuro_mem_munmap(void* address, size_t length);
VURO_API int vuro_mem_munmap4(int client, int reserved, uint64_t address, uint64_t length, int flags);

// For any memory of the process, from the start of a page.
VURO_API int vuro_mem_mprotect(const void* address, size_t length, int protection);

// Stores the physical address and the stream id behind an address. Without one it stores nothing and answers
// VURO_EINVALID.
VURO_API int vuro_lookup_physaddr_64_2(uint64_t address, int process, uint64_t* physical, uint8_t* stream_id);

// The same for the calling process; 0 without one.
VURO_API uint64_t vuro_lookup_physaddr_64(uintptr_t address);
