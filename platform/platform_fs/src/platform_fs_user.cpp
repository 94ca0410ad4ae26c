#include <array>
#include <cstring>

#include "platform/apps_std/apps_std.h"
#include "platform/kandrel_dsp/startup.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/platform_fs/file_name.h"
#include "platform/platform_fs/platform_fs.h"
#include "platform/platform_fs/src/platform_fs_zox_stub.h"
#include "platform/platform_fs/src/standard_streams.h"
#include "port/file_hooks.h"
#include "port/files.h"
#include "port/libc.h"

namespace kandrel {
namespace {

// The application must not be able to replace it.
constexpr std::string_view kOemConfigFile = "oemconfig.so";
constexpr int kSought = 1;

// Any other failure of the application leaves the driver to try.
bool is_final(Status status) { return status == OBU_EEXITING || status == EACCES; }

int answer_or_errno(Status status, int answer) {
  return status == OBU_SUCCESS ? answer : fail_with_errno(status);
}

// The application's count is outside input: callers move through their buffers by it.
int bytes_left(Status status, int length, int32_t moved) {
  if (status != OBU_SUCCESS) return fail_with_errno(status);
  return moved >= 0 && moved <= length ? length - moved : fail_with_errno(OBU_EUNPACK);
}

// A system process asks the driver after the application, and the driver refuses all that has to do with
// folders.
int or_driver_refusal(int failure) {
  return process_mode_has(ProcessMode::kSystem) ? zox_stub_sys_refuse() : failure;
}

int name_changed(Status status) { return status == OBU_SUCCESS ? 0 : or_driver_refusal(status); }

std::nullptr_t folder_failure() {
  or_driver_refusal(-1);
  return nullptr;
}

std::array<char, 4> mode_for(int flags) {
  const int access = flags & KANDREL_O_ACCMODE;
  const bool writes = access == KANDREL_O_WRONLY || access == KANDREL_O_RDWR;
  std::array<char, 4> mode{'r'};
  if (writes && (flags & (KANDREL_O_CREAT | KANDREL_O_TRUNC)) != 0) mode[0] = 'w';
  if ((flags & KANDREL_O_APPEND) != 0) mode[0] = 'a';
  char* next = &mode[1];
  if ((flags & KANDREL_O_BINARY) != 0) *next++ = 'b';
  if (access == KANDREL_O_RDWR) *next = '+';
  return mode;
}

int open_failed(Status status, const char* file) {
  LOG_ERROR("Error %x: FS sys open failed for %s\n", status, file);
  return fail_with_errno(status);
}

// `given` is the caller's whole name.
int open_named(const char* given, const FileName& name, int flags) {
  if (name.file == nullptr) return open_failed(fail(OBU_ENONAME), "(null)");
  if (given != kOemConfigFile) {
    apps_std_file file = 0;
    const Status status =
        apps_std_fopen_with_env(name.variable, name.separator, name.file, mode_for(flags).data(), &file);
    if (status == OBU_SUCCESS) return file;
    if (is_final(status)) return open_failed(status, name.file);
  }
  if ((flags & ~KANDREL_O_BINARY) == KANDREL_O_RDONLY) return zox_stub_sys_open(given, flags);
  LOG_ERROR("Error: permission denied, FS sys open failed for %s with mode %u\n", name.file, flags);
  return fail_with_errno(EACCES);
}

Status platform_fs_init() {
  Status status = pl_lib_init(_pl_kandrel_pyt);
  if (status == OBU_SUCCESS) status = pl_lib_init(_pl_platform_fs_zox_stub);
  return LOG_IF_FAILED(status, "Error %x: FS initialization failed\n");
}

void platform_fs_deinit() {
  libc::flush_standard_output();
  pl_lib_deinit(_pl_kandrel_pyt);
  pl_lib_deinit(_pl_platform_fs_zox_stub);
}

}  // namespace

DEFINE_PLATFORM_LIB(platform_fs, platform_fs_init, platform_fs_deinit)

extern "C" int sys_open(const char* name, int flags) {
  if (name == nullptr || !std::string_view(name).starts_with(kFileScheme))
    return open_named(name, {name}, flags);
  const char* rest = name + kFileScheme.size();
  const size_t size = std::strlen(rest) + 1;
  const StackPoolPtr<char> copy(static_cast<char*>(__wrap_malloc(size)));
  if (copy) std::memcpy(copy.get(), rest, size);
  return open_named(name, copy ? split_file_uri(copy.get()) : FileName{}, flags);
}

extern "C" int sys_close(int fd) {
  if (is_console_descriptor(fd)) return 0;
  if (is_driver_descriptor(fd)) return zox_stub_sys_close(fd);
  const Status status = LOG_IF_FAILED(apps_std_fclose(fd), "Error %x: FS sys close failed for fd %x\n", fd);
  if (status != OBU_SUCCESS) errno = status;
  return status;
}

extern "C" int sys_read(int fd, void* buffer, int length) {
  if (length < 0) return fail_with_errno(fail(OBU_ESIZE));
  if (buffer == nullptr) return fail_with_errno(fail(OBU_ENULL));
  if (is_driver_descriptor(fd)) return zox_stub_sys_read(fd, buffer, length);
  int32_t moved = 0;
  int32_t at_end = 0;
  const Status status = apps_std_fread(fd, buffer, length, &moved, &at_end);
  return bytes_left(status, length, moved);
}

extern "C" int sys_write(int fd, const void* buffer, int length) {
  if (length < 0) return fail_with_errno(OBU_ESIZE);
  if (buffer == nullptr && length != 0) return fail_with_errno(OBU_ENULL);
  if (is_console_descriptor(fd)) return write_standard_stream(fd, buffer, length);
  if (is_driver_descriptor(fd)) return zox_stub_sys_refuse();
  int32_t moved = 0;
  int32_t at_end = 0;
  const Status status = apps_std_fwrite(fd, buffer, length, &moved, &at_end);
  return bytes_left(status, length, moved);
}

extern "C" int sys_seek(int fd, int position) {
  if (is_driver_descriptor(fd)) return zox_stub_sys_seek(fd, position);
  const Status status = apps_std_fseek(fd, position, apps_std_whence::kStart);
  return answer_or_errno(LOG_IF_FAILED(status, "Error %x: FS sys seek failed for %x\n", fd), kSought);
}

extern "C" int sys_ftrunc(int fd, int length) {
  if (is_driver_descriptor(fd)) return zox_stub_sys_ftrunc(fd, length);
  const Status status = apps_std_ftrunc(fd, length);
  return answer_or_errno(LOG_IF_FAILED(status, "Error %x: FS sys ftrunc failed for %d\n", fd), 0);
}

extern "C" int sys_flen(int fd) {
  if (is_driver_descriptor(fd)) return zox_stub_sys_flen(fd);
  uint64_t length = 0;
  const Status status =
      LOG_IF_FAILED(apps_std_flen(fd, &length), "Error %x: FS sys flen failed for %x\n", fd);
  if (length <= INT32_MAX) return answer_or_errno(status, static_cast<int>(length));
  LOG_ERROR("Error %x: FS file size greated than INT32_MAX", OBU_EFILESIZE);
  return -1;
}

extern "C" int sys_ftell(int fd) {
  if (is_driver_descriptor(fd)) return zox_stub_sys_ftell(fd);
  int32_t position = 0;
  const Status status =
      LOG_IF_FAILED(apps_std_ftell(fd, &position), "Error %x: FS sys ftell failed for %d\n", fd);
  return answer_or_errno(status, position);
}

extern "C" int sys_fcntl(int /*fd*/, int /*command*/, int /*argument*/) { return -1; }

extern "C" int sys_fstat(int fd, kandrel_stat* record) {
  *record = {};
  const int length = sys_flen(fd);
  if (length == -1) return -1;
  record->size = length;
  return 0;
}

extern "C" int sys_stat(const char* path, kandrel_stat* record) {
  apps_std_stat_record found{.tsz = sizeof found};
  const Status status = apps_std_stat(path, &found);
  if (status != OBU_SUCCESS) return is_final(status) ? -1 : zox_stub_sys_stat(path, record);
  *record = {.device = found.dev,
             .inode = found.ino,
             .mode = found.mode,
             .links = found.nlink,
             .special_device = found.rdev,
             .size = static_cast<uint32_t>(found.size),
             .accessed = static_cast<uint32_t>(found.atime),
             .modified = static_cast<uint32_t>(found.mtime),
             .changed = static_cast<uint32_t>(found.ctime)};
  return 0;
}

extern "C" int sys_statvfs(const char* path, void* record) { return sys_statvfs_angel(path, record); }

extern "C" void* sys_opendir(const char* path) {
  auto folder = make_stack_pool<apps_std_dir>();
  if (!folder) return nullptr;
  if (apps_std_opendir(path, folder.get()) != OBU_SUCCESS) return folder_failure();
  return folder.release();
}

extern "C" kandrel_dirent* sys_readdir(void* folder, kandrel_dirent* entry) {
  if (folder == nullptr) return nullptr;
  apps_std_dirent next{};
  int32_t at_end = 0;
  if (apps_std_readdir(static_cast<apps_std_dir*>(folder), &next, &at_end) != OBU_SUCCESS)
    return folder_failure();
  next.padding = '\0';  // ends a name that fills its field
  std::memcpy(entry, &next, sizeof *entry);
  return at_end == 1 ? nullptr : entry;
}

extern "C" int sys_closedir(void* folder) {
  if (folder == nullptr) return -1;
  if (apps_std_closedir(static_cast<apps_std_dir*>(folder)) != OBU_SUCCESS) return or_driver_refusal(-1);
  __wrap_free(folder);
  return 0;
}

extern "C" int sys_mkdir(const char* path, int mode) { return name_changed(apps_std_mkdir(path, mode)); }
extern "C" int sys_remove(const char* path) { return name_changed(apps_std_fremove(path)); }
extern "C" int sys_rmdir(const char* path) { return name_changed(apps_std_rmdir(path)); }

extern "C" int sys_rename(const char* old_path, const char* new_path) {
  return name_changed(apps_std_frename(old_path, new_path));
}

}  // namespace kandrel
