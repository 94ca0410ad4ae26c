#include <atomic>
#include <mutex>
#include <utility>

#include "host/vuro/cache_control.h"

namespace kandrel::host {
namespace {

using Kind = CacheCall::Kind;

constinit std::mutex g_mutex;  // guards the journal's fields and its lifetime
constinit std::atomic<CacheJournal*> g_journal{nullptr};

bool is_known(vuro_cache_op_t op) {
  return op == VURO_CACHE_CLEAN || op == VURO_CACHE_INVALIDATE || op == VURO_CACHE_CLEAN_INVALIDATE ||
         op == VURO_CACHE_CLEAN_INVALIDATE_ALL;
}

}  // namespace

CacheJournal::CacheJournal() { g_journal = this; }

CacheJournal::~CacheJournal() {
  const std::lock_guard lock(g_mutex);
  g_journal = nullptr;
}

std::vector<CacheCall> CacheJournal::take() {
  const std::lock_guard lock(g_mutex);
  return std::exchange(calls_, {});
}

void CacheJournal::fail_with(int result, Filter filter) {
  const std::lock_guard lock(g_mutex);
  result_ = result;
  filter_ = std::move(filter);
}

int CacheJournal::record(const CacheCall& call) {
  if (g_journal == nullptr) return VURO_OK;
  const std::lock_guard lock(g_mutex);
  CacheJournal* journal = g_journal;
  if (journal == nullptr) return VURO_OK;
  journal->calls_.push_back(call);
  return !journal->filter_ || journal->filter_(call) ? journal->result_ : VURO_OK;
}

VURO_API int vuro_mem_cache_clean(uintptr_t address, size_t size, vuro_cache_op_t op,
                                  vuro_cache_type_t type) {
  if (!is_known(op)) return VURO_EINVALID;
  return CacheJournal::record({.address = address, .size = size, .op = op, .type = type});
}

VURO_API int vuro_mem_cache_phys_clean2(uint64_t physical_address, uint32_t stream_id, vuro_cache_op_t op) {
  if (!is_known(op)) return VURO_EINVALID;
  return CacheJournal::record(
      {.kind = Kind::kStream, .address = physical_address, .op = op, .stream_id = stream_id});
}

VURO_API int vuro_mem_l2cache_line_lock(uintptr_t address, size_t size) {
  return CacheJournal::record({.kind = Kind::kLock, .address = address, .size = size});
}

VURO_API int vuro_mem_l2cache_line_unlock(uintptr_t address, size_t size) {
  return CacheJournal::record({.kind = Kind::kUnlock, .address = address, .size = size});
}

}  // namespace kandrel::host
