// The hook table, the start of the loader, and the shell's small hooks.

#include <gmock/gmock.h>

#include <bit>
#include <cerrno>
#include <numeric>

#include "platform/kandrel_dsp/rtld_init.h"
#include "platform/kandrel_dsp/symbol_rules.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/rtld/dl.h"
#include "platform/rtld/error.h"
#include "platform/zox_portal/portal.h"
#include "port/exports.h"

namespace kandrel {
namespace {

using testing::ElementsAre;
using Slots = std::array<uint32_t, 55>;

// Every slot holds its own number, but for the empty ones and the log hook.
rtld_vtbl numbered_table(uint32_t size, const std::vector<int>& empty = {}) {
  Slots slots;
  std::iota(slots.begin(), slots.end(), 0);
  slots[0] = size;
  slots[1] = 0;
  for (const int slot : empty) slots[slot] = 0;
  return std::bit_cast<rtld_vtbl>(slots);
}

std::vector<uint32_t> slots_not_taken() {
  const auto slots = std::bit_cast<Slots>(_rtld_vtbl);
  std::vector<uint32_t> numbers;
  for (uint32_t slot = 2; slot < slots.size(); ++slot) {
    if (slots[slot] != slot) numbers.push_back(slot);
  }
  return numbers;
}

TEST(HookTable, ItsSizeSelectsTheGroups) {
  ASSERT_TRUE(_rtld_set_vtbl(numbered_table(252)));
  EXPECT_EQ(_rtld_vtbl.size, 220U);
  EXPECT_THAT(slots_not_taken(), ElementsAre(52));

  ASSERT_TRUE(_rtld_set_vtbl(numbered_table(140)));
  EXPECT_THAT(slots_not_taken(), ElementsAre(33, 34, 35, 36, 38, 39, 40, 52));

  ASSERT_TRUE(_rtld_set_vtbl(numbered_table(16)));
  EXPECT_EQ(slots_not_taken().size(), 39U);
  EXPECT_EQ(_rtld_vtbl.verify_start, nullptr);
  EXPECT_EQ(_rtld_vtbl.malloc, &__wrap_malloc);
}

TEST(HookTable, APartialGroupIsDroppedOrRefused) {
  ASSERT_TRUE(_rtld_set_vtbl(numbered_table(220, {20, 44})));
  const std::vector<uint32_t> dropped = {20, 21, 22, 41, 42, 43, 44, 45, 52};
  EXPECT_EQ(slots_not_taken(), dropped);

  const std::pair<int, std::string> cases[] = {
      {2, "verify"}, {4, "verify"}, {17, "uimg"}, {22, "streaming hash"}, {34, "uimage map"}};
  for (const auto& [slot, group] : cases) {
    _rtld_error_clear();
    EXPECT_FALSE(_rtld_set_vtbl(numbered_table(220, {slot})));
    EXPECT_EQ(dlerror(), "If one " + group + " fn ptr specified, all must be");
    EXPECT_EQ(slots_not_taken(), dropped);
  }
}

TEST(LoaderStart, HappensOnceAndTheFirstErrorIsKept) {
  EXPECT_EQ(dlerror(), nullptr);
  ASSERT_TRUE(dlinitex_pie({}, {.size = 220}, port::image_base()));
  EXPECT_TRUE(dlinitex_pie({}, numbered_table(220, {4}), 0));
  EXPECT_STREQ(dlerror(), "unknown error");

  EXPECT_EQ(dlopen(nullptr, 2), nullptr);
  EXPECT_EQ(dlsym(nullptr, nullptr), nullptr);
  EXPECT_STREQ(dlerror(), "Must supply a name when loading a module");
}

TEST(SymbolRules, ApplyToExactNamesOnly) {
  const auto replacement_of = [](const char* name) {
    void* replacement = nullptr;
    const auto answer = static_cast<uint32_t>(sym_override("./libA.so", name, nullptr, &replacement));
    EXPECT_EQ(answer, replacement != nullptr ? 0 : 0x80000416) << name;
    return replacement;
  };
  EXPECT_EQ(replacement_of("__wrap_malloc"), reinterpret_cast<void*>(userHeap_malloc));
  EXPECT_EQ(replacement_of("aligned_alloc"), reinterpret_cast<void*>(userHeap_memalign));
  EXPECT_EQ(replacement_of("vuro_zox_kiv12"), reinterpret_cast<void*>(__wrap_vuro_zox_kiv12));
  for (const char* name : {"MALLOC", "vuro_zox_kiv2", "vuro_zox_kiv13", "mmap"}) {
    EXPECT_EQ(replacement_of(name), nullptr);
  }
  EXPECT_EQ(sym_blacklists("munmap"), 0);
  EXPECT_NE(sym_blacklists("munmap64"), 0);
}

TEST(ShellHooks, TheOemConfigurationIsNeverMappedAndNoFileIsMappedForWriting) {
  EXPECT_EQ(platform_get_memio_support("./oemconfig.so.1"), 0);
  EXPECT_EQ(platform_get_memio_support("oemconfig.so/libA.so"), 1);

  errno = 0;
  EXPECT_EQ(address_of(sys_mmap(nullptr, 0, 3, 0, -1, 0)), 0xffffffff);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(address_of(sys_mmap(nullptr, 4096, 3, 1, 3, 0)), 0xffffffff);
  EXPECT_EQ(errno, 48);
}

}  // namespace
}  // namespace kandrel
