#include "platform/kandrel_dsp/symbol_rules.h"

#include <kandrel/system.h>

#include <algorithm>
#include <string_view>

#include "platform/kandrel_heap/heap.h"
#include "platform/zox_portal/portal.h"

namespace kandrel {
namespace {

struct Override {
  std::string_view name;
  void* (*replacement)();
};

// The cast keeps an address out of a constant table, but not a function that answers it.
template <auto Function>
void* at() {
  return reinterpret_cast<void*>(Function);
}

constexpr Override kOverrides[] = {
    {"__wrap_malloc", at<userHeap_malloc>},
    {"__wrap_calloc", at<userHeap_calloc>},
    {"__wrap_realloc", at<userHeap_realloc>},
    {"__wrap_free", at<userHeap_free>},
    {"__wrap_memalign", at<userHeap_memalign>},
    {"malloc", at<userHeap_malloc>},
    {"calloc", at<userHeap_calloc>},
    {"realloc", at<userHeap_realloc>},
    {"free", at<userHeap_free>},
    {"memalign", at<userHeap_memalign>},
    {"aligned_alloc", at<userHeap_memalign>},
    {"posix_memalign", at<userHeap_posix_memalign>},
    {"vuro_timer_sleep", at<ZEB_timer_sleep>},
    {"vuro_zox_close", at<__wrap_vuro_zox_close>},
    {"vuro_zox_kiv3", at<__wrap_vuro_zox_kiv3>},
    {"vuro_zox_kiv4", at<__wrap_vuro_zox_kiv4>},
    {"vuro_zox_kiv5", at<__wrap_vuro_zox_kiv5>},
    {"vuro_zox_kiv6", at<__wrap_vuro_zox_kiv6>},
    {"vuro_zox_kiv7", at<__wrap_vuro_zox_kiv7>},
    {"vuro_zox_kiv8", at<__wrap_vuro_zox_kiv8>},
    {"vuro_zox_kiv9", at<__wrap_vuro_zox_kiv9>},
    {"vuro_zox_kiv10", at<__wrap_vuro_zox_kiv10>},
    {"vuro_zox_kiv11", at<__wrap_vuro_zox_kiv11>},
    {"vuro_zox_kiv12", at<__wrap_vuro_zox_kiv12>},
};

constexpr std::string_view kBlacklist[] = {"mmap", "munmap", "mprotect"};

}  // namespace

Status sym_override(const char* /*path*/, const char* name, void* found, void** replacement) {
  const std::string_view wanted = name;
  for (const Override& row : kOverrides) {
    if (row.name != wanted) continue;
    *replacement = row.replacement();
    TRACE_HIGH("overriding %s from %p to %p", name, found, *replacement);
    return OBU_SUCCESS;
  }
  return kNoSymbolRule;
}

Status sym_blacklists(const char* name) {
  return std::count(std::begin(kBlacklist), std::end(kBlacklist), name) != 0 ? OBU_SUCCESS : kNoSymbolRule;
}

}  // namespace kandrel
