// A module in the shell, as the application calls it.
#pragma once

#include "host/apps/connection.h"

namespace kandrel::apps {

// What a raw call has brought back.
struct RawAnswer {
  // The return area; zeros when the call had no header.
  return_area returned() const;

  Result result;
  std::vector<uint8_t> header;
};

// Any handle of a shell. Any thread may call it, also after the shell has ended, when every call answers
// OBU_EEXITING. A call blocks until it is answered.
class Interface {
 public:
  Interface(std::shared_ptr<Connection> connection, uint32_t handle)
      : connection_(std::move(connection)), handle_(handle) {}

  uint32_t handle() const { return handle_; }

  // Calls a method that follows the skeleton convention, with its parameters in their order:
  //
  //   filter.call(2, uint32_t{gain}, "low-pass", in(samples), out(filtered), out(peak));
  //
  // A number or an enum is a scalar of its own size, and a string is a text. Scalar outputs are written only
  // when the result is 0.
  template <typename... Parameters>
  Result call(uint32_t method, const Parameters&... parameters) const {
    return call_with(method, std::initializer_list<Argument>{parameter(parameters)...});
  }
  Result call_with(uint32_t method, Arguments parameters) const;

  // Passes each argument as one buffer or handle: the inputs in their order, then the outputs, then the
  // handles.
  Result invoke(uint32_t method, Arguments arguments = {}) const {
    return connection_->caller().invoke(handle_, method, arguments);
  }

  // The same, but `tamper` may change the message and the header, and the header comes back.
  RawAnswer invoke_raw(uint32_t method, Arguments arguments = {}, const Tamper& tamper = {}) const;

 protected:
  const std::shared_ptr<Connection>& connection() const { return connection_; }

 private:
  template <typename T>
  static Argument parameter(const T& value) {
    if constexpr (std::is_same_v<T, Argument>) {
      return value;
    } else if constexpr (std::is_convertible_v<T, const char*>) {
      return in(std::span<const char>(value, std::char_traits<char>::length(value) + 1));
    } else if constexpr (std::is_same_v<T, std::string>) {
      return text(value);
    } else {
      static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "say in(...) or out(...)");
      return in(value);
    }
  }

  std::shared_ptr<Connection> connection_;
  uint32_t handle_;
};

// What the shell says to an open or a close.
struct ControlAnswer {
  // The first of the two codes that is not 0.
  Result outcome() const { return result.ok() ? error : result; }

  Result result;        // of the call
  Result error;         // of the loader
  uint32_t handle = 0;  // from an open
  std::string text;     // the loader's explanation
};

// An open module, which is closed with this object.
class Module : public Interface {
 public:
  // Throws an Error with the loader's code and explanation.
  Module(const std::shared_ptr<Connection>& connection, const std::string& uri);
  Module(Module&& other) noexcept
      : Interface(other.connection(), other.handle()), open_(std::exchange(other.open_, false)) {}
  Module& operator=(Module&& other) noexcept;
  ~Module() { close_quietly(); }

  // Only the first close reaches the shell.
  Result close();

 private:
  void close_quietly() noexcept;

  bool open_ = true;
};

// The two calls under Module, for a caller that keeps the handle itself.
ControlAnswer open_handle(const std::shared_ptr<Connection>& connection, const std::string& uri);
ControlAnswer close_handle(const std::shared_ptr<Connection>& connection, uint32_t handle);

}  // namespace kandrel::apps
