// The C library's memory mappings, and the hooks in which they end. Only the runtime linker uses them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kandrel::port {

// Bits of a protection.
inline constexpr int kProtRead = 1;
inline constexpr int kProtWrite = 2;
inline constexpr int kProtExecute = 4;

// Bits of a mapping's flags.
inline constexpr int kMapShared = 1;
inline constexpr int kMapFixed = 0x10;
inline constexpr int kMapAnonymous = 0x1000;

// As in C: a failure answers -1 and sets errno.
void* mmap(void* hint, size_t length, int protection, int flags, int fd, uint32_t offset);
int munmap(void* address, size_t length);
int mprotect(void* address, size_t length, int protection);

}  // namespace kandrel::port

// Supplied by the shell. A file is mapped by reading it into fresh pages, so it can be mapped only to be
// read.
extern "C" void* sys_mmap(void* hint, size_t length, int protection, int flags, int fd, uint32_t offset);
extern "C" int sys_munmap(void* address, size_t length);
extern "C" int sys_mprotect(void* address, size_t length, int protection);
