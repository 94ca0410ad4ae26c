#include "platform/rtld_uimg_mem/src/block_list.h"

#include "platform/base/bounds.h"
#include "platform/base/log.h"
#include "platform/kandrel_heap/heap.h"

namespace kandrel {
namespace {

constexpr uint32_t kGranule = 4;

}  // namespace

bool BlockList::start(uintptr_t address, uint32_t size) {
  Block* const whole = make_stack_pool<Block>(Block{{}, address, size}).release();
  if (whole != nullptr) qlfree_.push_back(*whole);
  return whole != nullptr;
}

BlockList::Block* BlockList::best_fit(uint32_t size) const {
  Block* best = nullptr;
  for (Block& block : qlfree_) {
    if (block.size >= size && (best == nullptr || block.size < best->size)) best = &block;
  }
  return best;
}

std::optional<uintptr_t> BlockList::take(uint32_t size) {
  if (size == 0) {
    LOG_ERROR("umalloc failed, zero size alloc not supported");
    return std::nullopt;
  }
  const uint32_t rounded = checked_align_up(size, kGranule).value_or(size);
  Block* const source = best_fit(rounded);
  if (source == nullptr) {
    LOG_ERROR("uimg %s heap: failed to alloc %d bytes", name_, rounded);
    return std::nullopt;
  }
  Block* taken = source;
  if (source->size > rounded) {
    taken = make_stack_pool<Block>(Block{{}, source->address, rounded}).release();
    if (taken == nullptr) {
      LOG_ERROR("uimg %s heap: malloc of 0x%X bytes failed", name_, sizeof(Block));
      return std::nullopt;
    }
    source->address += rounded;
    source->size -= rounded;
  }
  taken->unlink();
  qlused_.push_back(*taken);
  return taken->address;
}

void BlockList::coalesce() {
  for (Block& block : qlfree_) {
    Block* const next = qlfree_.after(block);
    if (next == nullptr || block.address + block.size != next->address) continue;
    next->address = block.address;
    next->size += block.size;
    block.unlink();
    __wrap_free(&block);
  }
}

void BlockList::give_back(uintptr_t address) {
  Block* const block = qlused_.find_if([=](const Block& used) { return used.address == address; });
  if (block == nullptr) {
    LOG_ERROR("uimg %s heap: invalid ptr %p passed to free", name_, pointer_to(address));
    return;
  }
  block->unlink();
  if (Block* const above = qlfree_.find_if([=](const Block& free) { return free.address > address; })) {
    block->link_before(*above);
  } else {
    qlfree_.push_back(*block);
  }
  coalesce();
  log_map();
}

void BlockList::log_map() const {
  for (const auto& [state, list] : {std::pair("free", &qlfree_), std::pair("used", &qlused_)}) {
    int index = 0;
    for (const Block& block : *list) {
      TRACE_HIGH("%s: %s #%03d va:0x%06X %05d B", title_, state, index, block.address, block.size);
      ++index;
    }
  }
}

}  // namespace kandrel
