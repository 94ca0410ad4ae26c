#include "platform/rtld/object.h"

#include <cstring>

#include "platform/kandrel_heap/heap.h"
#include "platform/rtld/error.h"
#include "platform/rtld/src/blocks.h"

namespace kandrel {
namespace {

template <typename Entry>
void free_entries(Norve<Entry>& list) {
  while (Entry* entry = list.pop_front()) {
    std::destroy_at(entry);
    rtld_free(entry);
  }
}

void release_blocks(const rtld_obj& object) {
  for (auto block = object.mapbases.rbegin(); block != object.mapbases.rend(); ++block) {
    if (block->executable == kUnmapped) continue;
    block->release(pointer_to(block->executable), block->size, object.image_context);
  }
}

// The zero symbol's value is the one that comes out as 0.
bool is_zero_symbol_value(const rtld_obj& object, uint32_t address) {
  return !object.mapbases.empty() && address + object.mapbases.front().executable == 0;
}

// Names the first byte when it lies outside every block, and the whole range when only its end does.
uintptr_t translate_range(const rtld_obj& object, uint32_t address, uint64_t length, size_t alignment,
                          bool writable) {
  const char* const side = writable ? "RW" : "RX";
  const rtld_mapbase* block = block_of_elf_address(object, address);
  if (block == nullptr) {
    RTLD_HOOK_ERROR("%s VA 0x%X outside ELF segment", side, address);
    return 0;
  }
  const uint32_t offset = address - block->elf_address;
  if (!fits(offset, length, block->size)) {
    RTLD_HOOK_ERROR("%s VA 0x%X (0x%llX B) outside ELF segment", side, address,
                    static_cast<unsigned long long>(length));
    return 0;
  }
  const uintptr_t translated = (writable ? block->writable : block->executable) + offset;
  if (is_aligned(translated, alignment)) return translated;
  RTLD_HOOK_ERROR("%s VA 0x%X not aligned to %u B", side, address, static_cast<unsigned>(alignment));
  return 0;
}

}  // namespace

rtld_obj* _rtld_obj_new(void* context, void (*release)(void* context)) {
  auto* object = rtld_new<rtld_obj>();
  if (object == nullptr) return nullptr;
  object->image_context = context;
  object->image_release = release;
  return object;
}

void release_kept_symbols(rtld_obj& object) {
  if (object.kept_symbols == nullptr) return;
  for (const sym_tab_details::Table& table : {object.kept_symbols->symbols, object.kept_symbols->strings}) {
    if (table.address == kUnmapped) continue;
    if (object.symbols_from_image && object.image_context != nullptr) {
      if (table.address != 0) __wrap_free(pointer_to(table.address));
    } else {
      // A file's descriptor means nothing to the unmap hook, and that of an image is its context.
      object.symbols_release(pointer_to(table.address), table.size, pointer_to(object.symbols_descriptor));
    }
  }
  rtld_free(std::exchange(object.kept_symbols, nullptr));
}

void _rtld_obj_free(rtld_obj* object) {
  free_entries(object->needed);
  free_entries(object->dags);
  free_entries(object->dag_members);
  free_entries(object->run_paths);

  // The release functions of an image use its context.
  release_blocks(*object);
  release_kept_symbols(*object);
  if (object->image_release != nullptr) object->image_release(object->image_context);

  rtld_free(object->path);
  rtld_free(object->mapbases.data());
  rtld_free(object->segments.data());
  rtld_free(object->segment_times);
  rtld_free(object);
}

uintptr_t placed_range(const rtld_obj& object, uint32_t address, uint64_t length, size_t alignment) {
  return translate_range(object, address, length, alignment, false);
}

uintptr_t writable_range(const rtld_obj& object, uint32_t address, uint64_t length, size_t alignment) {
  return translate_range(object, address, length, alignment, true);
}

uintptr_t _rtld_elfva_to_sysva(const rtld_obj& object, uint32_t address) {
  if (const rtld_mapbase* block = block_of_elf_address(object, address)) return placed(*block, address);
  if (!is_zero_symbol_value(object, address)) RTLD_HOOK_ERROR("RX VA 0x%X outside ELF segment", address);
  return 0;
}

uintptr_t _rtld_elfva_to_sysva_w(const rtld_obj& object, uint32_t address) {
  if (const rtld_mapbase* block = block_of_elf_address(object, address)) {
    return block->writable + (address - block->elf_address);
  }
  if (!is_zero_symbol_value(object, address)) RTLD_HOOK_ERROR("RW VA 0x%X outside ELF segment", address);
  return 0;
}

const char* _rtld_basename(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace kandrel
