// The arguments of a remote call. An Argument only refers to the caller's memory, which must outlast the
// call.
#pragma once

#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <type_traits>

#include "port/drivers/invocation.h"

namespace kandrel::apps {

struct Argument {
  // In the order in which a module sees them.
  enum class Kind : uint8_t { kInput, kOutput, kInputHandle, kOutputHandle };

  static constexpr size_t kScalar = 0;

  Kind kind = Kind::kInput;
  uint8_t* data = nullptr;  // never written through for an input
  size_t size = 0;          // in bytes
  size_t element_size = 1;  // of a sequence, or kScalar

  // For a handle.
  uint32_t fd = 0;
  uint32_t offset = 0;
  smq_phy_page pages{};  // address 0 leaves it to the shell to ask for them
};

namespace argument_detail {

template <typename T>
concept Sequence = requires(T& sequence) {
  std::data(sequence);
  std::size(sequence);
};

template <typename T>
Argument refer_to(Argument::Kind kind, const T& value) {
  const auto bytes = [](const void* data) { return static_cast<uint8_t*>(const_cast<void*>(data)); };
  if constexpr (Sequence<T>) {
    using Element = std::remove_reference_t<decltype(*std::data(value))>;
    static_assert(std::is_trivially_copyable_v<Element>, "only plain bytes can cross to the shell");
    return {kind, bytes(std::data(value)), std::size(value) * sizeof(Element), sizeof(Element)};
  } else {
    static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>,
                  "only plain bytes can cross to the shell");
    return {kind, bytes(&value), sizeof value, Argument::kScalar};
  }
}

}  // namespace argument_detail

// A number, a plain record, or any contiguous range of them. A range inside a SharedBuffer crosses without a
// copy.
template <typename T>
Argument in(const T& value) {
  return argument_detail::refer_to(Argument::Kind::kInput, value);
}

// The same, for the module to write to. The bytes that it leaves alone keep their values.
template <typename T>
Argument out(T& value) {
  static_assert(!std::is_const_v<T>, "the module writes to an output");
  return argument_detail::refer_to(Argument::Kind::kOutput, value);
}

template <typename T, size_t kExtent>
Argument out(std::span<T, kExtent> elements) {
  static_assert(!std::is_const_v<T>, "the module writes to an output");
  return argument_detail::refer_to(Argument::Kind::kOutput, elements);
}

// A text with its NUL.
inline Argument text(const std::string& characters) {
  return in(std::span(characters.c_str(), characters.size() + 1));
}

// A module sees a handle as {fd, offset}.
inline Argument in_handle(uint32_t fd, uint32_t offset = 0, size_t size = 0, smq_phy_page pages = {}) {
  return {.kind = Argument::Kind::kInputHandle, .size = size, .fd = fd, .offset = offset, .pages = pages};
}

inline Argument out_handle(uint32_t fd = 0, uint32_t offset = 0, size_t size = 0, smq_phy_page pages = {}) {
  return {.kind = Argument::Kind::kOutputHandle, .size = size, .fd = fd, .offset = offset, .pages = pages};
}

// A braced list or a container of arguments.
struct Arguments : std::span<const Argument> {
  using std::span<const Argument>::span;
  Arguments(const std::initializer_list<Argument>& list) : span(list.begin(), list.size()) {}
};

}  // namespace kandrel::apps
