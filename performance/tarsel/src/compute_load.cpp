// The compute-load query: three performance counters, the core's clock and the user heap's figures.
#include <kandrel/heap.h>
#include <kandrel/monitor.h>
#include <kandrel/power.h>

#include <cstddef>

#include "platform/base/mutex.h"
#include "platform/base/status.h"

namespace kandrel {
namespace {

constexpr Status kFailed = -1;
constexpr Status kNoClient = -3;
constexpr Status kNotDeregistered = -4;
constexpr Status kNotRead = -5;

constexpr uint64_t kEventScale = 128;
constexpr uint32_t kHzPerKhz = 1000;

static_assert(offsetof(tarsel_compute_load, event_3f_scaled) == 56 && sizeof(tarsel_compute_load) == 72);

constinit RecursiveMutex load_lock;
constinit uint32_t clients = 0;
constinit ZEB_pmu_group counters{.context = -1, .event_count = 3, .events = {0x3, 0x3F, 0x46}};

bool has_client() {
  if (clients == 0) LOG_ERROR("No Registered Client Present");
  return clients != 0;
}

Status add_client() {
  if (clients == 0 && LOG_IF_FAILED(__ZEB_register_pmu_group(&counters),
                                    "PMU Registration Failed with Result %d") != OBU_SUCCESS) {
    return kFailed;
  }
  ++clients;
  return OBU_SUCCESS;
}

Status remove_client() {
  if (!has_client()) return kNoClient;
  if (--clients != 0) return OBU_SUCCESS;
  if (LOG_IF_FAILED(__ZEB_deregister_pmu_group(counters.context),
                    "PMU Deregistration Failed with Result %d") != OBU_SUCCESS) {
    return kNotDeregistered;
  }
  counters.context = -1;
  return OBU_SUCCESS;
}

uint32_t core_clock_khz() {
  power_answer_record answer{.type = ZEB_POWER_QUERY_CORE_CLOCK};
  const Status status = LOG_IF_FAILED(ZEB_power_get(nullptr, &answer), "ZEB_power_get failed %d");
  return status == OBU_SUCCESS ? answer.value / kHzPerKhz : 0;
}

void describe_heap(tarsel_compute_load& load) {
  ZEB_mem_stats heap{};
  LOG_IF_FAILED(ZEB_mem_get_stats(&heap), "ZEB_mem_get_stats failed %d");
  load.heap_size = static_cast<uint32_t>(heap.free_bytes + heap.used_bytes);
  load.heap_free = static_cast<uint32_t>(heap.free_bytes);
}

}  // namespace

extern "C" int tarsel_audio_register(int enable) {
  const std::lock_guard guard(load_lock);
  return enable != 0 ? add_client() : remove_client();
}

extern "C" int tarsel_audio_query(tarsel_compute_load* load) {
  const std::lock_guard guard(load_lock);
  if (!has_client()) return kNoClient;
  if (load == nullptr) return kFailed;
  if (LOG_IF_FAILED(__ZEB_read_pmu_group(&counters), "Read of PMU Counters Failed with Result %d") != 0) {
    return kNotRead;
  }
  load->event_3 = counters.values[0];
  load->event_3f_scaled = counters.values[1] * kEventScale;
  load->event_46_scaled = counters.values[2] * kEventScale;
  load->cycles = vuro_get_core_pcycles();
  load->core_clock_khz = core_clock_khz();
  describe_heap(*load);
  load->ticks = vuro_sysclock_get_hw_ticks();
  load->zero[0] = load->zero[1] = load->zero_word = 0;
  return OBU_SUCCESS;
}

}  // namespace kandrel
