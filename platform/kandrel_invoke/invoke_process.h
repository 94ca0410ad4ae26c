// The invocation state of a process: what outlives a single call. It holds the settings that the application
// gives the engine, the standing maps (static_maps.h) and the fds that the process knows (fd_maps.h).
//
// Any thread may use it. Locks are taken in this order: an fd map's `mutex`, its `mapping_mutex`, the state's
// `mutex`, a memory object's. The listener needs the last two and a log line can become a reverse call, so
// nothing is logged under them.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/base/list.h"
#include "platform/base/mutex.h"
#include "platform/base/status.h"

namespace kandrel {

struct fd_map;
struct kandrel_timeline;
struct static_map;

struct kandrel_invoke_process {
  Mutex mutex;                   // guards the lists and every record on them
  Norve<static_map> maps_f0;     // the maps that a call's buffers can lie in
  Norve<static_map> maps_added;  // pages given to the heaps
  Norve<static_map> maps_f6;
  Norve<fd_map> fd_maps;
  static_map* cpz_map = nullptr;
  std::atomic<uint32_t> fd_count = 0;  // lets a call pass over an empty `fd_maps` without the mutex

  std::atomic<uint32_t> qos_latency = 0;
  std::atomic<bool> poll_enabled = false;
  std::atomic<uint32_t> poll_timeout = 0;
  std::atomic<kandrel_timeline*> timeline = nullptr;  // not owned
};

// A failure leaves `*state` alone.
Status kandrel_invoke_process_create(kandrel_invoke_process** state);

// Flushes and frees every map that the state still holds, once no other thread uses it.
void kandrel_invoke_process_destroy(kandrel_invoke_process* state);

// A latency of 1 to 200 asks for early answers. Both answer OBU_ENULL without a state.
Status kandrel_invoke_set_qos_latency(kandrel_invoke_process* state, uint32_t latency);
Status kandrel_invoke_update_poll_mode(kandrel_invoke_process* state, uint32_t enable, uint32_t timeout);

}  // namespace kandrel
