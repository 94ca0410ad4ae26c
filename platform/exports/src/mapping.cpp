#include "platform/exports/mapping.h"

#include "platform/exports/src/platform_client.h"

namespace kandrel {
namespace {

Status validate(port::mapping_record record, uint64_t* granted) {
  REQUIRE(platform_ready(), OBU_EPLATFORM);
  REQUIRE(granted != nullptr, OBU_EBADARG);
  const uint64_t wanted = record.dsp_va;
  TRY(platform_driver.invoke(PlatformMethod::kValidateMapping, &record));
  *granted = record.granted;
  REQUIRE(wanted == 0 || record.granted == wanted, OBU_EADDRESS);
  return OBU_SUCCESS;
}

}  // namespace

Status kandrel_mmap_validate(int fd, uint64_t iova, uint64_t dsp_va, uint64_t size, uint32_t flags,
                             uint32_t mode, uint32_t perm, uint64_t* granted) {
  const port::mapping_record record{.fd = fd,
                                    .iova = iova,
                                    .dsp_va = dsp_va,
                                    .size = size,
                                    .perm = static_cast<uint16_t>(perm),
                                    .mode = static_cast<uint16_t>(mode),
                                    .flags = flags};
  return LOG_IF_FAILED(validate(record, granted),
                       "Error 0x%x: %s failed for fd %d, iova 0x%llx, dsp_va 0x%llx size %zu, flags 0x%x, "
                       "mode 0x%x, perm 0x%x",
                       __func__, fd, iova, dsp_va, static_cast<size_t>(size), flags, mode, perm);
}

Status kandrel_munmap_va(int fd, uint64_t va, uint64_t length) {
  port::mapping_record record{.fd = fd, .dsp_va = va, .size = length};
  return LOG_IF_FAILED(platform_call_checked(PlatformMethod::kReleaseRange, &record),
                       "Error 0x%x: %s failed to unmap reserved VA 0x%llx len %zu", __func__, va,
                       static_cast<size_t>(length));
}

Status kandrel_mmap(int handle, uint64_t* /*dsp_va*/, uint64_t iova, uint64_t size, uint32_t /*cache_attr*/,
                    uint32_t /*perm*/, uint32_t /*flags*/) {
  LOG_ERROR("Error: userPD not allowed to call %s, iova 0x%llx, size 0x%llx, handle 0x%x", __func__, iova,
            size, handle);
  return OBU_EREFUSED;
}

Status kandrel_munmap(int handle, uint64_t va, uint64_t size) {
  LOG_ERROR("Error: userPD not allowed to call %s, va 0x%llx, size %zu, handle 0x%x", __func__, va,
            static_cast<size_t>(size), handle);
  return OBU_EREFUSED;
}

}  // namespace kandrel
