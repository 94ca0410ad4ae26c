// The hooks below the C library that Vuro supplies.
#pragma once

#include <cstddef>

// Hands over the whole process heap, whatever `count` is: answers its page-aligned base, where the
// first word holds its size in bytes, or -1 as a pointer. The heaps call it once.
extern "C" void* sys_sbrk(ptrdiff_t count);

// The console write behind descriptors 0, 1 and 2. Answers how many bytes were NOT written.
extern "C" int sys_write_angel(int descriptor, const void* buffer, size_t length);

// The console's answer to a query about a file system.
extern "C" int sys_statvfs_angel(const char* path, void* record);
