/* Buffers that the application has shared with the process as fds: in a call's handles, or by mapping them.
 *
 * Hosted code sees an fd's buffer from the offset of the handle or map by which the shell first met the fd
 * since it last let go of it (below), so offset 0 of ZEB_mmap is a handle's first byte. A mapping that
 * hosted code makes of an fd stays until hosted code unmaps it, whatever the application does meanwhile:
 * while such a mapping, a queue, a packet's REF or a call in flight holds the fd, the application's close of
 * it is refused with OBU_EMAPREFS and its buffer stays allocated. A buffer that a packet names without REF
 * is the library's to read only while the application keeps it. Once none of those holds the fd, its pages
 * are the application's again, and hosted code cannot map it by its number until another call brings it.
 *
 * Any thread may call. Where the physical address of a buffer is not known yet, the first user waits while
 * the application is asked for it, and the last one while it is given back. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A protection word: the access, and at most one cache policy. */
enum {
  ZEB_PROT_READ = 0x1,
  ZEB_PROT_WRITE = 0x2,
  ZEB_PROT_EXEC = 0x4,
  ZEB_PROT_ACCESS_MASK = 0xf,
  ZEB_PROT_CACHE_MODE_6 = 0x20,
  ZEB_PROT_CACHE_MODE_5 = 0x40,
  ZEB_PROT_CACHE_MASK = 0xf0
};

#define ZEB_MAP_FAILED ((void*)-1)

/* Maps `len` bytes at `offset` of the buffer, as hosted code sees it, or answers ZEB_MAP_FAILED. `addr` must
 * be NULL, and the access may not include execution. All mappings of one fd share the protection of the
 * first. */
void* ZEB_mmap2(void* addr, size_t len, int prot, int flags, int fd, long offset);
void* ZEB_mmap(void* addr, size_t len, int prot, int flags, int fd, long offset);

/* Ends one mapping. OBU_ENOMAPPING when no buffer holds the range. */
int ZEB_munmap2(void* addr, size_t len);
int ZEB_munmap(void* addr, size_t len);

/* Keeps the buffer from being unmapped until the put, and reports where it is; either output may be NULL. It
 * makes no mapping: `*vaddr` is NULL when there is none. The top byte of `*paddr` is the stream id. */
int ZEB_mmap_get(int fd, void** vaddr, uint64_t* paddr);
int ZEB_mmap_put(int fd);

enum { ZEB_APPS_MEM_UNMAPPED = 0, ZEB_APPS_MEM_MAPPED = 1 };

/* Has the application allocate a buffer, and stores its fd. With ZEB_APPS_MEM_MAPPED it is also mapped for
 * reading and writing; only then is `*address` written. A failure leaves nothing behind. */
int ZEB_apps_mem_request(size_t length, uint32_t flags, int* fd, uint64_t* address);

/* Unmaps such a buffer if need be, and gives it back. */
int ZEB_apps_mem_release(int fd);

/* OBU_EMALFORMED when the RTOS refuses. */
int ZEB_mem_mprotect(void* addr, size_t len, int prot);

/* The low 32 bits of the buffer's length. */
int olmi_mmap_fd_getinfo(int32_t fd, uint32_t* len);

/* One reference more or less on the standing map that starts at `vaddr` and was made with `flags`. */
int olmi_addref_mmap(uint32_t vaddr, uint32_t len, uint32_t flags);
int olmi_release_mmap(uint32_t vaddr, uint32_t len);

/* Does nothing, and answers 0. */
int ZEB_thread_migrate(void);

#ifdef __cplusplus
}
#endif
