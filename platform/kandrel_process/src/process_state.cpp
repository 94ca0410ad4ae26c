#include "platform/kandrel_process/process_state.h"

namespace kandrel {
namespace {

enum class Phase { kAbsent, kRunning, kExiting };

// OBU_EEXITING as the kernel's drivers report it, without the family's offset.
constexpr Status kBareExitingCode = 0xd;

constinit std::atomic<Phase> phase = Phase::kAbsent;
constinit std::atomic<uint8_t> kandrel_pd_type = ZEB_PD_UNKNOWN;

uint8_t pd_type_of_mode() {
  if (process_mode_has(ProcessMode::kSystemUnsigned)) return ZEB_PD_SYSTEM_UNSIGNED;
  return process_mode_has(ProcessMode::kUnsigned) ? ZEB_PD_UNSIGNED : ZEB_PD_SIGNED;
}

}  // namespace

constinit std::atomic<uint32_t> kandrel_process_mode = 0;

void mark_process_created() { phase = Phase::kRunning; }
void mark_process_destroyed() { phase = Phase::kAbsent; }

bool mark_process_exiting() {
  Phase expected = Phase::kRunning;
  return phase.compare_exchange_strong(expected, Phase::kExiting);
}

bool is_process_exiting(Status code) {
  return phase != Phase::kRunning || code == OBU_EEXITING || code == kBareExitingCode;
}

void set_process_mode(uint32_t mode) {
  kandrel_process_mode = mode;
  kandrel_pd_type = pd_type_of_mode();
}

bool kandrel_get_status_reserved_bit() {
  return process_mode_has(ProcessMode::kStatusReserved) && !process_mode_has(ProcessMode::kTopBit);
}

extern "C" int ZEB_get_pd_type(uint8_t* type) {
  if (type == nullptr) return OBU_EBADARG;
  *type = kandrel_pd_type;
  return OBU_SUCCESS;
}

}  // namespace kandrel
