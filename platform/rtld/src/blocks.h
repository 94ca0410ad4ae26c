// Finds the map block around an address. Nothing here logs, locks or sets the loader error.
#pragma once

#include "platform/rtld/object.h"

namespace kandrel {

inline const rtld_mapbase* block_of_elf_address(const rtld_obj& object, uint32_t address) {
  for (const rtld_mapbase& block : object.mapbases) {
    if (address - block.elf_address < block.size) return &block;
  }
  return nullptr;
}

inline const rtld_mapbase* block_of_placed_address(const rtld_obj& object, uintptr_t address) {
  for (const rtld_mapbase& block : object.mapbases) {
    if (address - block.executable < block.size) return &block;
  }
  return nullptr;
}

// The executable address that the block gives to an ELF address.
inline uintptr_t placed(const rtld_mapbase& block, uint32_t address) {
  return block.executable + (address - block.elf_address);
}

inline uintptr_t base_of(const rtld_obj& object) { return object.mapbases.front().executable; }

}  // namespace kandrel
