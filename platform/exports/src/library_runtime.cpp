// What the C library needs of the shell in order to serve hosted libraries.
#include "platform/kandrel_heap/heap.h"
#include "platform/rtld/dl.h"
#include "port/exports.h"

namespace kandrel::port {

void* library_allocate(size_t size, size_t alignment) {
  return alignment <= alignof(std::max_align_t) ? userHeap_malloc(size) : userHeap_memalign(alignment, size);
}

void library_free(void* block) { userHeap_free(block); }

void library_retain(const void* address, int delta) { __dl_cxa_refcount(address, delta); }

void* library_thread_local(const void* index) { return __tls_get_addr(static_cast<const tls_index*>(index)); }

}  // namespace kandrel::port
