#include "platform/ZEB_utils/panic.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "platform/kandrel_process/exception_info.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/std/format.h"
#include "port/vuro.h"

namespace kandrel {
namespace {

constexpr size_t kReasonSize = 100;

constinit std::array<std::atomic<Status>, kMaxPanicCodes> panic_on_err_code{};
constinit std::atomic<int> num_of_panic_err_codes = 0;

// These never crash the process, even when they are listed.
constexpr std::array<Status, 1> transient_errs{OBU_EEXITING};

constinit thread_local bool crashing = false;

bool is_panic_code(Status code) {
  const auto* const listed_end = panic_on_err_code.cbegin() + num_of_panic_err_codes;
  return std::find(panic_on_err_code.cbegin(), listed_end, code) != listed_end &&
         std::find(transient_errs.begin(), transient_errs.end(), code) == transient_errs.end();
}

}  // namespace

void mark_thread_crashing() { crashing = true; }
bool is_thread_crashing() { return crashing; }

void crash_on_err_code(Status code) {
  if (!is_panic_code(code) || is_process_exiting() || crashing) return;
  mark_thread_crashing();

  char reason[kReasonSize];
  std_snprintf(reason, sizeof reason, "Crashing due to panic error code : 0x%x", code);
  kandrel_update_exception_info(reason, vuro_thread_get_id());
  LOG_RING(" %s : Crashing due to panic error code : 0x%x\n", __func__, code);
  LOG_RUNTIME(int{ZEB_LOG_RUNTIME_HIGH} | ZEB_LOG_TO_APPS, " %s : Crashing due to panic error code : 0x%x",
              __func__, code);
  LOG_ERROR("%s : Crashing due to panic error code : 0x%x", __func__, code);
  vuro_exception_raise_nonfatal(0);
}

Status olmi_current_process1_panic_err_codes(uint64_t /*handle*/, const uint32_t* codes, int count) {
  if (count > kMaxPanicCodes) {
    LOG_ERROR(" %s : number of panic err codes : %d crossed max limit : %d\n", __func__, count,
              kMaxPanicCodes);
    return OBU_EBADARG;
  }
  if (count <= 0 || codes == nullptr) return OBU_EBADARG;
  std::copy_n(codes, count, panic_on_err_code.begin());
  num_of_panic_err_codes = count;
  return OBU_SUCCESS;
}

}  // namespace kandrel
