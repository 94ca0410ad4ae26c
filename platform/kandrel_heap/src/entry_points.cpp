// The malloc families of the three heaps.
//
// A block records who called the caller of the core operation, so each entry point must make that call from
// its own frame: everything between the two is forced inline, and the entry points never are.
#include <vuro/alloc.h>

#include <bit>

#include "platform/base/status.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_heap/heap_instance.h"
#include "platform/kandrel_heap/src/growth_attempts.h"
#include "platform/kandrel_heap/src/messages.h"

#define IN_ENTRY_POINT [[gnu::always_inline]] inline
#define ENTRY_POINT [[gnu::noinline]]

namespace kandrel {
namespace {

constexpr int kOutOfMemory = 12;  // the C library's number

constexpr bool is_valid_size(size_t size) { return size != 0 && size <= 2048 * kMiB; }

// The four kinds of request. Each knows whether it is valid, its core call, the bytes that it needs of a new
// section, and its two messages.

struct Malloc {
  size_t size;

  bool valid() const { return is_valid_size(size); }
  IN_ENTRY_POINT void* call(mem_heap_type& heap) const { return mem_malloc(&heap, size); }
  uint64_t bytes() const { return size; }
  void warn(const char* name) const {
    LOG_HEAP("Warning %s: malloc for size %d (tidV 0x%x)\n", name, size, vuro_thread_get_id());
  }
  void give_up(const char* name) const {
    LOG_HEAP("%s: malloc for size %d (tidV 0x%x)\n", name, size, vuro_thread_get_id());
  }
};

struct Calloc {
  size_t count;
  size_t size;

  bool valid() const { return is_valid_size(count) && is_valid_size(size); }
  IN_ENTRY_POINT void* call(mem_heap_type& heap) const { return mem_calloc(&heap, count, size); }
  uint64_t bytes() const { return uint64_t{count} * size; }
  void warn(const char* name) const {
    LOG_HEAP("Warning %s: calloc for num_elem %d, elem_size %d (tidV 0x%x)\n", name, count, size,
             vuro_thread_get_id());
  }
  void give_up(const char* name) const {
    if (bytes() > UINT32_MAX) return;  // the core has reported the overflow
    LOG_HEAP("%s: calloc for num_elem %d, elem_size %d (tidV 0x%x)\n", name, count, size,
             vuro_thread_get_id());
  }
};

struct Realloc {
  void* block;
  size_t size;

  bool valid() const { return is_valid_size(size); }
  IN_ENTRY_POINT void* call(mem_heap_type& heap) const { return mem_realloc(&heap, block, size); }
  uint64_t bytes() const { return size; }
  void warn(const char* name) const {
    LOG_HEAP("Warning %s: realloc for size %d (tidV 0x%x)\n", name, size, vuro_thread_get_id());
  }
  void give_up(const char* name) const {
    LOG_HEAP("%s: realloc failed for size %d (tidV 0x%x)\n", name, size, vuro_thread_get_id());
  }
};

struct StackRealloc : Realloc {
  void give_up(const char* name) const {
    LOG_HEAP("%s: realloc failed for size 0x%zx (tidV 0x%x)\n", name, size, vuro_thread_get_id());
  }
};

struct Memalign {
  size_t alignment;
  size_t size;

