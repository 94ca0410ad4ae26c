// Descriptors, names and folders: turns the hooks' conventions into those of C.

#include <algorithm>
#include <cerrno>
#include <climits>

#include "port/file_hooks.h"
#include "port/files.h"
#include "port/libc.h"

struct kandrel_dir {
  void* handle;
  kandrel_dirent entry;
};

extern "C" int sys_statvfs_angel(const char* /*path*/, void* /*record*/) {
  errno = ENOSYS;  // a console has no file system
  return -1;
}

namespace kandrel::libc {
namespace {

int failure(int error) {
  errno = error;
  return -1;
}

// For a hook that may answer its failure's code.
int zero_or_failure(int answer) { return answer == 0 || answer == -1 ? answer : failure(answer); }

// Stands in errno until a hook that can fail without a reason has set a better one.
class DefaultError {
 public:
  explicit DefaultError(int error) : before_(errno) { errno = error; }

  template <typename T>
  T unless(bool succeeded, T answer) const {
    if (succeeded) errno = before_;
    return answer;
  }

  int unless_success(int answer) const { return unless(answer >= 0, answer); }

 private:
  int before_;
};

template <typename Hook, typename Buffer>
int transfer(Hook hook, int fd, Buffer buffer, size_t length) {
  const int wanted = static_cast<int>(std::min<size_t>(length, INT_MAX));
  const int left = hook(fd, buffer, wanted);
  return left < 0 ? -1 : wanted - left;
}

int origin_of(int fd, int whence) {
  switch (whence) {
    case SEEK_SET:
      return 0;
    case SEEK_CUR:
      return sys_ftell(fd);
    case SEEK_END: {
      const DefaultError error(EOVERFLOW);
      return error.unless_success(sys_flen(fd));
    }
    default:
      return failure(EINVAL);
  }
}

}  // namespace

int open(const char* path, int flags, ...) { return sys_open(path, flags); }
int close(int fd) { return zero_or_failure(sys_close(fd)); }
int read(int fd, void* buffer, size_t length) { return transfer(sys_read, fd, buffer, length); }
int write(int fd, const void* buffer, size_t length) { return transfer(sys_write, fd, buffer, length); }
int ftruncate(int fd, long length) { return sys_ftrunc(fd, length); }
int fcntl(int fd, int command, int argument) {
  return sys_fcntl(fd, command, argument) < 0 ? failure(EINVAL) : 0;
}

long lseek(int fd, long offset, int whence) {
  const int origin = origin_of(fd, whence);
  if (origin < 0 || (whence == SEEK_CUR && offset == 0)) return origin;
  int position = 0;
  if (__builtin_add_overflow(origin, offset, &position)) return failure(EOVERFLOW);
  if (position < 0) return failure(EINVAL);
  return sys_seek(fd, position) < 0 ? -1 : position;
}

int stat(const char* path, kandrel_stat* record) {
  const DefaultError error(EACCES);
  return error.unless_success(sys_stat(path, record));
}

int fstat(int fd, kandrel_stat* record) {
  const DefaultError error(EOVERFLOW);
  return error.unless_success(sys_fstat(fd, record));
}

int statvfs(const char* path, void* record) { return sys_statvfs(path, record); }
int remove(const char* path) { return zero_or_failure(sys_remove(path)); }
int unlink(const char* path) { return remove(path); }
int rename(const char* old_path, const char* new_path) {
  return zero_or_failure(sys_rename(old_path, new_path));
}
int mkdir(const char* path, unsigned mode) {
  return zero_or_failure(sys_mkdir(path, static_cast<int>(mode)));
}
int rmdir(const char* path) { return zero_or_failure(sys_rmdir(path)); }

kandrel_dir* opendir(const char* path) {
  const DefaultError error(ENOENT);
  void* handle = sys_opendir(path);
  return error.unless(handle != nullptr, handle != nullptr ? new kandrel_dir{handle, {}} : nullptr);
}

kandrel_dirent* readdir(kandrel_dir* folder) {
  return folder != nullptr ? sys_readdir(folder->handle, &folder->entry) : nullptr;
}

int closedir(kandrel_dir* folder) {
  const DefaultError error(EBADF);
  if (folder == nullptr || sys_closedir(folder->handle) != 0) return -1;
  delete folder;
  return error.unless_success(0);
}

}  // namespace kandrel::libc
