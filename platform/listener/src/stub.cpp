#include "platform/listener/stub.h"

#include <kandrel/pls.h>

#include <algorithm>
#include <array>

#include "platform/base/bounds.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/std/format.h"
#include "port/apps/listener.h"

namespace kandrel::stub {
namespace {

using enum Parameter::Kind;

constexpr uint32_t kNoHandle = UINT32_MAX;
constexpr uint32_t kMostTexts = 254;  // with the scalars, all the outputs that a scalars word can count
constexpr Status kNoScratch = -1;

// The largest method of the shell's stubs decides these.
constexpr size_t kMostBuffers = 6;
constexpr size_t kScalarInputBytes = 32;
constexpr size_t kScalarOutputBytes = 264;

// The scalars of one direction. Padding is zero.
template <size_t kCapacity>
class Scalars {
 public:
  uint8_t* next(uint32_t size, uint32_t alignment) {
    const uint32_t offset = align_up(used_, alignment);
    FATAL_UNLESS(fits(offset, size, kCapacity), "the scalars of a stub fit their buffer");
    used_ = offset + size;
    strictest_ = std::max(strictest_, alignment);
    return &bytes_[offset];
  }

  void append(uint32_t word) { std::memcpy(next(sizeof word, sizeof word), &word, sizeof word); }
  void rewind() { used_ = 0; }
  bool empty() const { return used_ == 0; }
  remote_buf buffer() { return {bytes_.data(), align_up(used_, strictest_)}; }

 private:
  std::array<uint8_t, kCapacity> bytes_{};
  uint32_t used_ = 0;
  uint32_t strictest_ = 1;
};

remote_buf buffer_of(const Parameter& parameter) { return {parameter.data, parameter.size}; }

void terminate(remote_buf text) {
  if (text.len != 0) static_cast<char*>(text.pv)[text.len - 1] = '\0';
}

// The arguments of one call.
class Marshalled {
 public:
  explicit Marshalled(Parameters parameters) : parameters_(parameters) {
    for (const Parameter& parameter : parameters) {
      if (parameter.kind == kOutTexts) texts_ = {static_cast<remote_buf*>(parameter.data), parameter.size};
    }
  }

  bool countable() const { return texts_.size() <= kMostTexts; }

  // False without memory for a sequence of texts.
  [[nodiscard]] bool pack(uint32_t method) {
    if (!texts_.empty() && !make_room_for_texts()) return false;
    pack_scalars(method);
    list_inputs();
    inputs_ = count_;
    list_outputs();
    return true;
  }

  uint32_t counts() const { return REMOTE_SC(0, inputs_, count_ - inputs_, 0, 0); }
  remote_arg* arguments() const { return arguments_.data(); }

  void deliver_outputs() {
    scalars_out_.rewind();
    for (const Parameter& parameter : parameters_) {
      if (parameter.kind == kOutText) terminate(buffer_of(parameter));
      if (parameter.kind != kOut) continue;
      std::memcpy(parameter.data, scalars_out_.next(parameter.size, parameter.alignment), parameter.size);
    }
    std::for_each(texts_.begin(), texts_.end(), terminate);
  }

 private:
  bool make_room_for_texts() {
    const size_t slots = kMostBuffers + texts_.size();
    many_arguments_.reset(static_cast<remote_arg*>(__wrap_malloc(slots * sizeof(remote_arg))));
    capacities_.reset(static_cast<uint32_t*>(__wrap_malloc(texts_.size() * sizeof(uint32_t))));
    if (!many_arguments_ || !capacities_) return false;
    arguments_ = {many_arguments_.get(), slots};
    std::transform(texts_.begin(), texts_.end(), capacities_.get(), [](remote_buf text) { return text.len; });
    return true;
  }

