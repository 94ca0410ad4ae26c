#include "platform/pls/pls.h"

#include <atomic>
#include <memory>

#include "platform/kandrel_heap/heap.h"

namespace kandrel {
namespace {

struct Heap {
  void* (*allocate)(size_t count, size_t size);
  void (*release)(void* block);
  Status when_full;
};

constexpr Heap kStackPoolHeap{__wrap_calloc, __wrap_free, OBU_ENOMEM};
constexpr Heap kRpcHeap{rpc_calloc, rpc_free, OBU_ERPCHEAP};

struct Name {
  uintptr_t type;
  uintptr_t key;

  bool operator==(const Name&) const = default;
};

// The object follows in the same block.
struct alignas(uint64_t) pls_entry {
  pls_entry* next = nullptr;
  Name name;
  std::atomic<ZEB_pls_destructor> destructor;
  const Heap* heap;

  pls_entry(Name own_name, ZEB_pls_destructor own_destructor, const Heap& origin)
      : name(own_name), destructor(own_destructor), heap(&origin) {}

  void* data() { return this + 1; }
};

struct FreeEntry {
  void operator()(pls_entry* entry) const { entry->heap->release(entry); }
};
using EntryPtr = std::unique_ptr<pls_entry, FreeEntry>;

struct Store {
  std::atomic<pls_entry*> head = nullptr;  // newest first
  std::atomic<bool> open = false;
};

constinit Store gpls;

pls_entry* find(pls_entry* entry, Name name) {
  while (entry != nullptr && entry->name != name) entry = entry->next;
  return entry;
}

Status hand_out(pls_entry& entry, void** out) {
  if (out != nullptr) *out = entry.data();
  return OBU_SUCCESS;
}

// Makes an entry with its object constructed, which no other thread can see yet.
Status create(const Heap& heap, Name name, uint32_t size, ZEB_pls_constructor constructor, void* ctx,
              ZEB_pls_destructor destructor, EntryPtr& entry) {
  REQUIRE(size <= SIZE_MAX - sizeof(pls_entry), heap.when_full);
  entry.reset(construct_in<pls_entry>(heap.allocate(1, sizeof(pls_entry) + size), name, destructor, heap));
  REQUIRE(entry != nullptr, heap.when_full);
  return constructor != nullptr ? constructor(ctx, entry->data()) : OBU_SUCCESS;
}

// Fails, and updates `entry.next`, when that is no longer the head.
bool try_push(pls_entry& entry) {
  pls_entry* head = entry.next;
  if (gpls.head.compare_exchange_weak(head, &entry)) return true;
  entry.next = head;
  return false;
}

Status hand_out_new(EntryPtr pushed, void** out) {
  TRACE_HIGH("pls added %p", reinterpret_cast<void*>(pushed->destructor.load()));
  return hand_out(*pushed.release(), out);
}

Status gpls_init() {
  gpls.open = true;
  return OBU_SUCCESS;
}

// Entries leave the list one by one: a destructor may unload a library, and pls_forget_destructors must then
// still reach those that are waiting.
void gpls_deinit() {
  gpls.open = false;
  while (const EntryPtr entry{gpls.head.load()}) {
    gpls.head = entry->next;
    if (const ZEB_pls_destructor destructor = entry->destructor; destructor != nullptr) {
      TRACE_HIGH("pls dtor %p", reinterpret_cast<void*>(destructor));
      destructor(entry->data());
    }
  }
}

}  // namespace

DEFINE_PLATFORM_LIB(gpls, gpls_init, gpls_deinit)

extern "C" int ZEB_pls_add(uintptr_t type, uintptr_t key, uint32_t size, ZEB_pls_constructor constructor,
                           void* ctx, ZEB_pls_destructor destructor, void** out) {
  REQUIRE(gpls.open, OBU_ENOTFOUND);
  EntryPtr entry;
  TRY(create(kStackPoolHeap, {type, key}, size, constructor, ctx, destructor, entry));
  while (!try_push(*entry)) {
  }
  return hand_out_new(std::move(entry), out);
}

extern "C" int ZEB_pls_add_lookup(uintptr_t type, uintptr_t key, uint32_t size,
                                  ZEB_pls_constructor constructor, void* ctx, ZEB_pls_destructor destructor,
                                  void** out) {
  REQUIRE(gpls.open, OBU_ENOTFOUND);
  if (ZEB_pls_lookup(type, key, out) == OBU_SUCCESS) return OBU_SUCCESS;

  EntryPtr entry;
  TRY(create(kRpcHeap, {type, key}, size, constructor, ctx, destructor, entry));
  while (!try_push(*entry)) {
    if (pls_entry* winner = find(entry->next, entry->name); winner != nullptr) {
      if (destructor != nullptr) destructor(entry->data());
      return hand_out(*winner, out);
    }
  }
  return hand_out_new(std::move(entry), out);
}

extern "C" int ZEB_pls_lookup(uintptr_t type, uintptr_t key, void** out) {
  pls_entry* entry = gpls.open ? find(gpls.head, {type, key}) : nullptr;
  return entry != nullptr ? hand_out(*entry, out) : OBU_ENOTFOUND;
}

extern "C" int olmi_pls_add_lookup(uintptr_t type, uintptr_t key, uint32_t size,
                                   ZEB_pls_constructor constructor, void* ctx, ZEB_pls_destructor destructor,
                                   void** out) {
  return ZEB_pls_add_lookup(type, key, size, constructor, ctx, destructor, out);
}

void pls_forget_destructors(uintptr_t start, size_t size) {
  for (pls_entry* entry = gpls.head; entry != nullptr; entry = entry->next) {
    const auto address = reinterpret_cast<uintptr_t>(entry->destructor.load());
    if (address >= start && address - start < size) entry->destructor = nullptr;
  }
}

}  // namespace kandrel
