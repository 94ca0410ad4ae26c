#include "platform/kandrel_process/src/thread_groups.h"

#include "platform/kandrel_process/process_state.h"

namespace kandrel {
namespace {

constexpr uint32_t kLowestFloor = 254;

constexpr uint8_t privileged_ceilings_TG8[] = {1, 32, 64, 95, 127, 159, 190, 1};
constexpr uint8_t unprivileged_ceilings_TG8[] = {64, 87, 111, 135, 159, 182, 206, 64};
constexpr uint8_t privileged_ceilings_TG12[] = {1, 40, 50, 60, 100, 110, 120, 130, 140, 150, 160, 1};
constexpr uint8_t unprivileged_ceilings_TG12[] = {64, 70, 80, 90, 130, 140, 150, 160, 170, 180, 190, 64};
constexpr uint8_t unprivileged_sys_unsigned_ceilings_TG12[] = {32,  40,  50,  60,  100, 110,
                                                               120, 130, 140, 150, 160, 32};
constexpr uint8_t privileged_ceilings_TG12_2PG[] = {1, 22, 43, 64, 85, 106, 127, 148, 169, 190, 211, 1};
constexpr uint8_t unprivileged_ceilings_TG12_2PG[] = {64, 79, 95, 111, 127, 143, 159, 174, 190, 206, 222, 64};

}  // namespace

Ceilings kandrel_get_tg_ceilings(uint32_t count, uint32_t mode, bool system_unsigned_groups) {
  const auto has = [mode](ProcessMode bit) { return (mode & static_cast<uint32_t>(bit)) != 0; };
  const bool privileged = has(ProcessMode::kPrivileged);
  if (count != kMaxThreadGroups) return privileged ? privileged_ceilings_TG8 : unprivileged_ceilings_TG8;
  if (!system_unsigned_groups)
    return privileged ? privileged_ceilings_TG12_2PG : unprivileged_ceilings_TG12_2PG;
  if (privileged) return privileged_ceilings_TG12;
  const bool plain_unsigned = has(ProcessMode::kUnsigned) && !has(ProcessMode::kSystemUnsigned);
  return plain_unsigned ? unprivileged_ceilings_TG12 : unprivileged_sys_unsigned_ceilings_TG12;
}

uint32_t kandrel_thread_group_get_floor(uint32_t group, Ceilings ceilings) {
  const uint32_t framework_group = ceilings.size() - 1;
  if (group == framework_group) group = kDefaultThreadGroup;
  return group + 1 == framework_group ? kLowestFloor : ceilings[group + 1] - 1;
}

}  // namespace kandrel
