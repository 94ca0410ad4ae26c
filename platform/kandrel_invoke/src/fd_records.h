// What the sources of the fd maps share.
#pragma once

#include <algorithm>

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

// A packet's drop that the packet may still undo holds the record as the reference that it dropped did, so
// that nothing ends the record or its mapping before the packet has kept the drop or undone it.
inline uint64_t holders(const fd_map& map) { return uint64_t{map.refs} + map.drops_in_flight; }

// A packet's drop that is kept, or that can no longer be undone, holds the record no longer. The hollow drops
// go last, so that each drop that is still undone afterwards gives back what it should.
inline void settle_drop(fd_map& map) {
  lower(map.drops_in_flight);
  map.hollow_drops = std::min(map.hollow_drops, map.drops_in_flight);
}

// Whether a queue or a packet reads through the mapping, or will again once a packet's drop is undone.
inline bool read_by_queues(const fd_map& map) { return map.buffer_refs != 0 || map.drops_in_flight != 0; }

// Whether one of the counts that packets share, `refs` among them, can take no further holder: the drops
// that packets may still undo keep their places, so that an undo never wraps the count.
inline bool is_full_with_drops(uint32_t count, const fd_map& map) {
  return uint64_t{count} + map.drops_in_flight >= UINT32_MAX;
}

inline Status record_flush(const DspMapping& mapping) {
  return kandrel_mem_set_flush(*mapping.mem, mapping.vaddr.start, mapping.vaddr.size());
}

}  // namespace kandrel
