// The names that hosted libraries can bind to. The RTOS and the C library list theirs here, and the shell
// adds its own in platform/exports/export_table.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kandrel::port {

struct Export {
  const char* name;
  const void* address;  // at or above `image_base()`
};

// The rows of a table: a function under its own name, and a function or variable under another.
#define EXPORT(function) EXPORT_AS(#function, function)
#define EXPORT_AS(name, ...) \
  ::kandrel::port::Export { name, reinterpret_cast<const void*>(&__VA_ARGS__) }

// Answers the rows of one source file.
using ExportGroup = std::span<const Export> (*)();

std::span<const ExportGroup> host_exports();

// Where the shell's image starts.
uintptr_t image_base();

// The shell supplies these to the C library.

// Memory that a library may free: a block of the user heap, or null. `alignment` is a power of two.
void* library_allocate(size_t size, size_t alignment = 1);
void library_free(void* block);

// Counts a thread-exit destructor (+1, and -1 when it has run), which keeps the library at `address` in
// memory.
void library_retain(const void* address, int delta);

// What `__tls_get_addr` answers.
void* library_thread_local(const void* index);

}  // namespace kandrel::port
