// The heaps as the rest of the shell sees them. Any thread may call; a size of 0 answers null.
//
// Framework records come from the fixed rpc heap. Everything else of the shell's, thread stacks included,
// comes from the stack-pool heap, and hosted libraries use the user heap. The growth of these two is a
// reverse call, so an allocation from them may block. A block must go back to the heap that it came from.
//
// Blocks are aligned to 16. A realloc that answers null, as it does for a size of 0, leaves the block as it
// was.
#pragma once

#include <kandrel/alloc.h>  // IWYU pragma: export

#include <cstddef>
#include <memory>
#include <utility>

namespace kandrel {

void* rpc_malloc(size_t size);
void* rpc_calloc(size_t count, size_t size);
void* rpc_realloc(void* block, size_t size);
void* rpc_memalign(size_t alignment, size_t size);
void rpc_free(void* block);

// The stack-pool heap again, for thread stacks and per-thread buffers.
void* rpc_stack_calloc(size_t count, size_t size);
void* rpc_stack_realloc(void* block, size_t size);
void rpc_stack_free(void* block);

// What the loader binds a library's malloc family to.
void* userHeap_malloc(size_t size);
void* userHeap_calloc(size_t count, size_t size);
void* userHeap_realloc(void* block, size_t size);
void* userHeap_memalign(size_t alignment, size_t size);
void userHeap_free(void* block);
// Answers OBU_EBADARG, storing nothing, for an alignment below 4. Any other failure stores null and
// answers 12.
int userHeap_posix_memalign(void** block, size_t alignment, size_t size);

// Ends a record's life and gives its block back through `Free`.
template <void (*Free)(void*)>
struct HeapDeleter {
  template <typename T>
  void operator()(T* block) const {
    if constexpr (!std::is_void_v<T>) std::destroy_at(block);
    Free(const_cast<std::remove_const_t<T>*>(block));
  }
};

// Owners of one block of each heap.
template <typename T>
using RpcPtr = std::unique_ptr<T, HeapDeleter<rpc_free>>;
template <typename T>
using StackPoolPtr = std::unique_ptr<T, HeapDeleter<__wrap_free>>;

template <typename T, typename... Arguments>
T* construct_in(void* block, Arguments&&... arguments) {
  if (block == nullptr) return nullptr;
  return std::construct_at(static_cast<T*>(block), std::forward<Arguments>(arguments)...);
}

// A record constructed in a zeroed block; empty when the heap has no room.
template <typename T, typename... Arguments>
RpcPtr<T> make_rpc(Arguments&&... arguments) {
  return RpcPtr<T>(construct_in<T>(rpc_calloc(1, sizeof(T)), std::forward<Arguments>(arguments)...));
}

template <typename T, typename... Arguments>
StackPoolPtr<T> make_stack_pool(Arguments&&... arguments) {
  return StackPoolPtr<T>(construct_in<T>(__wrap_calloc(1, sizeof(T)), std::forward<Arguments>(arguments)...));
}

}  // namespace kandrel
