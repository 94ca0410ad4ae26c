// The loader's hooks into island memory: mappings for the libraries that ask to be placed there, and a small
// heap for code and another for data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kandrel {

// As mmap and its kin; any thread may call them. The context and the descriptor are not used.
void* rtld_umman_mmap(void* hint, size_t length, int protection, int flags, int fd, uint32_t offset,
                      void* context);
void* rtld_umman_mmap2(void* hint, size_t length, int protection, int flags, int fd, uint32_t offset,
                       void* context, int32_t descriptor);
int rtld_umman_munmap(void* address, size_t length, void* context);
int rtld_umman_mprotect(void* address, size_t length, int protection, void* context);

// The heaps take no lock, and are set up by their first allocation. An allocation answers 0, or 1 after an
// error line.

// Code is written through `*writable`. One call of rtld_uimg_mem_rx_mprotect, whose arguments are not used,
// says that it is complete; after the last such call no code is writable.
int rtld_uimg_mem_rx_malloc(size_t size, void** executable, void** writable);
int rtld_uimg_mem_rx_mprotect(void* address, size_t length, int protection, void* context);
void rtld_uimg_mem_rx_free(void* executable);

// Stores the same address twice. Data stays writable: any other protection answers -1.
int rtld_uimg_mem_rw_malloc(size_t size, void** address, void** writable);
int rtld_uimg_mem_rw_mprotect(void* address, size_t length, int protection, void* context);
void rtld_uimg_mem_rw_free(void* address);

}  // namespace kandrel
