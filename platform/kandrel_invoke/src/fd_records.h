// What the sources of the fd maps share.
#pragma once

#include "platform/kandrel_invoke/fd_maps.h"

namespace kandrel {

// The caller holds the state's mutex.
inline fd_map* find_fd(const kandrel_invoke_process& state, int32_t fd) {
  return state.fd_maps.find_if([fd](const fd_map& map) { return map.fd == fd; });
}

// Holders share their counts, so one that drops too often must not make them wrap.
inline void lower(uint32_t& count) {
  if (count != 0) --count;
}

// Nor one that comes too often: a count at its top takes no further holder.
inline bool is_full(uint32_t count) { return count == UINT32_MAX; }

inline Status record_flush(const DspMapping& mapping) {
  return kandrel_mem_set_flush(*mapping.mem, mapping.vaddr.start, mapping.vaddr.size());
}

}  // namespace kandrel
