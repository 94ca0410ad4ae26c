// What hosted code asks of the application processor, and about it.
#include <kandrel/apps_mem.h>
#include <kandrel/process.h>

#include "platform/base/bounds.h"
#include "platform/kandrel_process/memory_map.h"
#include "platform/kandrel_process/src/mapping_context.h"
#include "port/apps/apps_mem.h"

namespace kandrel {
namespace {

constexpr int32_t kHeapId = 0;
constexpr uint32_t kIonFlags = 0x80000000;

// What the application has answered; zeros until then.
struct Grant {
  uint64_t vapps = 0;
  uint64_t fd_word = 0;
};

Status request_buffer(size_t length, uint32_t flags, int* fd, uint64_t* address, Grant& grant) {
  REQUIRE(flags <= ZEB_APPS_MEM_MAPPED, OBU_EREFUSED);
  REQUIRE(fd != nullptr && address != nullptr && length != 0, OBU_EBADARG);
  TRY(apps_mem_request_map64(kHeapId, kIonFlags, kAppsMemAsFd, 0, length, &grant.vapps, &grant.fd_word));
  *fd = static_cast<int>(grant.fd_word);
  if (flags != ZEB_APPS_MEM_MAPPED) return OBU_SUCCESS;

  const void* mapped = ZEB_mmap2(nullptr, length, ZEB_PROT_READ | ZEB_PROT_WRITE, 0, *fd, 0);
  REQUIRE(mapped != nullptr && mapped != ZEB_MAP_FAILED, OBU_EADDRESS);
  *address = address_of(mapped);
  return OBU_SUCCESS;
}

Status release_buffer(int fd) {
  uint64_t address = 0;
  uint64_t length = 0;
  TRY(on_invoke_state(kandrel_invoke_fd_mmap_get, fd, &address, nullptr, nullptr, &length, false));
  if (address != 0) TRY(ZEB_munmap2(pointer_to(address), length));
  return apps_mem_request_unmap64(int64_t{fd}, static_cast<int64_t>(length));
}

Status read_parameter(ZEB_userpd_params* params) {
  REQUIRE(params != nullptr, OBU_EBADARG);
  if (params->id != ZEB_USERPD_HLOS_PID) return OBU_ENOTOFFERED;
  REQUIRE(gproc != nullptr, OBU_ENULL);
  params->value = gproc->launch.hlos_pid;
  return OBU_SUCCESS;
}

Status kandrel_send_early_signal(uint32_t thread, uint32_t wake_time) {
  return LOG_IF_FAILED(
      gproc != nullptr ? gproc->send(QueueMethod::kEarlySignal, thread, wake_time) : fail(OBU_ENULL),
      "Error 0x%x: %s failed to send user early signal for thread id %u early wake time %u", __func__, thread,
      wake_time);
}

}  // namespace

extern "C" {

int ZEB_apps_mem_request(size_t length, uint32_t flags, int* fd, uint64_t* address) {
  Grant grant;
  const Status status =
      LOG_IF_FAILED(request_buffer(length, flags, fd, address, grant),
                    "Error 0x%x: %s failed for len %zu, flags 0x%x", __func__, length, flags);
  if (status != OBU_SUCCESS && grant.vapps != 0 && grant.fd_word != 0)
    apps_mem_request_unmap64(grant.fd_word, length);
  return status;
}

int ZEB_apps_mem_release(int fd) {
  return LOG_IF_FAILED(release_buffer(fd), "Error 0x%x: %s failed for fd %d", __func__, fd);
}

int ZEB_get_userpd_params(ZEB_userpd_params* params) {
  return LOG_IF_FAILED(read_parameter(params), "Error 0x%x: %s failed", __func__);
}

int ZEB_send_early_signal(uint32_t thread, uint32_t wake_time) {
  return kandrel_send_early_signal(thread, wake_time);
}

}  // extern "C"

}  // namespace kandrel
