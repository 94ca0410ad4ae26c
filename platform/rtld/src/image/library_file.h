// An open library file, in the file system or in memory, and private copies of pieces of it.
#pragma once

#include "platform/rtld/error.h"
#include "platform/rtld/src/image/memory_image.h"

// Sets the loader error and yields false.
#define REFUSE(...) (RTLD_ERROR(__VA_ARGS__), false)

namespace kandrel {

struct LibraryFile {
  const rtld_vtbl& hooks;  // this load's own
  const char* name;        // the path without a leading "./"
  buf_ctx* image;          // null in the file system
  int descriptor;

  // Always true in the file system, where whatever lies past the end reads as zeros.
  [[nodiscard]] bool holds(uint64_t offset, uint64_t length) const {
    return image == nullptr || fits(offset, length, image->image.size());
  }

  [[nodiscard]] void* context() const { return pointer_to(static_cast<uintptr_t>(descriptor)); }

  // A read-only mapping, which for an image is only a view; or kUnmapped.
  [[nodiscard]] uintptr_t map(uint32_t offset, uint32_t size) const {
    return address_of(
        hooks.mmap(nullptr, size, port::kProtRead, port::kMapShared, descriptor, offset, context()));
  }

  [[nodiscard]] bool seek(uint32_t offset) const {
    return offset <= INT32_MAX &&
           hooks.lseek(descriptor, static_cast<int>(offset), 0) == static_cast<int>(offset);
  }

  // Sets the loader error unless all of it arrives.
  [[nodiscard]] bool read(MutableBytes destination) const;
};

// A piece of the file, rounded up to whole pages, that nobody else can change.
class FilePiece {
 public:
  explicit FilePiece(const LibraryFile& file) : file_(file) {}
  FilePiece(const FilePiece&) = delete;
  FilePiece& operator=(const FilePiece&) = delete;
  ~FilePiece() { release(); }

  // False when there is no memory, or the piece reaches past the end of an image.
  [[nodiscard]] bool take(uint32_t offset, uint32_t length);

  [[nodiscard]] bool make_read_only() const;

  void release();

  // Null data when it holds nothing.
  [[nodiscard]] Bytes bytes() const { return bytes_; }
  [[nodiscard]] const uint8_t* data() const { return bytes_.data(); }
  [[nodiscard]] uint32_t size() const { return bytes_.size(); }

 private:
  const LibraryFile& file_;
  MutableBytes bytes_;
};

}  // namespace kandrel
