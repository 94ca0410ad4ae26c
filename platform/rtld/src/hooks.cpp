#include "platform/rtld/hooks.h"

#include <algorithm>
#include <array>
#include <bit>

#include "platform/kandrel_heap/heap.h"
#include "platform/rtld/error.h"
#include "port/files.h"

namespace kandrel {
namespace {

constexpr size_t kSlotSize = sizeof(uintptr_t);
using Slots = std::array<uintptr_t, sizeof(rtld_vtbl) / kSlotSize>;

enum class Rule {
  kAny,
  kAllOrRefused,
  kAllWithFirst,  // without its first hook the group is dropped; with it, the others are required
  kAllOrDropped,
};

// Hooks that are taken only from a table whose size exceeds `above`. Those of no group are always taken.
struct Group {
  size_t offset;
  size_t count;
  std::optional<uint32_t> above;
  Rule rule = Rule::kAny;
  const char* name = nullptr;
};

constexpr Group kGroups[] = {
    {offsetof(rtld_vtbl, verify_start), 3, 16, Rule::kAllOrRefused, "verify"},
    {offsetof(rtld_vtbl, open), 9, 52},
    {offsetof(rtld_vtbl, pool_post), 8, 52},
    {offsetof(rtld_vtbl, island_code), 6, 76, Rule::kAllOrRefused, "uimg"},
    {offsetof(rtld_vtbl, stream_start), 3, 88, Rule::kAllWithFirst, "streaming hash"},
    {offsetof(rtld_vtbl, symbol_override), 1, 123},
    {offsetof(rtld_vtbl, symbol_blacklist), 1, 127},
    {offsetof(rtld_vtbl, island_mmap), 3, 140, Rule::kAllWithFirst, "uimage map"},
    {offsetof(rtld_vtbl, time_us), 1, 144},
    {offsetof(rtld_vtbl, loading_allowed), 1, 152},
    {offsetof(rtld_vtbl, check_version), 1, 156},
    {offsetof(rtld_vtbl, island_mmap2), 1, 160},
    {offsetof(rtld_vtbl, apps_open), 5, std::nullopt, Rule::kAllOrDropped},
};

// Empties the group unless it is to be taken. False when it makes the table unacceptable.
bool settle(const Group& group, uint32_t table_size, Slots& slots) {
  const auto hooks = std::span(slots).subspan(group.offset / kSlotSize, group.count);
  const size_t empty = std::count(hooks.begin(), hooks.end(), 0U);
  const bool covered = !group.above || table_size > *group.above;
  if (covered && (group.rule == Rule::kAny || empty == 0 || empty == hooks.size())) return true;

  const bool refused =
      covered && (group.rule == Rule::kAllOrRefused || (group.rule == Rule::kAllWithFirst && hooks[0] != 0));
  std::fill(hooks.begin(), hooks.end(), 0U);
  return !refused;
}

template <typename Hook>
void default_to(Hook& hook, std::type_identity_t<Hook> fallback) {
  if (hook == nullptr) hook = fallback;
}

void fill_defaults(rtld_vtbl& table) {
  default_to(table.open, [](const char* path, int flags) { return libc::open(path, flags); });
  default_to(table.close, libc::close);
  default_to(table.read, libc::read);
  default_to(table.lseek, [](int fd, int offset, int whence) {
    return static_cast<int>(libc::lseek(fd, offset, whence));
  });
  default_to(table.mmap, [](void* hint, size_t length, int protection, int flags, int fd, uint32_t offset,
                            void*) { return port::mmap(hint, length, protection, flags, fd, offset); });
  default_to(table.munmap, [](void* address, size_t length, void*) { return port::munmap(address, length); });
  default_to(table.mprotect, [](void* address, size_t length, int protection, void*) {
    return port::mprotect(address, length, protection);
  });
  default_to(table.malloc, __wrap_malloc);
  default_to(table.free, __wrap_free);
}

}  // namespace

constinit rtld_vtbl _rtld_vtbl = {};

bool _rtld_set_vtbl(const rtld_vtbl& table) {
  auto slots = std::bit_cast<Slots>(table);
  for (const Group& group : kGroups) {
    if (settle(group, table.size, slots)) continue;
    RTLD_HOOK_ERROR("If one %s fn ptr specified, all must be", group.name);
    return false;
  }
  _rtld_vtbl = std::bit_cast<rtld_vtbl>(slots);
  _rtld_vtbl.size = sizeof(rtld_vtbl);
  _rtld_vtbl.reserved = nullptr;
  fill_defaults(_rtld_vtbl);
  return true;
}

}  // namespace kandrel
