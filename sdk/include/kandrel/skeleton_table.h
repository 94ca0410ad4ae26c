// For C++: a remote interface as a table of its methods, in the order of their numbers.
//
//   constexpr skel::Method kMethods[] = {
//       skel::open_without_handle,
//       skel::close_without_handle,
//       skel::method<sum, skel::InSequence<int32_t>, skel::Out<int64_t>>,
//   };
//   int32_t calculator_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra) {
//     return skel::dispatch(kMethods, h, sc, pra);
//   }
//
// <kandrel/skeleton.h> has the convention, and does the work.
#pragma once

#include <kandrel/skeleton.h>

#include <array>
#include <span>
#include <tuple>
#include <type_traits>

namespace kandrel::skel {

// A parameter by value, or through a pointer when `kIsOutput`.
template <skel_kind kKind, typename T, bool kIsOutput, uint32_t kSize = sizeof(T)>
struct Single {
  T value{};

  skel_param describe() { return {kKind, kSize, &value, nullptr}; }
  auto arguments() {
    if constexpr (kIsOutput) {
      return std::tuple(&value);
    } else {
      return std::tuple(value);
    }
  }
};

// A parameter that becomes two arguments: a pointer and a count.
template <skel_kind kKind, typename T, uint32_t kSize = sizeof(T)>
struct Counted {
  T* items = nullptr;
  uint32_t count = 0;

  skel_param describe() { return {kKind, kSize, &items, &count}; }
  auto arguments() { return std::tuple(items, count); }
};

template <typename T>
using In = Single<SKEL_KIND_IN, T, false>;
template <typename T>
using Out = Single<SKEL_KIND_OUT, T, true>;
template <typename T>
using InSequence = Counted<SKEL_KIND_IN_SEQUENCE, const T>;
template <typename T>
using OutSequence = Counted<SKEL_KIND_OUT_SEQUENCE, T>;
using InString = Single<SKEL_KIND_IN_STRING, const char*, false, 1>;
using InStrings = Counted<SKEL_KIND_IN_STRINGS, const skel_string, sizeof(uint32_t)>;
using InHandle = Single<SKEL_KIND_IN_HANDLE, uint64_t, false>;
using OutHandle = Single<SKEL_KIND_OUT_HANDLE, uint64_t, true>;

using Method = skel_handle_invoke;

// Calls `kFunction` with the arguments of the parameters, and with the module's handle in front if it takes
// one more. So one function can serve both styles of an interface.
template <auto kFunction, typename... Params>
int32_t method(uint64_t h, uint32_t sc, remote_arg* pra) {
  const auto call_function = [&](auto... arguments) -> int32_t {
    if constexpr (std::is_invocable_v<decltype(kFunction), decltype(arguments)...>) {
      return kFunction(arguments...);
    } else {
      return kFunction(h, arguments...);
    }
  };
  return [&](Params... params) {
    const std::array<skel_param, sizeof...(Params)> described{params.describe()...};
    skel_call call = skel_begin(sc, pra, described.data(), described.size());
    if (call.status != OBU_SUCCESS) return skel_end(&call, call.status);
    return skel_end(&call, std::apply(call_function, std::tuple_cat(params.arguments()...)));
  }(Params{}...);
}

template <int32_t kResult>
struct Answer {
  int32_t operator()(auto... /*arguments*/) const { return kResult; }
};

// Methods that check their arguments and do nothing else.
template <typename... Params>
inline constexpr Method ignored = method<Answer<OBU_SUCCESS>{}, Params...>;
template <typename... Params>
inline constexpr Method retired = method<Answer<OBU_EREFUSED>{}, Params...>;

// Methods 0 and 1 of a handle-style interface that keeps nothing for a caller.
inline constexpr Method open_without_handle = ignored<InString, OutHandle>;
inline constexpr Method close_without_handle = ignored<InHandle>;

// The old-style form of a handle-style table.
constexpr std::span<const Method> without_open_and_close(std::span<const Method> methods) {
  return methods.subspan(2);
}

// OBU_EREFUSED for a method beyond the table. An old-style entry passes 0 as `h`.
inline int32_t dispatch(std::span<const Method> methods, uint64_t h, uint32_t sc, remote_arg* pra) {
  const uint32_t number = REMOTE_SC_METHOD(sc);
  return number < methods.size() ? methods[number](h, sc, pra) : OBU_EREFUSED;
}

}  // namespace kandrel::skel
