// The read-only file driver serves the folder `read_only_root` of the launch settings.

#include "port/drivers/read_only_files.h"

#include <fcntl.h>
#include <kandrel/file_types.h>

#include <climits>
#include <mutex>

#include "host/drivers/devices.h"
#include "host/link/handle_table.h"
#include "port/libc.h"

namespace kandrel::host {
namespace {

using link::checked;
using link::throw_errno;
using port::FileMethod;

link::ConfinedFolder root() { return link::ConfinedFolder(settings().read_only_root); }

int32_t narrowed(off64_t position) {
  if (checked(position, "cannot seek") > INT32_MAX) throw_errno(EOVERFLOW);
  return static_cast<int32_t>(position);
}

int32_t store_status(const Call& call, size_t index, const struct stat64& status) {
  const kandrel_stat record{.device = status.st_dev,
                            .inode = status.st_ino,
                            .mode = status.st_mode,
                            .links = static_cast<uint32_t>(status.st_nlink),
                            .special_device = status.st_rdev,
                            .size = static_cast<uint32_t>(status.st_size),
                            .accessed = static_cast<uint32_t>(status.st_atime),
                            .modified = static_cast<uint32_t>(status.st_mtime),
                            .changed = static_cast<uint32_t>(status.st_ctime)};
  if (call.output(index, record) != OBU_SUCCESS) throw_errno(EFAULT);
  return 0;
}

// The place of a method's error word among its arguments.
size_t error_word_of(FileMethod method) {
  using enum FileMethod;
  if (method == kOpen || method == kRead || method == kStat) return 3;
  return method == kSeek || method == kFstat || method == kTruncate ? 2 : 1;
}

class ReadOnlyFiles final : public Driver {
 public:
  int32_t invoke(const Call& call) override {
    const std::lock_guard guard(mutex_);
    try {
      return serve(call);
    } catch (const std::system_error& error) {
      call.output(error_word_of(FileMethod{call.method()}), int32_t{error.code().value()});
      return -1;
    }
  }

 private:
  int32_t serve(const Call& call) {
    switch (FileMethod{call.method()}) {
      case FileMethod::kOpen:
        if ((call.word(2) & ~KANDREL_O_BINARY) != KANDREL_O_RDONLY) throw_errno(EROFS);
        return files_.add([&] { return root().open_file(call.text(0), O_RDONLY); });
      case FileMethod::kClose:
        files_.take(call.word(0));
        return 0;
      case FileMethod::kSeek:
        return narrowed(lseek64(file(call), call.signed_word(1), SEEK_SET));
      case FileMethod::kRead:
        return call.signed_word(2) -
               checked(read(file(call), call.pointer<void>(1), call.word(2)), "cannot read");
      case FileMethod::kLength:
        return narrowed(link::status_of(file(call)).st_size);
      case FileMethod::kTell:
        return narrowed(lseek64(file(call), 0, SEEK_CUR));
      case FileMethod::kFstat:
        return store_status(call, 1, link::status_of(file(call)));
      case FileMethod::kTruncate:
        file(call);
        throw_errno(EROFS);
      case FileMethod::kStat:
        return store_status(call, 2, root().status(call.text(0)));
      case FileMethod::kPrint: {
        const std::string_view text = call.text(0);
        return sys_write_angel(STDOUT_FILENO, text.data(), text.size());
      }
    }
    return OBU_EREFUSED;
  }

  int file(const Call& call) { return files_.at(call.word(0)).number(); }

  std::mutex mutex_;
  link::HandleTable<link::Descriptor> files_;
};

}  // namespace

Driver& read_only_files_driver() { return instance_of<ReadOnlyFiles>(); }

}  // namespace kandrel::host
