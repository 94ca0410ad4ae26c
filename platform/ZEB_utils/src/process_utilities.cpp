// The small queries about time, stack, chip and session that hosted libraries and the shell share.
#include <kandrel/alloc.h>
#include <kandrel/clock.h>
#include <kandrel/process.h>
#include <kandrel/system.h>

#include <cstddef>

#include "platform/ZEB_utils/thread_create.h"
#include "platform/base/thread.h"
#include "platform/base/time.h"
#include "platform/exports/platform_zox.h"
#include "platform/kandrel_process/process.h"
#include "port/processor.h"

namespace kandrel {
namespace {

static_assert(offsetof(session_request_record, priorities.floor) == 12 &&
              offsetof(session_request_record, logical.id) == 16 && sizeof(session_request_record) == 24);

Status serve_session_request(session_request_record* request) {
  REQUIRE(request != nullptr, OBU_EBADARG);
  switch (request->type) {
    case ZEB_SESSION_PRIORITY_RANGE:
      return kandrel_get_exclusive_prio_range(&request->priorities.ceiling, &request->priorities.floor);
    case ZEB_SESSION_LOGICAL_ID:
      REQUIRE(request->logical.context != 0, OBU_EBADARG);
      return platform_get_mdctx_logical_id(request->logical.context, &request->logical.id);
    default:
      return OBU_EREFUSED;
  }
}

}  // namespace

extern "C" int ZEB_session_request(session_request_record* request) {
  return LOG_IF_FAILED(serve_session_request(request), "Error 0x%x : %s failed for request type %d", __func__,
                       request != nullptr ? request->type : 0);
}

extern "C" int ZEB_cx_malloc(void* /*context*/, uint32_t size, void** block) {
  *block = vuro_malloc(size);
  return *block != nullptr ? OBU_SUCCESS : OBU_ENOMEM;
}

extern "C" int ZEB_cx_free(void* /*context*/, void* block) {
  vuro_free(block);
  return OBU_SUCCESS;
}

extern "C" uint64_t ZEB_perf_get_tikron_count() { return vuro_sysclock_get_hw_ticks(); }
extern "C" uint64_t ZEB_perf_get_time_us() { return now_us(); }
extern "C" uint64_t ZEB_perf_tikron_count_to_us(uint64_t ticks) { return ticks_to_us(ticks); }
extern "C" uint64_t ZEB_perf_get_pcycles() { return vuro_get_core_pcycles(); }

extern "C" uint32_t ZEB_get_chip_family_id() { return ZEB_KebChipInfo_ChipFamily(); }

extern "C" uint64_t ZEB_mem_available_stack() {
  const vuro_thread_t self = vuro_thread_get_id();
  if (self == 0) return static_cast<uint32_t>(OBU_ENOTHREAD);
  vuro_thread_attr_t attributes;
  if (vuro_thread_attr_get(self, &attributes) != VURO_OK) return static_cast<uint32_t>(OBU_ETHREADATTR);
  return port::stack_bounds().high - port::stack_pointer();
}

Status kandrel_thread_create(void (*entry)(void*), void* argument, void* stack, uint32_t stack_size,
                             const char* name, vuro_thread_t* thread) {
  const ThreadOptions options{.name = name, .stack = stack, .stack_size = stack_size};
  REQUIRE(start_thread(*thread, options, entry, argument) == VURO_OK, OBU_ETHREADCREATE);
  return OBU_SUCCESS;
}

}  // namespace kandrel
