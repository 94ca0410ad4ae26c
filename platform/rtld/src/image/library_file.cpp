#include "platform/rtld/src/image/library_file.h"

#include <algorithm>
#include <utility>

namespace kandrel {
namespace {

uint8_t* copy_from_image(Bytes image, uint32_t offset, uint32_t size) {
  auto* const copy = rtld_new<uint8_t>(std::max(size, kPageSize));
  if (copy != nullptr) std::copy_n(image.data() + offset, std::min(size, image.size() - offset), copy);
  return copy;
}

uint8_t* map_from_file(const LibraryFile& file, uint32_t offset, uint32_t size) {
  const uintptr_t address = file.map(offset, size);
  return address != kUnmapped ? pointer_to<uint8_t>(address) : nullptr;
}

}  // namespace

bool LibraryFile::read(MutableBytes destination) const {
  const int answer = hooks.read(descriptor, destination.data(), destination.size());
  return (answer >= 0 && static_cast<size_t>(answer) == destination.size()) ||
         REFUSE("read failed (0x%X of 0x%X B read)", answer, destination.size());
}

bool FilePiece::take(uint32_t offset, uint32_t length) {
  const auto size = checked_align_up(length, kPageSize);
  if (!size || !file_.holds(offset, length)) return false;
  uint8_t* const data = file_.image != nullptr ? copy_from_image(file_.image->image, offset, *size)
                                               : map_from_file(file_, offset, *size);
  if (data != nullptr) bytes_ = {data, *size};
  return data != nullptr;
}

bool FilePiece::make_read_only() const {
  return file_.image != nullptr || file_.hooks.mprotect(bytes_.data(), size(), port::kProtRead, nullptr) == 0;
}

void FilePiece::release() {
  const MutableBytes held = std::exchange(bytes_, {});
  if (file_.image != nullptr) {
    rtld_free(held.data());
  } else if (held.data() != nullptr) {
    file_.hooks.munmap(held.data(), held.size(), nullptr);
  }
}

}  // namespace kandrel
