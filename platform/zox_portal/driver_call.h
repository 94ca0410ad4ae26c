// What every driver client is made of: a typed call, and a device that opens on first use.
#pragma once

#include <atomic>
#include <bit>
#include <tuple>
#include <type_traits>

#include "platform/base/mutex.h"
#include "platform/zox_portal/portal.h"

namespace kandrel {
namespace zox_detail {

template <typename T>
auto words_of(T argument) {
  if constexpr (std::is_null_pointer_v<T>) {
    return std::tuple(0u);
  } else if constexpr (std::is_pointer_v<T>) {
    return std::tuple(std::bit_cast<uint32_t>(argument));
  } else {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "a record is passed by its address");
    if constexpr (sizeof(T) == sizeof(uint64_t)) {
      return std::tuple(static_cast<uint32_t>(argument),
                        static_cast<uint32_t>(static_cast<uint64_t>(argument) >> 32));
    } else {
      return std::tuple(static_cast<uint32_t>(argument));
    }
  }
}

// The count of stacked bytes, the handle and the method come before the arguments.
inline constexpr size_t kLeadingWords = 3;

// By the number of argument words.
inline constexpr auto kEntries =
    std::make_tuple(__wrap_vuro_zox_kiv3, __wrap_vuro_zox_kiv4, __wrap_vuro_zox_kiv5, __wrap_vuro_zox_kiv6,
                    __wrap_vuro_zox_kiv7, __wrap_vuro_zox_kiv8, __wrap_vuro_zox_kiv9, __wrap_vuro_zox_kiv10,
                    __wrap_vuro_zox_kiv11, __wrap_vuro_zox_kiv12);

}  // namespace zox_detail

// Invokes a driver through the portal. A pointer or a number of up to 32 bits is one word, and a 64-bit
// number is two, the low one first.
template <typename Method, typename... Arguments>
int32_t zox_invoke(int32_t handle, Method method, Arguments... arguments) {
  const auto send = [=](auto... words) {
    constexpr auto entry = std::get<sizeof...(words)>(zox_detail::kEntries);
    return entry(ZOX_STACKED_BYTES(zox_detail::kLeadingWords + sizeof...(words)), handle,
                 static_cast<uint32_t>(method), words...);
  };
  return std::apply(send, std::tuple_cat(zox_detail::words_of(arguments)...));
}

// A device that is opened once, by whichever thread needs it first. A failed open is tried again.
class LazyDevice {
 public:
  using Opener = int32_t (*)(const char* name);

  explicit constexpr LazyDevice(const char* name, Opener opener = u2g_client_open)
      : name_(name), opener_(opener) {}

  // Whether the device is open now.
  [[nodiscard]] bool open() { return is_open() || open_once(); }

  bool is_open() const { return handle() > 0; }

  // Above 0 while open; otherwise what the last open answered, or -1.
  int32_t handle() const { return handle_.load(std::memory_order_acquire); }

  template <typename Method, typename... Arguments>
  int32_t invoke(Method method, Arguments... arguments) const {
    return zox_invoke(handle(), method, arguments...);
  }

  // Does nothing unless the device is open.
  void close();

 private:
  bool open_once();

  const char* name_;
  Opener opener_;
  std::atomic<int32_t> handle_ = -1;
  RecursiveMutex opening_;  // a failing open may log, and a log line goes to a driver
};

}  // namespace kandrel
