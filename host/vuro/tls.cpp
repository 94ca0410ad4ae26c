// Vuro thread-local keys. A key is its slot's number plus one.
#include <array>
#include <utility>

#include "host/vuro/internal.h"
#include "host/vuro/thread_table.h"

namespace kandrel::host {
namespace {

constexpr size_t kMaxKeys = 128;
// A destructor may store new values; those of the last round are dropped.
constexpr int kDestructorRounds = 4;

// The generation goes up with every create and delete, so it is odd while the key exists and a value
// stored under an earlier key of the slot no longer matches.
struct Key {
  std::atomic<uint32_t> generation{0};
  std::atomic<void (*)(void*)> destructor{nullptr};
};

struct Value {
  uint32_t generation;
  void* pointer;
};

constinit std::array<Key, kMaxKeys> g_keys;
constinit thread_local std::array<Value, kMaxKeys> t_values{};

bool in_use(uint32_t generation) { return generation % 2 != 0; }

size_t slot_of(vuro_tls_key_t key) { return static_cast<size_t>(key) - 1; }

// Answers 0 when there is no such key.
uint32_t generation_of(vuro_tls_key_t key) {
  if (slot_of(key) >= kMaxKeys) return 0;
  const uint32_t generation = g_keys[slot_of(key)].generation;
  return in_use(generation) ? generation : 0;
}

}  // namespace

void run_tls_destructors() {
  for (int round = 0; round < kDestructorRounds; ++round) {
    for (size_t slot = 0; slot < kMaxKeys; ++slot) {
      const auto destructor = g_keys[slot].destructor.load();
      Value& value = t_values[slot];
      if (value.pointer == nullptr || destructor == nullptr) continue;
      if (value.generation == g_keys[slot].generation) destructor(std::exchange(value, {}).pointer);
    }
  }
}

VURO_API int vuro_tls_create_key(vuro_tls_key_t* key, void (*destructor)(void*)) {
  for (size_t slot = 0; slot < kMaxKeys; ++slot) {
    uint32_t generation = g_keys[slot].generation;
    if (in_use(generation)) continue;
    if (!g_keys[slot].generation.compare_exchange_strong(generation, generation + 1)) continue;
    g_keys[slot].destructor = destructor;
    *key = static_cast<vuro_tls_key_t>(slot + 1);
    return VURO_OK;
  }
  return VURO_ENOMEM;
}

VURO_API int vuro_tls_delete_key(vuro_tls_key_t key) {
  uint32_t generation = generation_of(key);
  if (generation == 0) return VURO_EINVALID;
  return g_keys[slot_of(key)].generation.compare_exchange_strong(generation, generation + 1) ? VURO_OK
                                                                                             : VURO_EINVALID;
}

VURO_API int vuro_tls_set_specific(vuro_tls_key_t key, const void* value) {
  const uint32_t generation = generation_of(key);
  if (generation == 0) return VURO_EINVALID;
  current_thread_id();  // only an adopted thread runs the destructors when it ends
  t_values[slot_of(key)] = {generation, const_cast<void*>(value)};
  return VURO_OK;
}

VURO_API void* vuro_tls_get_specific(vuro_tls_key_t key) {
  const uint32_t generation = generation_of(key);
  if (generation == 0) return nullptr;
  const Value& value = t_values[slot_of(key)];
  return value.generation == generation ? value.pointer : nullptr;
}

}  // namespace kandrel::host
