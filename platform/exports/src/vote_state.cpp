#include "platform/exports/src/vote_state.h"

#include <utility>

namespace kandrel {
namespace {

constexpr char kRecorder[] = "get_unique_ctx_and_update_client_record";

template <typename Record>
void erase(HashTable<Record>& table, Record& record) {
  table.remove(record);
  const StackPoolPtr<Record> freed(&record);
}

vote_skel_record* find_library(const vote_state& votes, const SkelName& name) {
  return votes.records.find(HashKey::text(name.c_str()));
}

vote_ctx_record* find_context(const vote_skel_record& library, void* user_context) {
  return library.contexts.find(HashKey::value(user_context));
}

// A record that its table has no room for is left out and never freed: the vote still goes to the driver,
// so its context must not be handed out again.
vote_skel_record* add_library(vote_state& votes, const SkelName& name) {
  vote_skel_record* library = make_stack_pool<vote_skel_record>().release();
  if (library == nullptr) return nullptr;
  library->name = name;
  votes.records.add(*library, HashKey::text(library->name.c_str()), kRecorder);
  return library;
}

// Leaves `internal_context` null, and nothing recorded, when only that could not be allocated.
Status bind_context(vote_state& votes, void* user_context, const SkelName& name, void*& internal_context) {
  const std::lock_guard guard(votes.mutex);
  vote_skel_record* library = find_library(votes, name);
  if (vote_ctx_record* known = library != nullptr ? find_context(*library, user_context) : nullptr) {
    known->reused = true;
    internal_context = known->internal_context.get();
    return OBU_SUCCESS;
  }

  auto fresh = make_stack_pool<vote_ctx_record>();
  REQUIRE(fresh, OBU_ESTACKHEAP);
  if (library == nullptr) library = add_library(votes, name);
  REQUIRE(library != nullptr, OBU_ESTACKHEAP);
  fresh->user_context = user_context;
  fresh->internal_context = new_private_context();
  internal_context = fresh->internal_context.get();
  if (internal_context == nullptr) return OBU_SUCCESS;

  vote_ctx_record& record = *fresh.release();
  library->contexts.add(record, HashKey::value(record.user_context), kRecorder);
  return OBU_SUCCESS;
}

}  // namespace

constinit std::atomic<vote_state*> gvote = nullptr;

vote_state* ensure_vote_state() {
  vote_state* present = gvote;
  if (present != nullptr) return present;

  // Any log line starts the client: that of another thread, and that of a heap which has no room for this.
  static constinit thread_local bool allocating = false;
  if (std::exchange(allocating, true)) return nullptr;
  auto fresh = make_stack_pool<vote_state>();
  allocating = false;
  return gvote.compare_exchange_strong(present, fresh.get()) ? fresh.release() : present;
}

void destroy_vote_state() {
  const StackPoolPtr<vote_state> votes(gvote.exchange(nullptr));
  if (!votes) return;
  const std::lock_guard guard(votes->mutex);
  for (vote_skel_record& library : votes->records) {
    for (vote_ctx_record& record : library.contexts) erase(library.contexts, record);
    erase(votes->records, library);
  }
}

void* get_unique_ctx_and_update_client_record(void* user_context, const SkelName& name) {
  void* internal_context = nullptr;
  const Status status = bind_context(*gvote, user_context, name, internal_context);
  if (internal_context == nullptr) {
    LOG_ERROR("Error: 0x%x :%s: failed for the user context 0x%p & internal context 0x%p \n", status,
              __func__, user_context, internal_context);
  }
  return internal_context;
}

void* get_unique_ctx_and_destroy(void* user_context, const SkelName& name, Removal removal) {
  vote_state& votes = *gvote;
  std::unique_lock lock(votes.mutex);
  vote_skel_record* library = find_library(votes, name);
  vote_ctx_record* record = library != nullptr ? find_context(*library, user_context) : nullptr;
  if (record == nullptr) {
    lock.unlock();
    LOG_ERROR("%s:%s not found for %s user context 0x%p\n", __func__,
              library == nullptr ? "Record" : "Internal context", name.c_str(), user_context);
    return nullptr;
  }

  void* const internal_context = record->internal_context.get();
  if (removal == Removal::kRemove || (removal == Removal::kRemoveIfNew && !record->reused)) {
    erase(library->contexts, *record);
  }
  return internal_context;
}

bool is_held_by_others(void* user_context, const SkelName& name) {
  vote_state& votes = *gvote;
  const std::lock_guard guard(votes.mutex);
  bool held = false;
  for (const vote_skel_record& library : votes.records) {
    if (library.name == name || find_context(library, user_context) == nullptr) continue;
    LOG_HIGH("user ctx 0x%p is shared with %s\n", user_context, library.name.c_str());
    held = true;
  }
  return held;
}

void release_skel_power_vote(const char* path, Status (*release)(void* internal_context)) {
  vote_state& votes = *gvote;
  const std::lock_guard guard(votes.mutex);
  vote_skel_record* library = find_library(votes, SkelName(path));
  if (library == nullptr) return;

  for (vote_ctx_record& record : library->contexts) {
    if (release(record.internal_context.get()) == OBU_SUCCESS) {
      erase(library->contexts, record);
    } else {
      LOG_ERROR("ERROR:%s: failed for skel %s & context 0x%x ", __func__, path,
                address_of(record.user_context));
    }
  }
  if (library->contexts.empty()) erase(votes.records, *library);
}

}  // namespace kandrel