  bool valid() const { return is_valid_size(size) && std::has_single_bit(alignment); }
  IN_ENTRY_POINT void* call(mem_heap_type& heap) const { return mem_memalign(&heap, alignment, size); }
  uint64_t bytes() const { return size + 2 * uint64_t{alignment} + kBlockHeaderSize; }
  void warn(const char* name) const {
    LOG_HEAP("Warning %s: memalign for block size %d, size %d (tidV 0x%x)\n", name, alignment, size,
             vuro_thread_get_id());
  }
  void give_up(const char* name) const {
    LOG_HEAP("%s: memalign for block size %d, size %d (tidV 0x%x)\n", name, alignment, size,
             vuro_thread_get_id());
  }
};

template <typename Request>
IN_ENTRY_POINT bool admit(const char* name, const Request& request) {
  if (!heaps_ready(name)) return false;
  if (!request.valid()) request.warn(name);
  return request.valid();
}

// From a heap of fixed size.
template <typename Request>
IN_ENTRY_POINT void* serve(mem_heap_type& heap, const char* name, const Request& request) {
  return admit(name, request) ? request.call(heap) : nullptr;
}

// From a heap that grows.
template <typename Request>
IN_ENTRY_POINT void* serve(mem_heap_instance_type& instance, const char* name, const Request& request) {
  if (!admit(name, request)) return nullptr;
  if (void* const block = request.call(instance.core)) return block;

  heap::GrowthAttempts attempts(instance, name, request.bytes());
  while (attempts.grow()) {
    if (void* const block = request.call(instance.core)) {
      attempts.served();
      return block;
    }
  }
  request.give_up(name);
  return nullptr;
}

IN_ENTRY_POINT void take_back(mem_heap_type& heap, const char* name, void* block) {
  if (heaps_ready(name, OnSetUpFailure::kAnswerNothing)) mem_free(&heap, block);
}

}  // namespace

ENTRY_POINT void* rpc_malloc(size_t size) { return serve(rpcHeap, __func__, Malloc{size}); }
ENTRY_POINT void* rpc_calloc(size_t count, size_t size) {
  return serve(rpcHeap, __func__, Calloc{count, size});
}
ENTRY_POINT void* rpc_realloc(void* block, size_t size) {
  return serve(rpcHeap, __func__, Realloc{block, size});
}
ENTRY_POINT void* rpc_memalign(size_t alignment, size_t size) {
  return serve(rpcHeap, __func__, Memalign{alignment, size});
}
ENTRY_POINT void rpc_free(void* block) { take_back(rpcHeap, __func__, block); }

ENTRY_POINT void* rpc_stack_calloc(size_t count, size_t size) {
  return serve(threadStackPool, __func__, Calloc{count, size});
}
ENTRY_POINT void* rpc_stack_realloc(void* block, size_t size) {
  return serve(threadStackPool, __func__, StackRealloc{{block, size}});
}
ENTRY_POINT void rpc_stack_free(void* block) { take_back(threadStackPool.core, __func__, block); }

ENTRY_POINT void* userHeap_malloc(size_t size) { return serve(uHeap, __func__, Malloc{size}); }
ENTRY_POINT void* userHeap_calloc(size_t count, size_t size) {
  return serve(uHeap, __func__, Calloc{count, size});
}
ENTRY_POINT void* userHeap_realloc(void* block, size_t size) {
  return serve(uHeap, __func__, Realloc{block, size});
}
ENTRY_POINT void* userHeap_memalign(size_t alignment, size_t size) {
  return serve(uHeap, __func__, Memalign{alignment, size});
}
ENTRY_POINT void userHeap_free(void* block) { take_back(uHeap.core, __func__, block); }

ENTRY_POINT int userHeap_posix_memalign(void** block, size_t alignment, size_t size) {
  if (alignment < sizeof(void*)) return OBU_EBADARG;
  *block = serve(uHeap, __func__, Memalign{alignment, size});
  return *block != nullptr ? 0 : kOutOfMemory;
}

extern "C" {

ENTRY_POINT void* __wrap_malloc(size_t size) { return serve(threadStackPool, __func__, Malloc{size}); }
ENTRY_POINT void* __wrap_calloc(size_t count, size_t size) {
  return serve(threadStackPool, __func__, Calloc{count, size});
}
ENTRY_POINT void* __wrap_realloc(void* block, size_t size) {
  return serve(threadStackPool, __func__, Realloc{block, size});
}
ENTRY_POINT void* __wrap_memalign(size_t alignment, size_t size) {
  return serve(threadStackPool, __func__, Memalign{alignment, size});
}
ENTRY_POINT void __wrap_free(void* block) { take_back(threadStackPool.core, __func__, block); }

void* vuro_malloc(size_t size) { return __wrap_malloc(size); }
void* vuro_calloc(size_t count, size_t size) { return __wrap_calloc(count, size); }
void* vuro_realloc(void* block, size_t size) { return __wrap_realloc(block, size); }
void* vuro_memalign(size_t alignment, size_t size) { return __wrap_memalign(alignment, size); }
void vuro_free(void* block) { __wrap_free(block); }

}  // extern "C"

}  // namespace kandrel
