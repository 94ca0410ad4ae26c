#include "reverse.h"

#include <kandrel/apps_mem.h>
#include <kandrel/log.h>
#include <kandrel/skeleton_table.h>
#include <kandrel/system.h>

#include <stdlib.h>
#include <string.h>

namespace {

using namespace kandrel::skel;

int32_t forward(uint64_t /*h*/, uint32_t sc, remote_arg* pra) {
  uint32_t target[2];
  memcpy(target, pra[0].buf.pv, sizeof target);
  const uint32_t forwarded = REMOTE_SC(target[1], REMOTE_SC_INPUTS(sc) - 1, REMOTE_SC_OUTPUTS(sc), 0, 0);
  return remote_handle_invoke(target[0], forwarded, pra + 1);
}

int32_t repeat(const char* name, int32_t count) {
  uint32_t handle = 0;
  int32_t result = remote_handle_open(name, &handle);
  while (result == 0 && count-- > 0) result = remote_handle_invoke(handle, 0, nullptr);
  return result == 0 ? remote_handle_close(handle) : result;
}

int32_t ask_for_memory(uint64_t* vapps, uint64_t* volmi) {
  *vapps = *volmi = 7;
  apps_mem_request_map64(1, 2, 3, 0x400000005, 6, vapps, volmi);
  apps_mem_share_unmap(0x100000002, 3);
  return 0;
}

int32_t grow_heap(uint32_t size) {
  void* volatile block = malloc(size);
  if (block == nullptr) return OBU_ENOMEM;
  free(block);
  return 0;
}

int32_t log_lines(int32_t level, const char* text, int32_t count) {
  for (int32_t index = 0; index < count; ++index) ZEB_debug_v2(level, "chatter.c", 77, "%s %d", text, index);
  return 0;
}

int32_t log_without_file(int32_t count) {
  while (count-- > 0) ZEB_debug_v2(ZEB_LOG_HIGH, nullptr, 0, "nameless");
  return 0;
}

constexpr Method kMethods[] = {
    open_without_handle,
    close_without_handle,
    method<remote_handle_open, InString, Out<uint32_t>>,
    method<remote_handle_close, In<uint32_t>>,
    forward,
    method<repeat, InString, In<int32_t>>,
    method<ask_for_memory, Out<uint64_t>, Out<uint64_t>>,
    method<ZEB_rfs_wait>,
    method<grow_heap, In<uint32_t>>,
    method<log_lines, In<int32_t>, InString, In<int32_t>>,
    method<log_without_file, In<int32_t>>,
};

}  // namespace

SKEL_VERSION(reverse_skel_handle_invoke);

extern "C" int32_t reverse_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra) {
  return dispatch(kMethods, h, sc, pra);
}
