#include <kandrel/dcvs.h>

#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/base/status.h"

namespace kandrel {
namespace {

static_assert(offsetof(tarsel_config, api_support.version) == 16 &&
              offsetof(tarsel_config, perf_mode.mode) == 16);
static_assert(offsetof(tarsel_vcorners, core) == 8 && sizeof(tarsel_vcorners) == 56);

// The fields of a DCVS v3 request overlap, so no struct can describe them. Each is a type at an offset.
template <typename T>
struct Field {
  size_t offset;

  T read(const power_request_record& request) const {
    T value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&request) + offset, sizeof(T));
    return value;
  }

  void write(power_request_record& request, T value) const {
    std::memcpy(reinterpret_cast<uint8_t*>(&request) + offset, &value, sizeof(T));
  }

  void write_bits(power_request_record& request, T mask, T bits) const {
    write(request, (read(request) & ~mask) | (bits & mask));
  }
};

constexpr Field<uint8_t> kCengPerfMode{11};
constexpr Field<uint8_t> kSetCoreParams{16};
constexpr Field<uint8_t> kRudPerfMode{18};
constexpr Field<uint32_t> kCorePerfMode{28};
constexpr Field<uint8_t> kSetBusParams{36};
constexpr Field<uint32_t> kBusPerfMode{48};
constexpr Field<uint32_t> kProtectedBusCorners{52};
constexpr Field<uint8_t> kSetDutyCycle{56};
constexpr Field<uint32_t> kDutyCycleFirst{60};
constexpr Field<uint32_t> kDutyCycleSecond{64};
constexpr Field<uint32_t> kDdrPerfMode{68};
constexpr Field<uint8_t> kDutyCycleMark{84};

constexpr uint32_t kDdrModeBits = 0x7;
constexpr uint32_t kDdrModeSet = 0x8;
constexpr uint32_t kHighestDdrMode = 1;
constexpr uint8_t kDutyCycleOption = 0x20;
constexpr uint32_t kDutyCycleLatency = 1000;
constexpr uint32_t kLowestExpandedCorner = 256;

struct CornerFields {
  const char* name;
  tarsel_corner_group tarsel_vcorners::*group;
  Field<uint16_t> target, min, max;
  std::optional<Field<uint8_t>> set_params;
};

constexpr CornerFields kCornerFields[] = {
    {"Core", &tarsel_vcorners::core, {24}, {26}, {34}, kSetCoreParams},
    {"Bus", &tarsel_vcorners::bus, {44}, {46}, {54}, kSetBusParams},
    {"CENG", &tarsel_vcorners::ceng, {28}, {30}, {38}, std::nullopt},
};

Status null_request(Status code = OBU_EBADARG) {
  LOG_ERROR("Pointer to request params is NULL");
  return code;
}

Status set_perf_mode(power_request_record* request, Field<uint8_t> set_params, Field<uint32_t> field,
                     uint32_t mode) {
  if (request == nullptr) return null_request();
  set_params.write(*request, 1);
  field.write(*request, mode);
  return OBU_SUCCESS;
}

Status set_byte_mode(power_request_record* request, Field<uint8_t> field, uint32_t mode) {
  if (request == nullptr) return null_request();
  if (mode > std::numeric_limits<uint8_t>::max()) return OBU_EBADARG;
  field.write(*request, static_cast<uint8_t>(mode));
  return OBU_SUCCESS;
}

bool is_expanded_corner(uint32_t corner) { return corner == 0 || corner >= kLowestExpandedCorner; }

Status set_corners(power_request_record& request, const CornerFields& fields,
                   const tarsel_corner_group& group) {
  if (!is_expanded_corner(group.target) || !is_expanded_corner(group.min) || !is_expanded_corner(group.max)) {
    LOG_ERROR(
        "%s params validation is failed with following parameters: target/min/max corner - (0x%x/0x%x/0x%x)",
        fields.name, group.target, group.min, group.max);
    return OBU_EBADARG;
  }
  if (fields.set_params) fields.set_params->write(request, 1);
  fields.target.write(request, static_cast<uint16_t>(group.target));
  fields.min.write(request, static_cast<uint16_t>(group.min));
  fields.max.write(request, static_cast<uint16_t>(group.max));
  return OBU_SUCCESS;
}

}  // namespace

