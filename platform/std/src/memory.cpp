#include "platform/std/memory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

size_t memscpy(void* dst, size_t dst_size, const void* src, size_t src_size) {
  const size_t count = std::min(dst_size, src_size);
  if (count > 0) std::memcpy(dst, src, count);
  return count;
}

size_t memsmove(void* dst, size_t dst_size, const void* src, size_t src_size) {
  const size_t count = std::min(dst_size, src_size);
  if (count > 0) std::memmove(dst, src, count);
  return count;
}

namespace kandrel {
namespace {

std::string_view view_of(const void* bytes, int size) {
  return {static_cast<const char*>(bytes), static_cast<size_t>(std::max(size, 0))};
}

const char* address_or(std::string_view bytes, size_t index, const char* not_found) {
  return index == std::string_view::npos ? not_found : bytes.data() + index;
}

bool is_byte(int c) { return c >= 0 && c <= UINT8_MAX; }

}  // namespace

int std_memscpy(void* dst, int dst_size, const void* src, int src_size) {
  const int count = std::min(dst_size, src_size);
  if (count < 0) return -1;
  memscpy(dst, static_cast<size_t>(dst_size), src, static_cast<size_t>(src_size));
  return count;
}

int std_memsmove(void* dst, int dst_size, const void* src, int src_size) {
  const int count = std::min(dst_size, src_size);
  if (count < 0) return -1;
  memsmove(dst, static_cast<size_t>(dst_size), src, static_cast<size_t>(src_size));
  return count;
}

void* std_memmove(void* dst, const void* src, int size) {
  std_memsmove(dst, size, src, size);
  return dst;
}

void* std_memset(void* dst, int c, int size) {
  return size > 0 ? std::memset(dst, c, static_cast<size_t>(size)) : dst;
}

int std_memcmp(const void* a, const void* b, int size) {
  const auto* left = static_cast<const uint8_t*>(a);
  const auto* right = static_cast<const uint8_t*>(b);
  for (int i = 0; i < size; ++i) {
    if (left[i] != right[i]) return left[i] - right[i];
  }
  return 0;
}

const char* std_memchr(const void* bytes, int c, int size) {
  const std::string_view all = view_of(bytes, size);
  return is_byte(c) ? address_or(all, all.find(static_cast<char>(c)), nullptr) : nullptr;
}

const char* std_memchrend(const void* bytes, int c, int size) {
  const char* found = std_memchr(bytes, c, size);
  return found != nullptr ? found : static_cast<const char*>(bytes) + std::max(size, 0);
}

const char* std_memrchr(const void* bytes, int c, int size) {
  const std::string_view all = view_of(bytes, size);
  return is_byte(c) ? address_or(all, all.rfind(static_cast<char>(c)), nullptr) : nullptr;
}

const char* std_memrchrbegin(const void* bytes, int c, int size) {
  const char* found = std_memrchr(bytes, c, size);
  return found != nullptr ? found : static_cast<const char*>(bytes);
}

const char* std_memchrsend(const void* bytes, const char* set, int size) {
  const std::string_view all = view_of(bytes, size);
  return address_or(all, all.find_first_of(set), all.data() + all.size());
}

const char* std_memstr(const void* bytes, const char* text, int size) {
  const std::string_view all = view_of(bytes, size);
  return address_or(all, all.find(text), nullptr);
}

}  // namespace kandrel
