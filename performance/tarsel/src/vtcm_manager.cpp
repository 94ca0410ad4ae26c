#include "performance/tarsel/src/vtcm_manager.h"

#include <array>
#include <cstring>

#include "platform/base/bounds.h"
#include "platform/kandrel_process/process_state.h"
#include "port/compute.h"

namespace kandrel {

constinit std::atomic<int32_t> vtcmMgrZoxHandle = -1;

namespace {

constexpr uint32_t kBusy = 1;

constinit Mutex tarsel_vtcm_lock;  // guards the open and the page pool
constinit std::atomic<bool> manager_ready = false;

// Written once, by the open.
constinit std::atomic<uint32_t> context_base = 0;
constinit std::atomic<uint32_t> context_size = 0;
constinit std::atomic<bool> vtcmDebugFlag = false;
constinit std::atomic<uint32_t> critical_section_frame = 0;

struct alignas(kPageSize) CriticalSectionPage {
  std::atomic<uint32_t> busy;
};
constinit CriticalSectionPage rud_paspace_array{};

constinit std::array<uintptr_t, port::kMaxComputeContexts> rud_vaspace{};
constinit size_t num_rud_vaspaces = 0;

bool open_manager() {
  const std::lock_guard guard(tarsel_vtcm_lock);
  if (manager_ready) return true;
  vtcmMgrZoxHandle = zox_open_unrecorded(port::kVtcmManagerDevice);
  if (vtcmMgrZoxHandle < 0) return false;

  uint32_t base = 0;
  uint32_t size = 0;
  call_manager(VtcmMethod::kQueryIds, &base, &size);
  context_size = size;
  context_base = base;
  vtcmDebugFlag = kandrel_get_status_reserved_bit();
  start_callback_thread();
  critical_section_frame = port::critical_section_frame(&rud_paspace_array);
  manager_ready = true;
  return true;
}

}  // namespace

bool vtcmMgr_zox_init() { return manager_ready.load(std::memory_order_acquire) || open_manager(); }

uint32_t context_index(uint32_t id) {
  const uint32_t base = context_base;
  const uint32_t size = context_size;
  return base == 0 || size == 0 || id < base ? port::kMaxComputeContexts : (id - base) / size;
}

void log_index_overbound(uint32_t id) {
  VTCM_ERROR(
      "ZEB_compute_res_acquire: Context index overbound (max: %d) : Base 0x%x, Size %d, Got context 0x%x",
      port::kMaxComputeContexts, context_base.load(), context_size.load(), id);
}

void crash_if_debugging() {
  if (vtcmDebugFlag) vuro_exception_raise_fatal();
}

void crash_if_debugging(const char* where) {
  if (vtcmDebugFlag) VTCM_ERROR("Triggering crash due to failure %s", where);
  crash_if_debugging();
}

void report_failure(const char* where) {
  if (vtcmMgrZoxHandle >= 0) call_manager(VtcmMethod::kReportFailure);
  crash_if_debugging(where);
}

int compute_res_open_msgq(uint64_t name, vuro_mq_t& queue) {
  std::array<char, sizeof name + 1> text{};
  std::memcpy(text.data(), &name, sizeof name);
  return vuro_mq_open(&queue, text.data(), VURO_MQ_OPEN_FLAGS(VURO_MQ_SCOPE_DRIVER));
}

uintptr_t reserve_range(uint64_t length) {
  const uint64_t start = vuro_mem_mmap4(VURO_CLIENT_SELF, VURO_POOL_DEFAULT, nullptr, 0, length,
                                        VURO_PROT_READ | VURO_PROT_WRITE, VURO_MAP_ANONYMOUS, -1, 0);
  const bool failed = start < kPageSize || start >= UINTPTR_MAX;  // an error code, or -1
  return failed ? 0 : static_cast<uintptr_t>(start);
}

int unmap_range(uintptr_t start, uint64_t length) {
  return vuro_mem_munmap4(VURO_CLIENT_SELF, 0, start, length, VURO_MAP_ANONYMOUS);
}

uintptr_t crm_rud_vaspace_acquire() {
  const std::lock_guard guard(tarsel_vtcm_lock);
  if (num_rud_vaspaces > 0) return rud_vaspace[--num_rud_vaspaces];
  const uintptr_t page = reserve_range(kPageSize);
  if (page == 0) VTCM_ERROR("Unable to create 4K VA space for RUD critical section");
  return page;
}

void crm_rud_vaspace_release(uintptr_t page) {
  const std::lock_guard guard(tarsel_vtcm_lock);
  if (num_rud_vaspaces < rud_vaspace.size()) {
    rud_vaspace[num_rud_vaspaces++] = page;
  } else if (const int result = unmap_range(page, kPageSize); result != VURO_OK) {
    VTCM_ERROR("Unable to free 0x%X ++ 4K VA space (%d)", page, result);
  }
}

bool is_busy_page(uint32_t frame) { return frame == rud_paspace() && rud_paspace_array.busy == kBusy; }

uint32_t rud_paspace() { return critical_section_frame; }

}  // namespace kandrel