extern "C" int tarsel_set_dcvs_v3_duty_cycle(void* context, uint32_t first_param, uint32_t second_param) {
  power_request_record request{.type = ZEB_POWER_DCVS_V3};
  request.dcvs_v3 = {.set_dcvs_enable = 1,
                     .dcvs_enable = 1,
                     .dcvs_option = kDutyCycleOption,
                     .set_latency = 1,
                     .latency = kDutyCycleLatency};
  for (const auto flag : {kSetCoreParams, kSetBusParams, kDutyCycleMark}) flag.write(request, 1);
  tarsel_set_dcvs_v3_duty_cycle_params(&request, first_param, second_param);
  // From this very frame: the vote is recorded under whoever called it.
  return ZEB_power_set(context, &request);
}

extern "C" int tarsel_set_dcvs_v3_duty_cycle_params(power_request_record* request, uint32_t first_param,
                                                    uint32_t second_param) {
  if (request == nullptr) return null_request();
  kSetDutyCycle.write(*request, 1);
  kDutyCycleFirst.write(*request, first_param);
  kDutyCycleSecond.write(*request, second_param);
  return OBU_SUCCESS;
}

extern "C" int tarsel_set_dcvs_v3_protected_bus_corners(power_request_record* request, uint32_t enable) {
  if (request == nullptr) return null_request();
  kProtectedBusCorners.write_bits(*request, 1, enable);
  return OBU_SUCCESS;
}

extern "C" int tarsel_set_ddr_perf_mode(power_request_record* request, uint32_t mode) {
  if (request == nullptr) return null_request();
  if (mode > kHighestDdrMode) {
    LOG_ERROR("Invalid DDR perf mode setting: %d", mode);
    return OBU_EBADARG;
  }
  kDdrPerfMode.write_bits(*request, kDdrModeBits | kDdrModeSet, mode | kDdrModeSet);
  return OBU_SUCCESS;
}

extern "C" int tarsel_set_dcvs_v3_core_perf_mode(power_request_record* request, uint32_t mode) {
  return set_perf_mode(request, kSetCoreParams, kCorePerfMode, mode);
}

extern "C" int tarsel_set_dcvs_v3_bus_perf_mode(power_request_record* request, uint32_t mode) {
  return set_perf_mode(request, kSetBusParams, kBusPerfMode, mode);
}

extern "C" int tarsel_set_rud_exp_perf_mode(power_request_record* request, uint32_t mode) {
  return set_byte_mode(request, kRudPerfMode, mode);
}

extern "C" int tarsel_set_ceng_exp_perf_mode(power_request_record* request, uint32_t mode) {
  return set_byte_mode(request, kCengPerfMode, mode);
}

extern "C" int tarsel_set_dcvs_exp_vcorners(power_request_record* request, const tarsel_vcorners* corners) {
  if (request == nullptr) return null_request(OBU_ENOCONTEXT);
  if (corners == nullptr) return OBU_EBADARG;
  bool any = false;
  for (const CornerFields& fields : kCornerFields) {
    const tarsel_corner_group& group = corners->*fields.group;
    if (group.set == 0) continue;
    TRY(set_corners(*request, fields, group));
    any = true;
  }
  return any ? OBU_SUCCESS : OBU_EBADARG;
}

extern "C" int tarsel_check_api_support(tarsel_api_support* support) {
  if (support == nullptr) return null_request();
  support->version = TARSEL_API_VERSION;
  return OBU_SUCCESS;
}

extern "C" int tarsel_dcvs_config(power_request_record* request, tarsel_config* config) {
  if (config == nullptr) return OBU_ENOCONTEXT;
  const bool valid = config->head.valid != 0;
  switch (config->type) {
    case TARSEL_CONFIG_API_SUPPORT:
      return valid ? tarsel_check_api_support(&config->api_support) : OBU_EBADARG;
    case TARSEL_CONFIG_VCORNERS:
      return valid ? tarsel_set_dcvs_exp_vcorners(request, &config->vcorners) : OBU_EBADARG;
    case TARSEL_CONFIG_RUD_PERF_MODE:
      return valid ? tarsel_set_rud_exp_perf_mode(request, config->perf_mode.mode) : OBU_EBADARG;
    case TARSEL_CONFIG_CENG_PERF_MODE:
      return valid ? tarsel_set_ceng_exp_perf_mode(request, config->perf_mode.mode) : OBU_EBADARG;
    default:
      return OBU_EREQUESTTYPE;
  }
}

}  // namespace kandrel
