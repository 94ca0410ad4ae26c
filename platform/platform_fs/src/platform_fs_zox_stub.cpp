#include "platform/platform_fs/src/platform_fs_zox_stub.h"

#include <cstring>

#include "platform/platform_fs/platform_fs.h"
#include "platform/zox_portal/driver_call.h"
#include "port/drivers/read_only_files.h"

namespace kandrel {
namespace {

using port::FileMethod;

// Written only while the libraries start, and never closed.
constinit int32_t platform_fs_driver_handle = -1;

template <typename... Arguments>
int call_driver(FileMethod method, Arguments... arguments) {
  int32_t error = 0;
  const int32_t answer = zox_invoke(platform_fs_driver_handle, method, arguments..., &error);
  return answer == -1 ? fail_with_errno(error) : answer;
}

int own(int fd) { return fd & ~kDriverDescriptorBit; }

Status sys_platform_fs_zox_stub_init() {
  if (platform_fs_driver_handle > 0) return OBU_SUCCESS;
  pl_lib_init(_pl_u2g_client);
  const int32_t handle = u2g_client_open(port::kReadOnlyFilesDevice);
  if (handle <= 0) return -1;
  platform_fs_driver_handle = handle;
  return OBU_SUCCESS;
}

}  // namespace

DEFINE_PLATFORM_LIB(platform_fs_zox_stub, sys_platform_fs_zox_stub_init, nullptr)

int zox_stub_sys_open(const char* path, int flags) {
  if (path == nullptr) return fail_with_errno(EFAULT);
  int32_t error = 0;
  const int fd =
      zox_invoke(platform_fs_driver_handle, FileMethod::kOpen, path, std::strlen(path), flags, &error);
  if (fd >= 0) return fd | kDriverDescriptorBit;
  LOG_ERROR("Error %x: FS sys open failed for %s with fd %d, handle %d, mode %u (zox err %d)\n", -1, path, fd,
            platform_fs_driver_handle, flags, error);
  return fail_with_errno(error);
}

int zox_stub_sys_close(int fd) {
  return is_console_descriptor(own(fd)) ? 0 : call_driver(FileMethod::kClose, own(fd));
}

int zox_stub_sys_read(int fd, void* buffer, int length) {
  return buffer != nullptr ? call_driver(FileMethod::kRead, own(fd), buffer, length) : -1;
}

int zox_stub_sys_fstat(int fd, kandrel_stat* record) {
  return record != nullptr ? call_driver(FileMethod::kFstat, own(fd), record) : -1;
}

int zox_stub_sys_seek(int fd, int position) { return call_driver(FileMethod::kSeek, own(fd), position); }
int zox_stub_sys_flen(int fd) { return call_driver(FileMethod::kLength, own(fd)); }
int zox_stub_sys_ftell(int fd) { return call_driver(FileMethod::kTell, own(fd)); }
int zox_stub_sys_ftrunc(int fd, int length) { return call_driver(FileMethod::kTruncate, own(fd), length); }

int zox_stub_sys_stat(const char* path, kandrel_stat* record) {
  return call_driver(FileMethod::kStat, path, path != nullptr ? std::strlen(path) : 0, record);
}

int zox_stub_sys_remoteprint(const char* text) {
  if (text == nullptr) return -1;
  return zox_invoke(platform_fs_driver_handle, FileMethod::kPrint, text, std::strlen(text));
}

}  // namespace kandrel
