// The bookkeeping behind the power votes: which private context stands for which library's context.
#pragma once

#include <atomic>

#include "platform/base/hash_table.h"
#include "platform/base/mutex.h"
#include "platform/base/status.h"
#include "platform/exports/src/requester.h"

namespace kandrel {

// One byte of the heap, of which only the address matters.
using PrivateContext = StackPoolPtr<void>;

inline PrivateContext new_private_context() { return PrivateContext(__wrap_malloc(1)); }

struct vote_ctx_record {
  void* user_context = nullptr;
  PrivateContext internal_context;
  bool reused = false;  // by a request after the one that made the record
  UT_hash_handle hh{};
};

struct vote_skel_record {
  SkelName name;
  HashTable<vote_ctx_record> contexts;
  UT_hash_handle hh{};
};

// The mutex guards everything else.
struct vote_state {
  PrivateContext pd_context;
  PrivateContext loading_context;
  uint32_t loading_corner = ZEB_DCVS_VCORNER_HIGHEST;
  uint32_t loading_nesting = 0;
  Mutex mutex;
  HashTable<vote_skel_record> records;
};

// Null until the platform client first starts, and after its deinit.
extern constinit std::atomic<vote_state*> gvote;

// Null when there is no memory for it.
vote_state* ensure_vote_state();

// Forgets every vote without telling the driver.
void destroy_vote_state();

// The functions below need `gvote`, and take its mutex.

// The pair's internal context, which is made on first use; null, after an error line, without memory.
void* get_unique_ctx_and_update_client_record(void* user_context, const SkelName& name);

enum class Removal {
  kKeep,
  kRemove,
  kRemoveIfNew,  // unless another request has had the context, whose vote may stand
};

// The pair's internal context, also when it has just been freed; null, after an error line, when there is
// none. The library's own record always stays.
void* get_unique_ctx_and_destroy(void* user_context, const SkelName& name, Removal removal);

// Whether libraries other than `name` have voted on the context. Logs each of them.
bool is_held_by_others(void* user_context, const SkelName& name);

// Calls `release`, under the mutex, for each context of the library. Forgets those for which it succeeds,
// and the library once it has none left.
void release_skel_power_vote(const char* path, Status (*release)(void* internal_context));

}  // namespace kandrel
