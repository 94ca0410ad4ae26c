// Each thread's blocks for the thread-local variables of loaded libraries.

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

#include "host/vuro/internal.h"
#include "host/vuro/thread_table.h"
#include "port/vuro.h"

namespace kandrel::host {
namespace {

using Block = std::unique_ptr<void, decltype([](void* block) { std::free(block); })>;
using Blocks = std::unordered_map<uint32_t, Block>;

// Not an object of its own: that would be destroyed before the destructors that use the blocks have run.
constinit thread_local Blocks* t_blocks = nullptr;

// The descriptor names no alignment, but the image has the one that its variables need.
size_t alignment_of(uintptr_t image) {
  constexpr uintptr_t kPage = 4096;
  return std::max(size_t{1} << std::countr_zero(image | kPage), alignof(std::max_align_t));
}

Block new_block(const tls_module_desc& desc) {
  const size_t size = std::max<size_t>(desc.block_end - desc.image, 1);
  void* block = nullptr;
  if (::posix_memalign(&block, alignment_of(desc.image), size) != 0) vuro_exception_raise_nonfatal(0);
  std::memset(block, 0, size);
  const size_t initialised = std::min<size_t>(desc.image_end - desc.image, size);
  std::copy_n(reinterpret_cast<const char*>(desc.image), initialised, static_cast<char*>(block));
  return Block(block);
}

}  // namespace

void release_tls_blocks() { delete std::exchange(t_blocks, nullptr); }

extern "C" void* vuro_thread_get_tls_base(const tls_module_desc* desc) {
  if (t_blocks == nullptr) {
    current_thread_id();  // only an adopted thread releases its blocks when it ends
    t_blocks = new Blocks;
  }
  Block& block = (*t_blocks)[desc->module];
  if (!block) block = new_block(*desc);
  return block.get();
}

}  // namespace kandrel::host
