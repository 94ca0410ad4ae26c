// Client stubs: the one place that turns a function's parameters into a reverse call.
//
//   constexpr stub::Interface<Method> calculator("calculator", kRoutines);
//   return calculator.call(Method::kSum, {stub::in(first), stub::in(second), stub::out(total)});
//
// The convention is that of <kandrel/skeleton.h>, with each buffer of scalars padded to its strictest
// alignment. Any thread but the listener's may call.
#pragma once

#include <kandrel/remote.h>

#include <cstring>
#include <initializer_list>
#include <span>
#include <type_traits>

#include "platform/base/status.h"

namespace kandrel::stub {

// Refers to the caller's memory, which needs no alignment.
struct Parameter {
  enum class Kind : uint8_t { kIn, kOut, kInBytes, kOutBytes, kOutText, kOutTexts };

  Kind kind;
  void* data;
  uint32_t size;  // in bytes; for kOutTexts, how many
  uint32_t alignment = 1;
};

// A number is aligned to its size on the wire, whatever this processor would do.
template <typename T>
inline constexpr uint32_t kAlignmentOf = alignof(T);
template <typename T>
requires std::is_scalar_v<T>
inline constexpr uint32_t kAlignmentOf<T> = sizeof(T);

// A number or a plain record. An output is written only when the call answers 0.
template <typename T>
Parameter in(const T& value) {
  return {Parameter::Kind::kIn, const_cast<T*>(&value), sizeof(T), kAlignmentOf<T>};
}

template <typename T>
Parameter out(T* value) {
  return {Parameter::Kind::kOut, value, sizeof(T), kAlignmentOf<T>};
}

inline Parameter in_bytes(const void* bytes, uint32_t length) {
  return {Parameter::Kind::kInBytes, const_cast<void*>(bytes), length};
}

inline Parameter out_bytes(void* bytes, uint32_t capacity) {
  return {Parameter::Kind::kOutBytes, bytes, capacity};
}

// A null text travels as an empty buffer, which no skeleton accepts.
inline Parameter text(const char* characters) {
  return in_bytes(characters, characters != nullptr ? std::strlen(characters) + 1 : 0);
}

// These come back terminated, whatever the application has sent. A call has at most one out_texts.
inline Parameter out_text(char* characters, uint32_t capacity) {
  return {Parameter::Kind::kOutText, characters, capacity};
}

inline Parameter out_texts(const remote_buf* texts, uint32_t count) {
  return {Parameter::Kind::kOutTexts, const_cast<remote_buf*>(texts), count};
}

using Parameters = std::initializer_list<Parameter>;

// A module of the application. Its first call opens it for the life of the process; when that fails, the call
// answers OBU_ENOTOPEN and the next one tries again. Its address names the handle, so it is a static object.
class Module {
 public:
  // A failure's log line names a routine, which the methods of one signature share: `routines` has its number
  // for each method.
  constexpr Module(const char* name, std::span<const uint8_t> routines) : name_(name), routines_(routines) {}
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  Status call(uint32_t method, Parameters parameters) const;

 private:
  uint32_t handle() const;

  const char* name_;
  std::span<const uint8_t> routines_;
};

// A module whose methods are an enumeration.
template <typename Method>
class Interface : Module {
 public:
  using Module::Module;

  Status call(Method method, Parameters parameters) const {
    return Module::call(static_cast<uint32_t>(method), parameters);
  }
};

}  // namespace kandrel::stub
