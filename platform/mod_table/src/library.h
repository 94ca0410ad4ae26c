// A module's library: all that the module table asks of the runtime linker, and the vote that speeds it up.
#pragma once

#include <cstdint>

#include "platform/base/status.h"

namespace kandrel {

// Null on failure, after which `library_error` may have a text.
void* load_library(const char* file);
void* find_symbol(void* library, const char* name);
Status unload_library(void* library);

// Null when there is none.
const char* library_error();

// Each is 0 when the runtime linker does not know it.
struct LibraryExtent {
  uint32_t address = 0;
  uint32_t size = 0;
};
LibraryExtent library_extent(void* library);

// Holds the loading vote from `cast` until the end of the scope. A refused vote stops nothing.
class LoadingVote {
 public:
  LoadingVote() = default;
  LoadingVote(const LoadingVote&) = delete;
  LoadingVote& operator=(const LoadingVote&) = delete;
  ~LoadingVote();

  // `file` must outlast the vote.
  void cast(const char* file);

 private:
  const char* file_ = nullptr;
};

}  // namespace kandrel
