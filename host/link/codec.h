// Turns values into bytes that mean the same at both widths, and back: numbers of a fixed size, durations,
// the standard containers, and records that KANDREL_RECORD has described.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

// Names every field of a record, in order, in the record's namespace. The compiler refuses a list that is too
// short or too long, so a new field cannot be forgotten.
#define KANDREL_RECORD(Type, ...)                                                              \
  template <typename Record>                                                                   \
  auto fields_of(Record& record) requires(std::is_same_v<std::remove_const_t<Record>, Type>) { \
    auto& [__VA_ARGS__] = record;                                                              \
    return std::tie(__VA_ARGS__);                                                              \
  }

namespace kandrel::link {
namespace codec_detail {

// True only through the specialisation below: kIs<std::optional<int>, std::optional> holds,
// kIs<int, std::optional> does not.
template <typename T, template <typename...> typename Template>
inline constexpr bool kIs = false;
template <template <typename...> typename Template, typename... Arguments>
inline constexpr bool kIs<Template<Arguments...>, Template> = true;

// Includes bool and enums. Their bytes are copied as they are, so the type must have one size at
// both widths: int32_t has, long has not.
template <typename T>
concept Number = std::is_arithmetic_v<T> || std::is_enum_v<T>;
// Pairs, tuples and std::array. Their length is part of the type, so no count is written.
template <typename T>
concept Tuple = requires {
  std::tuple_size<T>::value;
};
template <typename T>
concept Container = requires(T container) {
  container.insert(container.end(), *container.begin());
};
// Decoding one also needs key_comp(), which an unordered map lacks, so that would not compile.
template <typename T>
concept Map = requires {
  typename T::mapped_type;
};

// The order of the branches decides the format, and Reader::get() must choose alike. A
// std::vector<uint16_t> of 1 and 2 becomes 02 00 00 00 01 00 02 00 on a little-endian machine: the
// count, then the elements.
template <typename T>
void put(std::vector<uint8_t>& bytes, const T& value) {
  if constexpr (Number<T>) {
    const auto* first = reinterpret_cast<const uint8_t*>(&value);
    for (const uint8_t byte : std::span(first, sizeof value)) bytes.push_back(byte);
  } else if constexpr (kIs<T, std::chrono::duration>) {
    // The braces refuse a narrowing conversion, so a duration counted in floating point does not
    // compile. The unit is not written; both sides must name the same type.
    put(bytes, int64_t{value.count()});
  } else if constexpr (kIs<T, std::optional>) {
    put(bytes, value.has_value());
    if (value) put(bytes, *value);
  } else if constexpr (kIs<T, std::variant>) {
    put(bytes, static_cast<uint8_t>(value.index()));
    std::visit([&](const auto& chosen) { put(bytes, chosen); }, value);
  } else if constexpr (Tuple<T>) {
    std::apply([&](const auto&... parts) { (put(bytes, parts), ...); }, value);
  } else if constexpr (Container<T>) {
    // A fixed 32 bits, since size_t differs between the two widths.
    put(bytes, static_cast<uint32_t>(value.size()));
    for (const auto& element : value) put(bytes, element);
  } else if constexpr (!std::is_empty_v<T>) {
    // fields_of() gives a tuple of references, which the Tuple branch writes in order. An empty
    // type such as std::monostate matches no branch and adds no bytes.
    put(bytes, fields_of(value));
  }
}

// Consumes a view of the bytes from the front. The bytes must outlive the reader, but not the
// values taken from it.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : rest_(bytes) {}

  template <typename T>
  T take() {
    // The type must be default-constructible, as get() fills in an existing value.
    T value{};
    get(value);
    return value;
  }

  bool at_end() const { return rest_.empty(); }

 private:
  template <typename T>
  void get(T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      // Read as a number first, since copying a byte such as 2 straight into a bool would be
      // undefined behaviour.
      const auto byte = take<uint8_t>();
      if (byte > 1)
        throw std::runtime_error("a message of the link holds a truth value that is neither 0 nor 1");
      value = byte == 1;
    } else if constexpr (Number<T>) {
      if (rest_.size() < sizeof value) throw std::runtime_error("a message of the link is cut short");
      // Copied and not read through a cast pointer, as the value may start at an unaligned
      // address.
      std::memcpy(&value, rest_.data(), sizeof value);
      rest_ = rest_.subspan(sizeof value);
    } else if constexpr (kIs<T, std::chrono::duration>) {
      value = T(take<int64_t>());
    } else if constexpr (kIs<T, std::optional>) {
      value = take<bool>() ? T(take<typename T::value_type>()) : T();
    } else if constexpr (kIs<T, std::variant>) {
      get_alternative(value, take<uint8_t>());
    } else if constexpr (Tuple<T>) {
      // A fold over the comma runs from left to right, so the parts are read in the order `put`
      // wrote them.
      std::apply([this](auto&... parts) { (this->get(parts), ...); }, value);
    } else if constexpr (Container<T>) {
      get_elements(value, take<uint32_t>());
    } else if constexpr (!std::is_empty_v<T>) {
      // Needs a name because get() takes an lvalue. Filling the tuple's references fills the
      // record itself.
      auto fields = fields_of(value);
      get(fields);
    }
  }

  template <size_t kIndex = 0, typename Variant>
  void get_alternative(Variant& value, size_t index) {
    // The recursion turns a run-time index into a compile-time one. With two alternatives, index 1
    // matches at the second step, and index 2 reaches this end and throws.
    if constexpr (kIndex == std::variant_size_v<Variant>) {
      throw std::runtime_error("a message of the link is of an unknown kind");
    } else if (index == kIndex) {
      get(value.template emplace<kIndex>());
    } else {
      get_alternative<kIndex + 1>(value, index);
    }
  }

  template <typename T>
  void get_elements(T& container, uint32_t count) {
    container.clear();
    // Nothing is reserved from `count`: if it promises more elements than there are bytes for,
    // take() throws at the first missing one.
    for (; count > 0; --count) {
      if constexpr (Map<T>) {
        // Not the map's value_type, whose const key could not be filled in.
        auto entry = take<std::pair<typename T::key_type, typename T::mapped_type>>();
        // `put` writes the keys in order, each once.
        if (!container.empty() && !container.key_comp()(std::prev(container.end())->first, entry.first)) {
          throw std::runtime_error("a message of the link repeats a key or puts keys out of order");
        }
        container.insert(container.end(), std::move(entry));
      } else {
        container.insert(container.end(), take<typename T::value_type>());
      }
    }
  }

  std::span<const uint8_t> rest_;
};

}  // namespace codec_detail

template <typename T>
std::vector<uint8_t> encode(const T& value) {
  std::vector<uint8_t> bytes;
  codec_detail::put(bytes, value);
  return bytes;
}

// Throws std::runtime_error for bytes that `encode` cannot have made, such as a value followed by more bytes.
template <typename T>
T decode(std::span<const uint8_t> bytes) {
  codec_detail::Reader reader(bytes);
  T value = reader.take<T>();
  // Catches a sender and a receiver that disagree on the type when the shorter reading would
  // otherwise pass.
  if (!reader.at_end()) throw std::runtime_error("a message of the link runs on past its end");
  return value;
}

}  // namespace kandrel::link
