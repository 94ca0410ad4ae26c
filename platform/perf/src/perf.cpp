#include "platform/perf/perf.h"

#include <kandrel/skeleton_table.h>

#include <algorithm>
#include <cstring>

#include "platform/base/bounds.h"
#include "platform/base/scope.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/mod_table/mod_table.h"

namespace kandrel {

struct perf_entry {
  perf_entry* next = nullptr;
  const char* name = nullptr;
  std::atomic<uint64_t> usecs = 0;
  PerfSlot* slot = nullptr;
};

namespace {

// Newest first, which is also the order of the indexes.
constinit std::atomic<perf_entry*> counters = nullptr;

Status olmi_perf_enable(uint32_t ix) {
  perf_entry* entry = counters;
  for (; entry != nullptr && ix != 0; --ix) entry = entry->next;
  if (entry == nullptr) return OBU_EMALFORMED;
  entry->usecs = 0;
  *entry->slot = entry;
  return OBU_SUCCESS;
}

Status olmi_perf_get_usecs(void* dst, uint32_t count) {
  const MutableBytes values(static_cast<uint8_t*>(dst), count * sizeof(uint64_t));
  size_t offset = 0;
  for (perf_entry* entry = counters; entry != nullptr; entry = entry->next, offset += sizeof(uint64_t)) {
    if (!write_at(values, offset, entry->usecs.load())) break;
  }
  return OBU_SUCCESS;
}

// A name that has to be cut gets no NUL; the totals count every name.
Status olmi_perf_get_keys(char* keys, uint32_t keysLen, int32_t* maxLen, int32_t* numKeys) {
  std::span room(keys, keysLen);
  *maxLen = *numKeys = 0;
  for (const perf_entry* entry = counters; entry != nullptr; entry = entry->next) {
    const size_t length = std::strlen(entry->name) + 1;
    const size_t copied = std::min(length, room.size());
    std::copy_n(entry->name, copied, room.begin());
    room = room.subspan(copied);
    *maxLen += static_cast<int32_t>(length);
    ++*numKeys;
  }
  return OBU_SUCCESS;
}

constexpr skel::Method kPerf1Methods[] = {
    skel::open_without_handle,
    skel::close_without_handle,
    skel::method<olmi_perf_enable, skel::In<uint32_t>>,
    skel::method<olmi_perf_get_usecs, skel::OutSequence<uint64_t>>,
    skel::method<olmi_perf_get_keys, skel::OutSequence<char>, skel::Out<int32_t>, skel::Out<int32_t>>,
};

int32_t olmi_perf1_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra) {
  return skel::dispatch(kPerf1Methods, h, sc, pra);
}

int32_t olmi_perf_skel_invoke(uint32_t sc, remote_arg* pra) {
  return skel::dispatch(skel::without_open_and_close(kPerf1Methods), 0, sc, pra);
}

void perf_pl_deinit() {
  pl_lib_deinit(_pl_mod_table);
  for (perf_entry* entry = counters.exchange(nullptr); entry != nullptr;)
    __wrap_free(std::exchange(entry, entry->next));
}

Status perf_pl_init() {
  counters = nullptr;
  ScopeExit undo(perf_pl_deinit);
  REQUIRE(pl_lib_init(_pl_mod_table) == OBU_SUCCESS, OBU_ESTART);
  TRY(mod_table_register_const_handle(kPerfHandle, "olmi_perf", olmi_perf_skel_invoke));
  TRY(mod_table_register_const_handle1(kPerf1Handle, kPerf1Handle, "olmi_perf1",
                                       olmi_perf1_skel_handle_invoke));
  undo.dismiss();
  return OBU_SUCCESS;
}

}  // namespace

DEFINE_PLATFORM_LIB(perf, perf_pl_init, perf_pl_deinit)

Status perf_init(const char* name, PerfSlot* slot) {
  REQUIRE(slot != nullptr && *slot == nullptr, OBU_ENULL);
  perf_entry* entry = make_stack_pool<perf_entry>().release();
  REQUIRE(entry != nullptr, OBU_ENOMEM);
  entry->name = name;
  entry->slot = slot;
  while (!counters.compare_exchange_weak(entry->next, entry)) {
  }
  return OBU_SUCCESS;
}

Status perf_add_usec(perf_entry* entry, uint64_t usecs) {
  if (entry == nullptr) return OBU_ESTART;
  entry->usecs.fetch_add(usecs, std::memory_order_relaxed);
  return OBU_SUCCESS;
}

}  // namespace kandrel
