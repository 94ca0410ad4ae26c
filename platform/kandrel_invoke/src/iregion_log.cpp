#include "platform/kandrel_invoke/iregion_log.h"

namespace kandrel {
namespace {

iregion_log_entry& reserve_entry(iregion_log_buffer& log) {
  uint32_t index = log.next;
  while (!log.next.compare_exchange_weak(index, (index + 1) % iregion_log_buffer::kEntries)) {
  }
  return log.entries[index];
}

}  // namespace

constinit iregion_log_buffer* iregion_log = nullptr;

Status kandrel_mem_iregion_log_alloc() {
  if (iregion_log == nullptr) iregion_log = make_stack_pool<iregion_log_buffer>().release();
  if (iregion_log == nullptr) return FAIL_LOGGED(OBU_ENOMEM, "Error 0x%x: %s failed", __func__);
  return OBU_SUCCESS;
}

void kandrel_mem_iregion_log_free() {
  const StackPoolPtr<iregion_log_buffer> log(std::exchange(iregion_log, nullptr));
}

void kandrel_mem_update_iregion_log(const kandrel_mem& mem, uint32_t sc, uint32_t handle, uint32_t pid,
                                    uint32_t tid) {
  if (iregion_log == nullptr) return;
  for (const kandrel_mem_region& region : mem.regions) {
    reserve_entry(*iregion_log) = {.sc = sc, .handle = handle, .tid = tid, .pid = pid, .region = region};
  }
}

}  // namespace kandrel
