// The kernel-memory driver writes a copied region back to where it came from.

#include "port/drivers/kernel_memory.h"

#include "host/drivers/devices.h"

namespace kandrel::host {
namespace {

class KernelMemory final : public Driver {
 public:
  int32_t invoke(const Call& call) override {
    if (KernelMemoryMethod{call.method()} != KernelMemoryMethod::kCommit) return OBU_EREFUSED;
    const auto copy = call.bytes(0, call.word(1));
    const uint64_t source = call.two_words(2);
    const uint32_t source_size = call.word(4);
    const uint32_t offset = call.word(5);
    const bool dirty = call.word(6) != 0;
    if (copy.empty() || source == 0 || source > UINT32_MAX - source_size) return OBU_EBADARG;
    if (offset > source_size || copy.size() > source_size - offset) return OBU_EOUTSIDE;
    if (dirty) std::memmove(call.pointer<uint8_t>(2) + offset, copy.data(), copy.size());
    return OBU_SUCCESS;
  }
};

}  // namespace

Driver& kernel_memory_driver() { return instance_of<KernelMemory>(); }

}  // namespace kandrel::host
