// All of the logging core that allocates: hook records and the filter list, and the library's start and stop.

#include <algorithm>
#include <array>
#include <memory>

#include "platform/ZEB_utils/logging.h"
#include "platform/ZEB_utils/src/log_filters.h"
#include "platform/ZEB_utils/src/log_line.h"
#include "platform/ZEB_utils/src/thread_identity.h"
#include "platform/kandrel_heap/heap.h"
#include "port/vuro.h"

namespace kandrel {
namespace {

constexpr uint32_t kMaxFilters = 100;
constexpr size_t kMaxFilterLength = 1023;

std::atomic<HookRecord*>& hook_in(HookSlot slot) { return hooks[static_cast<size_t>(slot)]; }

// The record leaves its slot first, because the heap logs.
void replace_hook(std::atomic<HookRecord*>& slot, HookRecord* record) {
  if (HookRecord* previous = slot.exchange(record); previous != nullptr) vuro_free(previous);
}

// Takes over the list's block. The heap logs, so nothing is freed under the filters' lock.
void replace_filters(FilterList filters) {
  const FilterList previous = exchange_log_filters(filters);
  if (!previous.empty()) __wrap_free(previous.data());
}

// The copy is one block: the views, then the text that they refer to.
Status copy_filters(std::span<const char* const> texts, FilterList& copy) {
  std::array<std::string_view, kMaxFilters> filters;
  size_t size = texts.size() * sizeof(std::string_view);
  for (size_t i = 0; i < texts.size(); ++i) {
    REQUIRE(texts[i] != nullptr, OBU_EBADARG);
    filters[i] = std::string_view(texts[i]).substr(0, kMaxFilterLength);
    size += filters[i].size();
  }

  auto* views = static_cast<std::string_view*>(__wrap_malloc(size));
  REQUIRE(views != nullptr, OBU_ENOMEM);
  auto* text = reinterpret_cast<char*>(views + texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    std::construct_at(views + i, text, filters[i].size());
    text = std::copy(filters[i].begin(), filters[i].end(), text);
  }
  copy = {views, texts.size()};
  return OBU_SUCCESS;
}

void reset_runtime_parameters() {
  runtime_log_mask = 0;
  replace_filters({});
}

Status ZEB_utils_init() {
  reset_runtime_parameters();
  open_identity_cache();
  return OBU_SUCCESS;
}

void ZEB_utils_deinit() {
  for (auto& slot : hooks) replace_hook(slot, nullptr);
  reset_runtime_parameters();
  close_identity_cache();
}

}  // namespace

DEFINE_PLATFORM_LIB(ZEB_utils, ZEB_utils_init, ZEB_utils_deinit)

Status ZEB_debug_hook_add(debug_hook fn, void* ctx, HookSlot slot) {
  auto* record = construct_in<HookRecord>(vuro_malloc(sizeof(HookRecord)), HookRecord{fn, ctx});
  if (record == nullptr) return OBU_ENOMEM;
  replace_hook(hook_in(slot), record);
  return OBU_SUCCESS;
}

Status ZEB_debug_hook_remove(debug_hook fn, void* ctx, HookSlot slot) {
  const HookRecord* record = hook_in(slot);
  if (record == nullptr || record->fn != fn || record->ctx != ctx) return OBU_ENOHOOK;
  replace_hook(hook_in(slot), nullptr);
  return OBU_SUCCESS;
}

extern "C" int ZEB_setRuntimeLoggingParams(uint32_t mask, const char* const* filters, uint32_t count) {
  runtime_log_mask = mask;
  if (filters == nullptr || count == 0) return OBU_SUCCESS;
  FilterList copy;
  TRY(copy_filters({filters, std::min(count, kMaxFilters)}, copy));
  replace_filters(copy);
  return OBU_SUCCESS;
}

}  // namespace kandrel
