#include "host/apps/module.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "host/apps/builtin_methods.h"

namespace kandrel::apps {
namespace {

using Kind = Argument::Kind;

constexpr size_t kErrorTextSize = 256;

// The scalars of one direction, each at the next multiple of its size.
class Primitives {
 public:
  size_t append(const void* data, size_t size) {
    const size_t alignment = std::min<size_t>(size_t{1} << std::countr_zero(size), sizeof(uint64_t));
    const size_t offset = (bytes.size() + alignment - 1) / alignment * alignment;
    bytes.resize(offset + size);
    std::memcpy(&bytes[offset], data, size);
    return offset;
  }

  std::vector<uint8_t> bytes;
};

template <typename Call>
ControlAnswer control(const std::shared_ptr<Connection>& connection, Call call) {
  ControlAnswer answer;
  int32_t error = 0;
  std::array<char, kErrorTextSize> explanation{};
  answer.result =
      call(Interface(connection, remotectl::kHandle), answer.handle, out(explanation), out(error));
  answer.error = error;
  answer.text.assign(explanation.data(), strnlen(explanation.data(), explanation.size()));
  return answer;
}

uint32_t open_or_throw(const std::shared_ptr<Connection>& connection, const std::string& uri) {
  const ControlAnswer answer = open_handle(connection, uri);
  if (answer.outcome().ok()) return answer.handle;
  throw Error(answer.outcome(), "opening " + uri + " failed with " + answer.outcome().text() +
                                    (answer.text.empty() ? "" : ": " + answer.text));
}

}  // namespace

return_area RawAnswer::returned() const {
  return_area area{};
  if (header.size() >= sizeof area) std::memcpy(&area, &header[header.size() - sizeof area], sizeof area);
  return area;
}

Result Interface::call_with(uint32_t method, Arguments parameters) const {
  Primitives inputs;
  Primitives outputs;
  std::vector<std::pair<const Argument*, size_t>> scalar_outputs;
  std::vector<Argument> buffers;
  for (const Argument& parameter : parameters) {
    if (parameter.element_size != Argument::kScalar) {
      const auto count = static_cast<uint32_t>(parameter.size / parameter.element_size);
      if (parameter.kind <= Kind::kOutput) inputs.append(&count, sizeof count);
      buffers.push_back(parameter);
    } else if (parameter.kind == Kind::kInput) {
      inputs.append(parameter.data, parameter.size);
    } else {
      scalar_outputs.emplace_back(&parameter, outputs.append(parameter.data, parameter.size));
    }
  }
  if (!inputs.bytes.empty()) buffers.insert(buffers.begin(), in(inputs.bytes));
  if (!outputs.bytes.empty()) buffers.insert(buffers.begin(), out(outputs.bytes));

  const Result result = invoke(method, buffers);
  if (!result.ok()) return result;
  for (const auto& [scalar, offset] : scalar_outputs)
    std::memcpy(scalar->data, &outputs.bytes[offset], scalar->size);
  return result;
}

RawAnswer Interface::invoke_raw(uint32_t method, Arguments arguments, const Tamper& tamper) const {
  RawAnswer answer;
  answer.result = connection_->caller().invoke(handle_, method, arguments, tamper, &answer.header);
  return answer;
}

ControlAnswer open_handle(const std::shared_ptr<Connection>& connection, const std::string& uri) {
  return control(connection,
                 [&](const Interface& table, uint32_t& handle, Argument explanation, Argument error) {
                   return table.call(remotectl::kOpen, uri, out(handle), explanation, error);
                 });
}

ControlAnswer close_handle(const std::shared_ptr<Connection>& connection, uint32_t handle) {
  return control(connection, [&](const Interface& table, uint32_t&, Argument explanation, Argument error) {
    return table.call(remotectl::kClose, handle, explanation, error);
  });
}

Module::Module(const std::shared_ptr<Connection>& connection, const std::string& uri)
    : Interface(connection, open_or_throw(connection, uri)) {}

Module& Module::operator=(Module&& other) noexcept {
  if (&other == this) return *this;
  close_quietly();
  Interface::operator=(other);
  open_ = std::exchange(other.open_, false);
  return *this;
}

Result Module::close() {
  if (!std::exchange(open_, false)) return OBU_SUCCESS;
  return close_handle(connection(), handle()).outcome();
}

void Module::close_quietly() noexcept {
  try {
    close();
  } catch (const Error&) {
    // This thread could not get a channel. The module is closed when the shell ends.
  }
}

}  // namespace kandrel::apps
