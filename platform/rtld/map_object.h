// From a library's path, or its file in memory, to a record whose segments are placed and verified.
#pragma once

#include <cstddef>

#include "platform/rtld/object.h"

namespace kandrel {

// Runs without the loader lock, for several libraries at once. A null `buffer` reads the file. The record is
// not linked yet, and its blocks are still writable. Null on failure, mostly with a loader error.
rtld_obj* _rtld_map_object(const char* path, const void* buffer, size_t length, int mode);

}  // namespace kandrel
