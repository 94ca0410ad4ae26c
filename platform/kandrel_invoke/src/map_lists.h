// What the engine itself needs of the standing maps and the fd maps. Each function takes the state's mutex.
#pragma once

#include <cstdint>
#include <span>

#include "platform/kandrel_invoke/fd_maps.h"
#include "platform/kandrel_invoke/static_maps.h"

namespace kandrel {

// The map of kMapStatic that starts at an address of the application, with a reference; or null, also when
// the map's count is at its top.
static_map* acquire_static_map(kandrel_invoke_process& state, uint64_t remote_va);

// Frees the map when this was its last reference.
void release_static_map(kandrel_invoke_process& state, static_map& map);

// Drops a call's reference. The record stays until it is swept.
void release_fd_reference(kandrel_invoke_process& state, int32_t fd);

// Flushes the fd's mapping, if it has one, because a module may have written through it.
void flush_output_fd(kandrel_invoke_process& state, int32_t fd);

// Frees records that nobody uses, until `freed` is full of their fds. Pending records are not reported.
void static_map_dmahandle_fd_list_free(kandrel_invoke_process& state, std::span<int32_t> freed);

// Teardown, which needs no mutex. Neither tells the platform driver or the application processor.
void static_map_list_destroy(Norve<static_map>& maps);
void static_fd_map_list_destroy(Norve<fd_map>& maps);

}  // namespace kandrel
