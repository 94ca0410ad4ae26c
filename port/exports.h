// The names that hosted libraries can bind to. The RTOS and the C library list theirs here, and the shell
// adds its own in platform/exports/export_table.h.
#pragma once

#include <cstdint>
#include <span>

namespace kandrel::port {

struct Export {
  const char* name;
  const void* address;  // at or above `image_base()`
};

// Answers the rows of one source file.
using ExportGroup = std::span<const Export> (*)();

std::span<const ExportGroup> host_exports();

// Where the shell's image starts.
uintptr_t image_base();

}  // namespace kandrel::port
