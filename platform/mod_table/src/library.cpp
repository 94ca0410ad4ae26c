#include "platform/mod_table/src/library.h"

#include "platform/exports/power_votes.h"

namespace kandrel {

// There is no runtime linker yet, so no library loads and only `load_library` and `library_error` are
// reached.

void* load_library(const char* /*file*/) {
  // TODO: dlopen(file, RTLD_NOW | RTLD_GLOBAL)
  return nullptr;
}

void* find_symbol(void* /*library*/, const char* /*name*/) {
  // TODO: dlsym(library, name)
  return nullptr;
}

Status unload_library(void* /*library*/) {
  // TODO: dlclose(library)
  return -1;
}

const char* library_error() {
  // TODO: dlerror()
  return nullptr;
}

LibraryExtent library_extent(void* /*library*/) {
  // TODO: dlinfo(library, ...) with requests 3 (load address) and 4 (load size)
  return {};
}

void LoadingVote::cast(const char* file) {
  if (kandrel_user_power_set_loading_vote(file) == OBU_SUCCESS) file_ = file;
}

LoadingVote::~LoadingVote() {
  if (file_ != nullptr) kandrel_user_power_reset_loading_vote(file_);
}

}  // namespace kandrel