  void pack_scalars(uint32_t method) {
    if (method >= kExtendedMethod) scalars_in_.append(method);
    for (const Parameter& parameter : parameters_) {
      if (parameter.kind == kIn) {
        std::memcpy(scalars_in_.next(parameter.size, parameter.alignment), parameter.data, parameter.size);
      } else if (parameter.kind == kOut) {
        scalars_out_.next(parameter.size, parameter.alignment);
      } else {
        scalars_in_.append(parameter.size);
      }
    }
  }

  void list_inputs() {
    if (!scalars_in_.empty()) list(scalars_in_.buffer());
    for (const Parameter& parameter : parameters_) {
      if (parameter.kind == kInBytes) list(buffer_of(parameter));
      if (parameter.kind == kOutTexts) list({capacities_.get(), texts_.size() * sizeof(uint32_t)});
    }
  }

  void list_outputs() {
    if (!scalars_out_.empty()) list(scalars_out_.buffer());
    for (const Parameter& parameter : parameters_) {
      if (parameter.kind == kOutBytes || parameter.kind == kOutText) list(buffer_of(parameter));
      if (parameter.kind != kOutTexts) continue;
      for (const remote_buf text : texts_) list(text);
    }
  }

  void list(remote_buf buffer) {
    FATAL_UNLESS(count_ < arguments_.size(), "the buffers of a stub fit their array");
    arguments_[count_++].buf = buffer;
  }

  std::span<const Parameter> parameters_;
  std::span<const remote_buf> texts_;
  Scalars<kScalarInputBytes> scalars_in_;
  Scalars<kScalarOutputBytes> scalars_out_;

  // Growing a heap is a stub's call too, so only a sequence of texts may need one.
  std::array<remote_arg, kMostBuffers> few_arguments_{};
  StackPoolPtr<remote_arg> many_arguments_;
  StackPoolPtr<uint32_t> capacities_;

  std::span<remote_arg> arguments_ = few_arguments_;
  uint32_t count_ = 0;
  uint32_t inputs_ = 0;
};

void log_failure(Status status, uint32_t handle, uint32_t sc, uint32_t routine) {
  char name[sizeof "_stub_method_255"] = "_stub_method";
  if (routine != 0) std_snprintf(name, sizeof name, "_stub_method_%u", routine);
  LOG_RUNTIME(ZEB_LOG_ERROR, "ERROR 0x%x: handle=0x%x, scalar=0x%x, method ID=%d: %s failed\n", status,
              handle, sc, REMOTE_SC_METHOD(sc), name);
}

int open_module(void* name, void* data) {
  auto* handle = static_cast<uint32_t*>(data);
  *handle = kNoHandle;
  return remote_handle_open(static_cast<const char*>(name), handle);
}

void close_module(void* data) {
  const uint32_t handle = std::exchange(*static_cast<uint32_t*>(data), kNoHandle);
  if (handle != kNoHandle) remote_handle_close(handle);
}

}  // namespace

uint32_t Module::handle() const {
  void* stored = nullptr;
  const Status status = olmi_pls_add_lookup(address_of(this), 0, sizeof(uint32_t), open_module,
                                            const_cast<char*>(name_), close_module, &stored);
  return status == OBU_SUCCESS ? *static_cast<const uint32_t*>(stored) : kNoHandle;
}

Status Module::call(uint32_t method, Parameters parameters) const {
  const uint32_t h = handle();
  if (h == kNoHandle) return OBU_ENOTOPEN;
  Marshalled marshalled(parameters);
  if (!marshalled.countable()) {
    LOG_RUNTIME(ZEB_LOG_ERROR, "ERROR: Unsupported number of output buffers\n");
    return OBU_EREFUSED;
  }

  const bool packed = marshalled.pack(method);
  const uint32_t sc = REMOTE_SC(std::min(method, kExtendedMethod), 0, 0, 0, 0) | marshalled.counts();
  const Status status = packed ? remote_handle_invoke(h, sc, marshalled.arguments()) : kNoScratch;
  if (status == OBU_SUCCESS) {
    marshalled.deliver_outputs();
  } else {
    log_failure(status, h, sc, routines_[method]);
  }
  return status;
}

}  // namespace kandrel::stub
