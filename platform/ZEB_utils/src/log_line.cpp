#include "platform/ZEB_utils/src/log_line.h"

#include <kandrel/process.h>

#include <iterator>
#include <span>

#include "platform/ZEB_utils/src/log_filters.h"
#include "platform/ZEB_utils/src/thread_identity.h"
#include "platform/std/format.h"
#include "platform/std/strings.h"
#include "port/vuro.h"

namespace kandrel {

constinit std::array<std::atomic<HookRecord*>, 3> hooks{};
constinit std::atomic<uint32_t> runtime_log_mask = 0;

namespace {

constexpr int kRoutingBits = ZEB_LOG_TO_APPS | ZEB_LOG_TO_DIAG;
constexpr int kPrefixSize = 36;
constexpr char kDomainTag[] = "RUBO0";

constexpr const char* PD_TYPE_ARRAY_STRING[] = {
    "[R]:", "[AS]:", "[SS]:", "[DS]:", "[DU]:", "[CZ]:", "[S]:", "[SU]:", "[OS]:", "[TR]:",
};

// Returns the prefix's length.
int write_prefix(char* text, ThreadIdentity who) {
  const char* tag = "";
  get_pd_type(&tag);
  if (who.thread == 0) return std_snprintf(text, kPrefixSize, "%.2x:%6s:%s ", who.process, kDomainTag, tag);
  return std_snprintf(text, kPrefixSize, "%.4x:%.2x:%6s:%s ", who.thread, who.process, kDomainTag, tag);
}

std::span<const std::atomic<HookRecord*>> slots_for(int level) {
  switch (level & kRoutingBits) {
    case ZEB_LOG_TO_APPS:
      return std::span(hooks).first(1);
    case ZEB_LOG_TO_DIAG:
      return std::span(hooks).subspan(1);
    default:
      return hooks;
  }
}

}  // namespace

void ZEB_debug_format(LogEntry entry, int level, const char* file, int line, const char* format,
                      va_list args) {
  if (entry == LogEntry::kRuntime) {
    if (!runtime_level_on(level) || !passes_log_filters(file)) return;
    file = get_filename_from_path(file);
  }
  const bool uncached = entry == LogEntry::kLegacy || (level & ZEB_LOG_TO_APPS) != 0;
  const ThreadIdentity who = uncached ? read_thread_identity() : cached_thread_identity();

  char text[kLogLineSize] = {};
  const int prefix_length = write_prefix(text, who);
  va_list text_args;
  va_copy(text_args, args);
  std_vsnprintf(text + prefix_length, kLogLineSize - prefix_length, format, text_args);
  va_end(text_args);

  for (const HookRecord* hook : slots_for(level)) {
    if (hook == nullptr || hook->fn == nullptr) continue;
    va_list own_args;
    va_copy(own_args, args);
    hook->fn(hook->ctx, level & ~kRoutingBits, file, line, text, format, own_args, who.process, who.thread);
    va_end(own_args);
  }
}

extern "C" void ZEB_debug_v2(int level, const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZEB_debug_format(LogEntry::kCompileTime, level, file, line, format, args);
  va_end(args);
}

extern "C" void ZEB_debug_runtime(int level, const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZEB_debug_format(LogEntry::kRuntime, level, file, line, format, args);
  va_end(args);
}

void ZEB_debug_legacy(int level, const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZEB_debug_format(LogEntry::kLegacy, level, file, line, format, args);
  va_end(args);
}

extern "C" void ZEB_debug(const char* message, int level, const char* file, int line) {
  ZEB_debug_v2(level, file, line, "%s", message);
}

extern "C" int ZEB_debug_ptrace(uint32_t request, uint32_t process, void* address, void* data) {
  return vuro_process_trace(static_cast<uint16_t>(request), process, address, data);
}

uint32_t get_process_id() { return static_cast<uint32_t>(vuro_process_get_id()); }

Status get_pd_type(const char** tag) {
  uint8_t type = ZEB_PD_UNKNOWN;
  TRY(ZEB_get_pd_type(&type));
  if (type < std::size(PD_TYPE_ARRAY_STRING)) *tag = PD_TYPE_ARRAY_STRING[type];
  return OBU_SUCCESS;
}

const char* get_filename_from_path(const char* path) {
  if (path == nullptr) return "";
  const char* slash = std_strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace kandrel
