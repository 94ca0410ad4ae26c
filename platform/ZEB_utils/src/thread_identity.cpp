#include "platform/ZEB_utils/src/thread_identity.h"

#include <array>
#include <atomic>

#include "platform/ZEB_utils/logging.h"
#include "port/vuro.h"

namespace kandrel {
namespace {

constexpr vuro_tls_key_t kNoKey = 0;
constexpr uint32_t kCachedThreads = 254;

// A thread's value under the key is its entry's number, from 1 up; 0 while it has none.
constinit std::atomic<vuro_tls_key_t> tlskey = kNoKey;
constinit std::array<ThreadIdentity, kCachedThreads + 1> tlsdata{};
constinit std::atomic<uint32_t> ZEB_tls_index_count = 0;

// 0 when all entries are taken.
uintptr_t claim_entry() {
  uint32_t taken = ZEB_tls_index_count;
  while (taken < kCachedThreads) {
    if (ZEB_tls_index_count.compare_exchange_weak(taken, taken + 1)) return taken + 1;
  }
  return 0;
}

}  // namespace

ThreadIdentity read_thread_identity() { return {vuro_thread_get_id(), get_process_id()}; }

ThreadIdentity cached_thread_identity() {
  const vuro_tls_key_t key = tlskey;
  if (key == kNoKey) return read_thread_identity();
  const auto own = reinterpret_cast<uintptr_t>(vuro_tls_get_specific(key));
  if (own != 0 && own <= kCachedThreads) return tlsdata[own];

  const ThreadIdentity identity = read_thread_identity();
  if (const uintptr_t entry = claim_entry(); entry != 0) {
    tlsdata[entry] = identity;
    vuro_tls_set_specific(key, reinterpret_cast<const void*>(entry));
  }
  return identity;
}

void open_identity_cache() {
  vuro_tls_key_t key = kNoKey;
  if (vuro_tls_create_key(&key, nullptr) == VURO_OK) tlskey = key;
}

void close_identity_cache() {
  if (const vuro_tls_key_t key = tlskey.exchange(kNoKey); key != kNoKey) vuro_tls_delete_key(key);
}

}  // namespace kandrel
