#include "platform/std/byte_order.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "platform/std/memory.h"
#include "platform/std/src/digits.h"

namespace kandrel {
namespace {

static_assert(std::endian::native == std::endian::little);

struct Field {
  int size;  // 0: all that remains
  bool is_integer;
};

Field take_field(const char*& cursor) {
  if (is_decimal_digit(*cursor)) return {take_saturated_decimal(cursor), false};
  switch (*cursor++) {
    case 'S':
      return {sizeof(uint16_t), true};
    case 'L':
      return {sizeof(uint32_t), true};
    case 'Q':
      return {sizeof(uint64_t), true};
    default:
      return {0, false};
  }
}

void xMoveBytes(void* dst, const void* src, int size) {
  if (dst != src) std_memmove(dst, src, size);
}

}  // namespace

int std_CopyLE(void* dst, int dst_size, const void* src, int src_size, const char* /*fields*/) {
  const int count = std::max(std::min(dst_size, src_size), 0);
  xMoveBytes(dst, src, count);
  return count;
}

int std_CopyBE(void* dst, int dst_size, const void* src, int src_size, const char* fields) {
  const int count = std_CopyLE(dst, dst_size, src, src_size, fields);
  auto* bytes = static_cast<uint8_t*>(dst);
  const char* cursor = fields;
  for (int done = 0; done < count;) {
    if (*cursor == '\0') cursor = fields;
    const Field field = take_field(cursor);
    if (field.size == 0 || field.size > count - done) break;
    if (field.is_integer) std::reverse(bytes + done, bytes + done + field.size);
    done += field.size;
  }
  return count;
}

}  // namespace kandrel
