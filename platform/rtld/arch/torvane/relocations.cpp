#include "platform/rtld/arch/torvane/relocations.h"

#include <kandrel/fatal.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/rtld/error.h"
#include "platform/rtld/src/blocks.h"
#include "platform/rtld/src/lookup.h"
#include "port/resolver.h"

namespace kandrel {
namespace {

enum RelocationType : uint32_t {
  kNone = 0,
  kWord = 6,
  kCopy = 32,
  kGlobalData = 33,
  kJumpSlot = 34,
  kRelative = 35,
  kTlsModule = 44,
  kTlsOffset = 47,
  kThreadPointerOffset = 63,
};

constexpr size_t kGotResolver = 1;
constexpr size_t kGotObject = 2;

// How the traces name a value.
constexpr char kSymbolValue[] = "(Elf_Addr)_rtld_elfva_to_sysva(defobj, def->st_value + rela->r_addend)";
constexpr char kRelativeValue[] = "(Elf_Addr)_rtld_elfva_to_sysva(obj, rela->r_addend)";
constexpr char kTlsOffsetValue[] = "(Elf_Addr)def->st_value + rela->r_addend";
constexpr char kLazyValue[] = "(Elf_Addr)_rtld_elfva_to_sysva_w(obj, 0)";

// Null, with a loader error, unless the library holds the whole word.
void* target_at(const rtld_obj& object, uint32_t offset) {
  return pointer_to(writable_range(object, offset, sizeof(uint32_t)));
}

bool is_word_aligned(const void* target) { return is_aligned(address_of(target), sizeof(uint32_t)); }

// Other threads may be calling through a slot while it is bound.
void store(void* target, uint32_t value) {
  if (is_word_aligned(target)) {
    std::atomic_ref(*static_cast<uint32_t*>(target)).store(value, std::memory_order_release);
  } else {
    std::memcpy(target, &value, sizeof value);
  }
}

void store_traced(void* target, uint32_t value, const char* expression) {
  TRACE_LOW("setting relocation at address %p with value %p for %s", target, pointer_to(value), expression);
  if (!is_word_aligned(target)) TRACE_LOW("unaligned relocation ptr %p", target);
  store(target, value);
}

// As _rtld_elfva_to_sysva, but a pointer may also point just past the end of a block.
std::optional<uintptr_t> translate_value(const rtld_obj& object, uint32_t value) {
  const rtld_mapbase* block = block_of_elf_address(object, value);
  if (block == nullptr) block = block_of_elf_address(object, value - 1);
  if (block != nullptr) return placed(*block, value);
  RTLD_HOOK_ERROR("RX VA 0x%X outside ELF segment", value);
  return std::nullopt;
}

std::optional<uintptr_t> address_defined_by(Definition definition, const elf::Rela& rela) {
  if (!definition) return std::nullopt;
  if (definition.symbol == &_rtld_sym_zero) return 0;
  return translate_value(*definition.object, definition.symbol->st_value + rela.r_addend);
}

bool relocate_relative(const rtld_obj& object, const elf::Rela& rela, void* target) {
  const auto value = translate_value(object, rela.r_addend);
  if (!value) return false;
  store_traced(target, *value, kRelativeValue);
  TRACE_LOW("relocated nonplt relative to: %p", target);
  return true;
}

bool relocate_address(Definition definition, const elf::Rela& rela, void* target) {
  const auto value = address_defined_by(definition, rela);
  if (!value) return false;
  store_traced(target, *value, kSymbolValue);
  if (rela.type() == kWord) {
    TRACE_LOW("relocated nonplt type 32 st_value: %p r_addend: %p where: %p",
              pointer_to(definition.symbol->st_value), pointer_to(rela.r_addend), target);
  } else {
    TRACE_LOW("relocated nonplt %s to: %p", rela.type() == kGlobalData ? "glob_dat" : "jmp_slot", target);
  }
  return true;
}

// Symbol 0 stands for the library's own block: that is how a static variable is reached.
bool relocate_thread_local(Definition definition, const elf::Rela& rela, void* target) {
  if (!definition) return false;
  if (rela.type() == kTlsModule) {
    store(target, definition.object->tls.index);
  } else {
    store_traced(target, (rela.symbol() != 0 ? definition.symbol->st_value : 0) + rela.r_addend,
                 kTlsOffsetValue);
  }
  return true;
}

bool relocate(const rtld_obj& object, const elf::Rela& rela, Definition* cache) {
  void* target = target_at(object, rela.r_offset);
  if (target == nullptr) return false;
  const auto definition = [&] { return _rtld_find_symdef(rela.symbol(), object, Reference::kOther, cache); };

  switch (rela.type()) {
    case kNone:
      return true;
    case kRelative:
      return relocate_relative(object, rela, target);
    case kWord:
    case kGlobalData:
    case kJumpSlot:
      return relocate_address(definition(), rela, target);
    case kTlsModule:
    case kTlsOffset:
      return relocate_thread_local(definition(), rela, target);
    case kCopy:
      if (object.position_independent) RTLD_ERROR("Unexpected R_COPY relocation in %s", object.path);
      return !object.position_independent;
    case kThreadPointerOffset:
      RTLD_ERROR("unsupported reloc TPREL_32 id: %d in non-PLT reloc %s", rela.type(), object.path);
      return false;
    default:
      RTLD_ERROR("unsupported reloc %d in non-PLT reloc %s", rela.type(), object.path);
      return false;
  }
}

bool is_jump_slot(const elf::Rela& rela) {
  if (rela.type() != kJumpSlot) RTLD_ERROR("Bad JMP_SLOT in r_info");
  return rela.type() == kJumpSlot;
}

std::optional<uintptr_t> function_for_slot(const rtld_obj& object, const elf::Rela& rela) {
  return address_defined_by(_rtld_find_symdef(rela.symbol(), object, Reference::kPlt), rela);
}

// As linked, a slot holds the ELF address of its stub.
bool prepare_lazy_slot(const rtld_obj& object, const elf::Rela& rela) {
  void* slot = target_at(object, rela.r_offset + rela.r_addend);
  // The resolver binds the slot at the offset alone, too late to refuse the library.
  if (slot == nullptr || target_at(object, rela.r_offset) == nullptr) return false;
  uint32_t stub = 0;
  std::memcpy(&stub, slot, sizeof stub);
  if (const rtld_mapbase* block = block_of_elf_address(object, stub)) {
    store_traced(slot, placed(*block, stub), kLazyValue);
    TRACE_LOW("relocated plt lazy to: %p", slot);
  }
  return true;
}

// 0 when there is nothing to call.
uintptr_t bind_slot(const rtld_obj& object, uint32_t index) {
  if (index >= object.plt_rela.size() || !is_jump_slot(object.plt_rela[index])) return 0;
  const elf::Rela& rela = object.plt_rela[index];
  const uintptr_t function = function_for_slot(object, rela).value_or(0);
  void* slot = function != 0 ? target_at(object, rela.r_offset) : nullptr;
  if (slot == nullptr) return 0;
  store_traced(slot, function, "new_value");
  TRACE_LOW("bind to new address: %p", pointer_to(function));
  return function;
}

}  // namespace

bool _rtld_relocate_nonplt_objects(const rtld_obj& object) {
  const RtldPtr<Definition> cache(rtld_new<Definition>(object.symbol_count));
  return cache && std::all_of(object.rela.begin(), object.rela.end(),
                              [&](const elf::Rela& rela) { return relocate(object, rela, cache.get()); });
}

bool _rtld_relocate_plt_lazy(const rtld_obj& object) {
  if (object.plt_rela.empty()) return true;
  if (!is_jump_slot(object.plt_rela.front())) return false;
  if (object.plt_rela.front().symbol() == 0) {
    RTLD_ERROR("NULL r_info info");
    return false;
  }
  return std::all_of(object.plt_rela.begin(), object.plt_rela.end(),
                     [&](const elf::Rela& rela) { return prepare_lazy_slot(object, rela); });
}

// Goes on after an undefined function, so that the log names them all.
bool _rtld_relocate_plt_objects(const rtld_obj& object) {
  bool complete = true;
  for (const elf::Rela& rela : object.plt_rela) {
    if (!is_jump_slot(rela)) return false;
    const auto function = function_for_slot(object, rela);
    if (!function) {
      LOG_ERROR("plt object relocation failure");
      complete = false;
      continue;
    }
    void* slot = target_at(object, rela.r_offset);
    if (slot == nullptr) return false;
    store_traced(slot, *function, "target");
    TRACE_LOW("relocated plt to: %p", slot);
  }
  return complete;
}

void _rtld_setup_pltgot(const rtld_obj& object) {
  object.plt_got[kGotObject] = address_of(&object);
  object.plt_got[kGotResolver] = reinterpret_cast<uintptr_t>(_rtld_bind_start);
}

extern "C" uintptr_t _rtld_bind(const void* library, uint32_t index) {
  const auto& object = *static_cast<const rtld_obj*>(library);
  const uintptr_t function = bind_slot(object, index);
  if (function != 0) return function;
  LOG_ERROR("%s: cannot resolve PLT slot %u of %s", __func__, index, object.path);
  err_Fatal_internal0(nullptr);
}

}  // namespace kandrel
