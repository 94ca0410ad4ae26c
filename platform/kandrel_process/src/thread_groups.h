// Thread groups split the priorities into ranges, so that calls run as urgently as their caller's group.
//
// A table holds each group's ceiling, its most urgent priority. The first group is the default one and the
// last is the framework's own; the two share a range.
#pragma once

#include <cstdint>
#include <span>

namespace kandrel {

inline constexpr uint32_t kDefaultThreadGroup = 0;
inline constexpr uint32_t kMaxThreadGroups = 12;

using Ceilings = std::span<const uint8_t>;

// The table for 12 groups, or else the one for 8. `mode` is the process's attribute word.
Ceilings kandrel_get_tg_ceilings(uint32_t count, uint32_t mode, bool system_unsigned_groups);

// The least urgent priority of a group.
uint32_t kandrel_thread_group_get_floor(uint32_t group, Ceilings ceilings);

}  // namespace kandrel
