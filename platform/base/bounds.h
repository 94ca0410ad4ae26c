// Arithmetic on sizes, offsets and addresses that cannot wrap, and bounded views of outside input.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

namespace kandrel {

using Bytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

inline constexpr uint32_t kKiB = 1024;
inline constexpr uint32_t kMiB = 1024 * kKiB;
inline constexpr uint32_t kPageSize = 4 * kKiB;

// Whether `length` bytes from `offset` lie within `size` bytes.
constexpr bool fits(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

template <std::unsigned_integral T>
constexpr std::optional<T> checked_add(T a, std::type_identity_t<T> b) {
  T sum{};
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

template <std::unsigned_integral T>
constexpr std::optional<T> checked_multiply(T a, std::type_identity_t<T> b) {
  T product{};
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

// Alignments are powers of two.
template <std::unsigned_integral T>
constexpr T align_down(T value, std::type_identity_t<T> alignment) {
  return value & ~(alignment - 1);
}

template <std::unsigned_integral T>
constexpr bool is_aligned(T value, std::type_identity_t<T> alignment) {
  return align_down(value, alignment) == value;
}

// For a value that is known to be small enough. Widen outside input first, or use checked_align_up.
template <std::unsigned_integral T>
constexpr T align_up(T value, std::type_identity_t<T> alignment) {
  return align_down<T>(value + (alignment - 1), alignment);
}

template <std::unsigned_integral T>
constexpr std::optional<T> checked_align_up(T value, std::type_identity_t<T> alignment) {
  if (!checked_add(value, alignment - 1)) return std::nullopt;
  return align_up(value, alignment);
}

// `count` elements from `offset`; empty when any of them lies outside.
template <typename T>
constexpr std::optional<std::span<T>> slice(std::span<T> whole, uint64_t offset, uint64_t count) {
  if (!fits(offset, count, whole.size())) return std::nullopt;
  return whole.subspan(static_cast<size_t>(offset), static_cast<size_t>(count));
}

// A copy of the record at `offset`, which need not be aligned; empty when it does not lie wholly inside.
template <typename T>
std::optional<T> read_at(Bytes bytes, uint64_t offset) {
  static_assert(std::is_trivially_copyable_v<T>);
  const auto source = slice(bytes, offset, sizeof(T));
  if (!source) return std::nullopt;
  T record;
  std::memcpy(&record, source->data(), sizeof(T));
  return record;
}

// Writes nothing and answers false when the record would not lie wholly inside.
template <typename T>
[[nodiscard]] bool write_at(MutableBytes bytes, uint64_t offset, const T& record) {
  static_assert(std::is_trivially_copyable_v<T>);
  const auto target = slice(bytes, offset, sizeof(T));
  if (target) std::memcpy(target->data(), &record, sizeof(T));
  return target.has_value();
}

// Addresses can lie above 2 GB: these keep them unsigned on the way to and from an integer.
inline uintptr_t address_of(const volatile void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

template <typename T = void>
T* pointer_to(uintptr_t address) {
  return reinterpret_cast<T*>(address);
}

inline bool lies_inside(Bytes part, Bytes whole) {
  return fits(address_of(part.data()) - address_of(whole.data()), part.size(), whole.size());
}

}  // namespace kandrel
