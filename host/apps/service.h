// A module that the application offers to code in the shell: a function for each method number.
//
//   shell.offer("mixer", {
//       {0, [](uint32_t channel, const std::string& label) { ... }},
//       {1, [](std::span<const int16_t> samples, std::span<int16_t> mixed, uint32_t& peak) -> Result { ...
//       }},
//   });
//
// A function's parameters say how the call is unpacked, in the convention of <kandrel/skeleton.h>:
//
//   a number, an enum or a plain record    a scalar input
//   a reference to one                     a scalar output, which starts as 0
//   std::string                            a text
//   std::span<const T>, std::span<T>       an input sequence, an output sequence
//   OutputTexts                            a sequence of output texts
//   const ReverseCall&, alone              the buffers as they came
//
// A call that does not match them answers OBU_EBADARG. The function answers a Result or nothing, or throws an
// Error. It runs on the listener thread, where it may map and unmap memory but must not call anything that
// makes a reverse call itself.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <tuple>
#include <vector>

#include "host/apps/result.h"

namespace kandrel::apps {

// The buffers last until the call is answered, and are aligned to 8. The outputs start as zeros.
struct ReverseCall {
  // Throws an Error when a number that is too large for `sc` is missing from the inputs.
  uint32_t method() const;

  uint32_t caller = 0;  // the id of the thread in the shell
  uint32_t handle = 0;
  uint32_t sc = 0;
  std::vector<std::span<const uint8_t>> inputs;
  std::vector<std::span<uint8_t>> outputs;
};

using OutputTexts = std::vector<std::span<char>>;

namespace service_detail {

template <typename P>
inline constexpr bool kIsScalarOutput =
    std::is_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;

// How a parameter is held for the length of the call.
template <typename P>
using Held = std::conditional_t<kIsScalarOutput<P>, P, std::remove_cvref_t<P>>;

// Takes the parameters of a call one by one. Throws an Error at the first that is not there.
class Unpacker {
 public:
  Unpacker(const ReverseCall& call, bool scalar_inputs, bool scalar_outputs);

  template <typename P>
  P take() {
    using T = std::remove_reference_t<P>;
    if constexpr (std::is_same_v<P, std::string>) {
      return text();
    } else if constexpr (std::is_same_v<P, OutputTexts>) {
      return output_texts();
    } else if constexpr (requires { typename P::element_type; }) {
      return sequence<typename P::element_type>();
    } else {
      static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>, "only plain bytes can cross");
      if constexpr (kIsScalarOutput<P>) {
        return *reinterpret_cast<T*>(scalar_output(sizeof(T), alignof(T)));
      } else {
        T value;
        std::memcpy(&value, scalar_input(sizeof(T), alignof(T)), sizeof(T));
        return value;
      }
    }
  }

  // Throws when buffers are left over.
  void finish() const;

 private:
  template <typename T>
  std::span<T> sequence() {
    const size_t count = take<uint32_t>();
    if constexpr (std::is_const_v<T>) {
      return {reinterpret_cast<T*>(input(count * sizeof(T)).data()), count};
    } else {
      return {reinterpret_cast<T*>(output(count * sizeof(T)).data()), count};
    }
  }

  std::string text();
  OutputTexts output_texts();
  const uint8_t* scalar_input(size_t size, size_t alignment);
  uint8_t* scalar_output(size_t size, size_t alignment);
  std::span<const uint8_t> input(size_t least);
  std::span<uint8_t> output(size_t least);

  const ReverseCall& call_;
  size_t inputs_taken_ = 0;
  size_t outputs_taken_ = 0;
  std::span<const uint8_t> scalars_in_;
  std::span<uint8_t> scalars_out_;
  size_t read_ = 0;
  size_t reserved_ = 0;
};

template <typename R, typename... P>
R unpack_and_call(const std::function<R(P...)>& function, const ReverseCall& call) {
  if constexpr (std::is_same_v<std::tuple<P...>, std::tuple<const ReverseCall&>>) {
    return function(call);
  } else {
    Unpacker unpacker(call, (!kIsScalarOutput<P> || ...), (kIsScalarOutput<P> || ...));
    std::tuple<Held<P>...> arguments{unpacker.take<Held<P>>()...};
    unpacker.finish();
    return std::apply(function, arguments);
  }
}

}  // namespace service_detail

class Service {
 public:
  struct Method {
    template <typename Number, typename Function>
    Method(Number method_number, Function function)
        : number(static_cast<uint32_t>(method_number)),
          serve([typed = std::function(std::move(function))](const ReverseCall& call) -> Result {
            if constexpr (std::is_void_v<typename decltype(typed)::result_type>) {
              service_detail::unpack_and_call(typed, call);
              return OBU_SUCCESS;
            } else {
              return service_detail::unpack_and_call(typed, call);
            }
          }) {}

    uint32_t number;
    std::function<Result(const ReverseCall&)> serve;
  };

  Service(std::initializer_list<Method> methods) : methods_(methods) {}

  // OBU_EREFUSED for a method that it does not have.
  Result serve(const ReverseCall& call) const;

 private:
  std::vector<Method> methods_;
};

// A member function as a method's function. The service keeps the object alive.
template <typename Object, typename R, typename... P>
auto member(std::shared_ptr<Object> object, R (Object::*function)(P...)) {
  return [object = std::move(object), function](P... arguments) -> R {
    return (*object.*function)(arguments...);
  };
}

}  // namespace kandrel::apps
