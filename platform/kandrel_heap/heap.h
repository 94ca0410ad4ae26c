// The heaps as the rest of the shell sees them. Any thread may call; a size of 0 answers null.
//
// Framework records come from the fixed rpc heap. Everything else, thread stacks included, comes from the
// stack-pool heap, whose growth is a reverse call.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

extern "C" {
void* __wrap_malloc(size_t size);
void* __wrap_calloc(size_t count, size_t size);
void* __wrap_realloc(void* block, size_t size);
void* __wrap_memalign(size_t alignment, size_t size);
void __wrap_free(void* block);
}

namespace kandrel {

void* rpc_malloc(size_t size);
void* rpc_calloc(size_t count, size_t size);
void* rpc_realloc(void* block, size_t size);
void* rpc_memalign(size_t alignment, size_t size);
void rpc_free(void* block);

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
