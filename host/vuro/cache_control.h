// The host's caches are coherent, so Vuro's cache calls change nothing. They can be watched and made
// to fail here, at no cost while nobody does.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "port/vuro.h"

namespace kandrel::host {

struct CacheCall {
  enum class Kind { kRange, kStream, kLock, kUnlock };

  Kind kind = Kind::kRange;
  uint64_t address = 0;  // physical for kStream
  uint32_t size = 0;
  vuro_cache_op_t op = VURO_CACHE_CLEAN;  // kRange and kStream only
  vuro_cache_type_t type = VURO_CACHE_DATA;
  uint32_t stream_id = 0;  // kStream only

  bool operator==(const CacheCall&) const = default;
};

// Records the cache calls of all threads while it exists. One at a time.
class CacheJournal {
 public:
  using Filter = std::function<bool(const CacheCall&)>;

  CacheJournal();
  ~CacheJournal();
  CacheJournal(const CacheJournal&) = delete;
  CacheJournal& operator=(const CacheJournal&) = delete;

  // The calls since the last take, oldest first, those that were made to fail included.
  std::vector<CacheCall> take();

  // From now on the calls that `filter` picks (all, without one) answer `result`.
  void fail_with(int result, Filter filter = {});

  // Enters `call` in the journal, if there is one, and answers its result.
  static int record(const CacheCall& call);

 private:
  std::vector<CacheCall> calls_;
  int result_ = VURO_OK;
  Filter filter_;
};

}  // namespace kandrel::host
