#include "platform/rtld/src/image/memory_image.h"

#include <algorithm>

namespace kandrel {
namespace {

enum Whence { kFromStart, kFromPosition, kFromEnd };

buf_ctx& cursor_of(int descriptor) { return *pointer_to<buf_ctx>(static_cast<uintptr_t>(descriptor)); }

bool is_view(const void* address, const void* context) {
  const auto* cursor = static_cast<const buf_ctx*>(context);
  return cursor != nullptr && address_of(address) - address_of(cursor->image.data()) < cursor->image.size();
}

int buf_close(int /*descriptor*/) { return 0; }

int buf_read(int descriptor, void* buffer, size_t length) {
  buf_ctx& cursor = cursor_of(descriptor);
  const size_t count = std::min(length, cursor.image.size() - cursor.position);
  std::memcpy(buffer, cursor.image.data() + cursor.position, count);
  cursor.position += count;
  return static_cast<int>(count);
}

int buf_lseek(int descriptor, int offset, int whence) {
  buf_ctx& cursor = cursor_of(descriptor);
  if (whence < kFromStart || whence > kFromEnd) return -1;
  const int64_t origins[] = {0, cursor.position, cursor.image.size()};
  const int64_t position = origins[whence] + offset;
  if (position < 0 || position > origins[kFromEnd]) return -1;
  cursor.position = static_cast<uint32_t>(position);
  return static_cast<int>(position);
}

void* buf_mmap(void* hint, size_t length, int protection, int flags, int fd, uint32_t offset, void* context) {
  if (fd == -1 || (flags & port::kMapAnonymous) != 0) {
    return _rtld_vtbl.mmap(hint, length, protection, flags, fd, offset, context);
  }
  const Bytes image = static_cast<const buf_ctx*>(context)->image;
  return pointer_to(offset < image.size() ? address_of(&image[offset]) : kUnmapped);
}

int buf_munmap(void* address, size_t length, void* context) {
  return is_view(address, context) ? 0 : _rtld_vtbl.munmap(address, length, context);
}

int buf_mprotect(void* address, size_t length, int protection, void* context) {
  return is_view(address, context) ? 0 : _rtld_vtbl.mprotect(address, length, protection, context);
}

}  // namespace

void install_image_operations(rtld_vtbl& hooks) {
  hooks.close = buf_close;
  hooks.read = buf_read;
  hooks.lseek = buf_lseek;
  hooks.mmap = buf_mmap;
  hooks.munmap = buf_munmap;
  hooks.mprotect = buf_mprotect;
}

void buf_free(void* context) { rtld_free(context); }

}  // namespace kandrel
