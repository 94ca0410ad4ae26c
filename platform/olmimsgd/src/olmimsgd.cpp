#include "platform/olmimsgd/olmimsgd.h"

#include <kandrel/pls.h>
#include <kandrel/skeleton_table.h>

#include "platform/ZEB_utils/logging.h"
#include "platform/mod_table/mod_table.h"
#include "platform/olmimsgd/src/legacy_mode.h"
#include "platform/olmimsgd/src/ring_mode.h"
#include "platform/std/format.h"
#include "platform/std/strings.h"

namespace kandrel {
namespace {

constexpr uint32_t kDefaultLegacyBufferSize = 8 * kKiB;
constexpr uint64_t kLongestFlushUs = 1'000'000;  // an application that still takes records needs far less

constinit RingMode ring;
constinit LegacyMode legacy;

[[gnu::format(printf, 4, 0)]] Status send_record(int level, const char* file, int line, const char* format,
                                                 va_list args, uint32_t process_id, uint32_t thread_id) {
  if (format == nullptr || file == nullptr) return OBU_ENULL;
  msgd_log_record record{.level = level,
                         .line = static_cast<uint16_t>(line),
                         .thread = static_cast<uint16_t>(thread_id),
                         .process = static_cast<uint16_t>(process_id)};
  std_strlcpy(record.domain, kLogRecordDomain, sizeof record.domain);
  std_vsnprintf(record.message, sizeof record.message, format, args);
  std_strlcpy(record.file, file, sizeof record.file);
  return legacy.enqueue(record);
}

[[gnu::format(printf, 6, 0)]] void olmimsgd_ZEB_debug_hook(void* /*ctx*/, int level, const char* file,
                                                           int line, const char* text, const char* format,
                                                           va_list args, uint32_t process_id,
                                                           uint32_t thread_id) {
  if (ring.active()) {
    checked(ring.append(text, level));
  } else {
    checked(legacy.active() ? send_record(level, file, line, format, args, process_id, thread_id)
                            : OBU_EEXITING);
  }
}

// The exit stops the mode before this runs, unless its set-up was still under way then.
void stop_legacy_mode_at_teardown(void* /*data*/) { legacy.stop(); }

Status olmimsgd_olmi_init(int32_t heapid, uint32_t ion_flags, uint32_t /*filter*/, uint32_t buf_size,
                          uint32_t* buff_addr) {
  REQUIRE(ion_flags != 0 && buf_size >= sizeof(msgd_log_record), OBU_EBADARG);
  const Status registered =
      olmi_pls_add_lookup(address_of(&legacy), 0, 0, nullptr, nullptr, stop_legacy_mode_at_teardown, nullptr);
  REQUIRE(registered == OBU_SUCCESS && legacy.start(heapid, ion_flags, buf_size, *buff_addr) == OBU_SUCCESS,
          OBU_ENOHOOK);
  return OBU_SUCCESS;
}

Status olmimsgd_olmi_init2() {
  uint32_t address = 0;
  return olmimsgd_olmi_init(0, kLogBufferIonFlags, 0, kDefaultLegacyBufferSize, &address);
}

Status olmimsgd_olmi1_init3(uint64_t h, int32_t heapid, uint32_t ion_flags, uint32_t filter,
                            uint64_t buf_size, uint64_t* buff_addr) {
  REQUIRE(h != 0 && ion_flags != 0, OBU_EBADARG);
  REQUIRE(buf_size >= sizeof(LogRingIndex) && buf_size <= UINT32_MAX, OBU_EBADARG);
  return ring.start(heapid, ion_flags, filter, static_cast<uint32_t>(buf_size), *buff_addr);
}

Status olmimsgd_olmi1_wait(uint64_t* bytes_to_read) {
  *bytes_to_read = ring.wait();
  return OBU_SUCCESS;
}

using skel::In;
using skel::method;
using skel::Out;

constexpr skel::Method kOldStyleMethods[] = {
    method<olmimsgd_olmi_init, In<int32_t>, In<uint32_t>, In<uint32_t>, In<uint32_t>, Out<uint32_t>>,
    method<olmimsgd_olmi_init2>,
    method<olmimsgd_olmi_deinit>,
};

constexpr skel::Method kHandleStyleMethods[] = {
    skel::open_without_handle,
    skel::close_without_handle,
    method<olmimsgd_olmi_init2>,
    method<olmimsgd_olmi_deinit>,
    method<olmimsgd_olmi1_init3, In<int32_t>, In<uint32_t>, In<uint32_t>, In<uint64_t>, Out<uint64_t>>,
    method<olmimsgd_olmi1_wait, Out<uint64_t>>,
};

int32_t olmimsgd_olmi_skel_invoke(uint32_t sc, remote_arg* pra) {
  return skel::dispatch(kOldStyleMethods, 0, sc, pra);
}

int32_t olmimsgd_olmi1_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra) {
  return skel::dispatch(kHandleStyleMethods, h, sc, pra);
}

Status olmimsgd_init() {
  REQUIRE(pl_lib_init(_pl_mod_table) == OBU_SUCCESS, OBU_ESTART);
  REQUIRE(pl_lib_init(_pl_ZEB_utils) == OBU_SUCCESS, OBU_ESTART);
  TRY(mod_table_register_static("olmimsgd_olmi", olmimsgd_olmi_skel_invoke));
  TRY(mod_table_register_const_handle1(kMsgd1Handle, kMsgd1Handle, "olmimsgd_olmi1",
                                       olmimsgd_olmi1_skel_handle_invoke));
  return ZEB_debug_hook_add(olmimsgd_ZEB_debug_hook, nullptr, HookSlot::kApps);
}

void olmimsgd_deinit() {
  ring.stop();
  ZEB_debug_hook_remove(olmimsgd_ZEB_debug_hook, nullptr, HookSlot::kApps);
  pl_lib_deinit(_pl_ZEB_utils);
  pl_lib_deinit(_pl_mod_table);
}

}  // namespace

DEFINE_PLATFORM_LIB(olmimsgd, olmimsgd_init, olmimsgd_deinit)

Status olmimsgd_olmi_deinit() {
  const auto ring_stopped = ring.stop();
  return ring_stopped ? *ring_stopped : legacy.stop();
}

void olmimsgd_flush() { legacy.flush(kLongestFlushUs); }

bool olmimsgd_runs_on(vuro_thread_t thread) { return legacy.runs_on(thread); }

Status olmimsgd_get_filter(uint32_t* filter) {
  REQUIRE(ring.active() || legacy.active(), OBU_EEXITING);
  REQUIRE(ring.active(), OBU_ENOHOOK);
  *filter = ring.filter();
  REQUIRE(*filter != 0, OBU_ENOTFOUND);
  return OBU_SUCCESS;
}

void olmimsgd_ZEB_debug_hook_v2(int /*level*/, const char* /*file*/, int /*line*/, const char* text) {
  checked(ring.append(text, std::nullopt));
}

}  // namespace kandrel
