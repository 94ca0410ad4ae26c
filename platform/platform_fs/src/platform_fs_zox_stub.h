// The client of the read-only file driver. Its calls answer as the hooks of port/file_hooks.h do.
#pragma once

#include <kandrel/file_types.h>
#include <kandrel/status.h>

#include <cerrno>

namespace kandrel {

// Keeps the driver's descriptors apart from the application's.
inline constexpr int kDriverDescriptorBit = 0x400;

constexpr bool is_driver_descriptor(int fd) { return (fd & kDriverDescriptorBit) != 0; }
constexpr bool is_console_descriptor(int fd) { return fd >= 0 && fd <= 2; }

// Yields a hook's answer to a failure.
inline int fail_with_errno(int error) {
  errno = error;
  return -1;
}

int zox_stub_sys_open(const char* path, int flags);
int zox_stub_sys_close(int fd);
int zox_stub_sys_seek(int fd, int position);
int zox_stub_sys_read(int fd, void* buffer, int length);
int zox_stub_sys_flen(int fd);
int zox_stub_sys_ftell(int fd);
int zox_stub_sys_fstat(int fd, kandrel_stat* record);
int zox_stub_sys_ftrunc(int fd, int length);
int zox_stub_sys_stat(const char* path, kandrel_stat* record);
int zox_stub_sys_remoteprint(const char* text);

// The driver has no way to write, to change a name or to list a folder: this stands for all those calls.
inline int zox_stub_sys_refuse() { return fail_with_errno(EACCES); }

inline int zox_stub_sys_fcntl() {
  errno = EACCES;
  return OBU_ENOCONTROL;
}

inline int zox_stub_sys_statvfs() { return -1; }

}  // namespace kandrel
