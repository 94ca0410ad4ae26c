#include "platform/mod_table/src/library.h"

#include "platform/exports/power_votes.h"
#include "platform/rtld/dl.h"
#include "platform/security/oem_config.h"

namespace kandrel {

void* load_library(const char* file) {
  // The process has one loader error, and the caller must not get that of the OEM configuration's load. If
  // the wait breaks, verification waits again.
  (void)await_oem_config();
  return dlopen(file, RTLD_NOW | RTLD_GLOBAL);
}

void* find_symbol(void* library, const char* name) { return dlsym(library, name); }

Status unload_library(void* library) { return dlclose(library); }

const char* library_error() { return dlerror(); }

LibraryExtent library_extent(void* library) {
  LibraryExtent extent;
  dlinfo(library, RTLD_DI_LOAD_ADDR, &extent.address);
  dlinfo(library, RTLD_DI_LOAD_SIZE, &extent.size);
  return extent;
}

void LoadingVote::cast(const char* file) {
  if (kandrel_user_power_set_loading_vote(file) == OBU_SUCCESS) file_ = file;
}

LoadingVote::~LoadingVote() {
  if (file_ != nullptr) kandrel_user_power_reset_loading_vote(file_);
}

}  // namespace kandrel
