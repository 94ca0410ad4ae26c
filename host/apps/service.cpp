#include "host/apps/service.h"

#include <kandrel/remote.h>

#include "port/apps/listener.h"

namespace kandrel::apps {
namespace {

void require(bool condition) {
  if (!condition) throw Error(OBU_EBADARG, "the reverse call does not match its method");
}

template <typename Byte>
Byte* next_scalar(std::span<Byte> scalars, size_t& used, size_t size, size_t alignment) {
  const size_t offset = (used + alignment - 1) / alignment * alignment;
  used = offset + size;
  require(used <= scalars.size());
  return &scalars[offset];
}

template <typename Buffer>
Buffer next_buffer(const std::vector<Buffer>& buffers, size_t& taken, size_t least) {
  require(taken < buffers.size() && buffers[taken].size() >= least);
  return buffers[taken++];
}

}  // namespace

uint32_t ReverseCall::method() const {
  uint32_t number = REMOTE_SC_METHOD(sc);
  if (number < kExtendedMethod) return number;
  require(!inputs.empty() && inputs.front().size() >= sizeof number);
  std::memcpy(&number, inputs.front().data(), sizeof number);
  return number;
}

Result Service::serve(const ReverseCall& call) const {
  const uint32_t number = call.method();
  for (const Method& method : methods_) {
    if (method.number == number) return method.serve(call);
  }
  return OBU_EREFUSED;
}

namespace service_detail {

Unpacker::Unpacker(const ReverseCall& call, bool scalar_inputs, bool scalar_outputs) : call_(call) {
  const bool extended = REMOTE_SC_METHOD(call.sc) == kExtendedMethod;
  if (scalar_inputs || extended) scalars_in_ = input(0);
  if (scalar_outputs) scalars_out_ = output(0);
  if (extended) take<uint32_t>();
}

void Unpacker::finish() const {
  require(inputs_taken_ == call_.inputs.size() && outputs_taken_ == call_.outputs.size());
}

std::string Unpacker::text() {
  const auto characters = sequence<const char>();
  require(!characters.empty() && characters.back() == '\0');
  return characters.data();
}

OutputTexts Unpacker::output_texts() {
  OutputTexts texts;
  for (const uint32_t capacity : sequence<const uint32_t>()) {
    texts.emplace_back(reinterpret_cast<char*>(output(capacity).data()), capacity);
  }
  return texts;
}

const uint8_t* Unpacker::scalar_input(size_t size, size_t alignment) {
  return next_scalar(scalars_in_, read_, size, alignment);
}

uint8_t* Unpacker::scalar_output(size_t size, size_t alignment) {
  return next_scalar(scalars_out_, reserved_, size, alignment);
}

std::span<const uint8_t> Unpacker::input(size_t least) {
  return next_buffer(call_.inputs, inputs_taken_, least);
}

std::span<uint8_t> Unpacker::output(size_t least) {
  return next_buffer(call_.outputs, outputs_taken_, least);
}

}  // namespace service_detail
}  // namespace kandrel::apps
