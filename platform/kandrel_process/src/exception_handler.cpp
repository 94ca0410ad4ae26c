#include "platform/kandrel_process/exception_handler.h"

#include <cstddef>
#include <cstring>

#include "platform/ZEB_utils/logging.h"
#include "platform/base/thread.h"
#include "platform/exports/platform_zox.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/kandrel_process/src/crash_report.h"
#include "platform/kandrel_process/src/uprocess.h"
#include "platform/olmimsgd/olmimsgd.h"
#include "platform/rtld/dl.h"

namespace kandrel {
namespace {

constexpr uint16_t kHandlerPriority = 64;
constexpr int kWaitFailed = -1;

// The platform driver reads the first nine words of the record.
static_assert(offsetof(vuro_exception_record, code) == 8 * sizeof(uint32_t));

constinit vuro_thread_t handler_thread = 0;
alignas(8) constinit uint8_t handler_stack[4096] = {};
constinit char process_Name[port::kProcessNameSize] = {};
constinit uint32_t shell_image_size = 0;
constinit CrashReport report;

std::optional<CodeLocation> locate_code(uintptr_t address) {
  Dl_info info{};
  if (kandrel_dladdr(pointer_to(address), &info) == 0) return std::nullopt;
  return CodeLocation{.file = info.dli_fname,
                      .load_base = address_of(info.dli_fbase),
                      .symbol = info.dli_sname,
                      .symbol_address = address_of(info.dli_saddr)};
}

// As much of the list as fits.
void append_loaded_libraries(char* signature) {
  const size_t length = std::strlen(signature);
  if (length == 0 || length + 1 >= CrashReport::kTextSize) return;
  port::process_state_log log{.text = signature, .capacity = CrashReport::kTextSize, .used = length};
  rtld_update_process_state_log(log);
}

void pd_dump_crash_signature(const vuro_exception_record& fault) {
  report.write(fault, {.name = process_Name, .image_size = shell_image_size}, locate_code);
  append_loaded_libraries(report.signature());
  kandrel_post_crash_signature(report.signature());

  LOG_HIGH("%s: sending pid %d crash info to smem err handler:", __func__, get_process_id());
  kandrel_send_crash_info(get_process_id(), report.info(), &fault);
}

void exception_handler(void* /*unused*/) {
  LOG_HIGH("%s started", __func__);
  vuro_exception_record fault{};
  const int cause = vuro_exception_wait3(&fault, sizeof fault);
  kandrel_uprocess_exception();
  if (cause == kWaitFailed) vuro_exception_raise_nonfatal(0);

  pd_dump_crash_signature(fault);
  // Log forwarding cannot stop while it waits for a reverse call, and nobody answers those any more.
  kandrel_uprocess_listener_exit();
  if (!olmimsgd_runs_on(fault.thread)) olmimsgd_olmi_deinit();
  if (process_mode_has(ProcessMode::kCritical)) vuro_exception_raise_fatal();
  vuro_process_exit(cause);
}

Status exception_handler_start() {
  kandrel_get_process_name(get_process_id(), process_Name, &shell_image_size);
  process_Name[sizeof process_Name - 1] = '\0';
  if (handler_thread != 0) return OBU_SUCCESS;

  const ThreadOptions options{.name = "exception_handler",
                              .priority = kHandlerPriority,
                              .stack = handler_stack,
                              .stack_size = sizeof handler_stack};
  REQUIRE(start_thread(handler_thread, options, exception_handler) == VURO_OK, OBU_ETHREADCREATE);
  return OBU_SUCCESS;
}

}  // namespace

DEFINE_PLATFORM_LIB(kandrel_exception, exception_handler_start, nullptr)

}  // namespace kandrel
