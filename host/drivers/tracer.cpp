// The trace driver keeps the latest texts for a debugger; the journal shows them to a test.

#include <vuro/zox.h>

#include <array>
#include <mutex>
#include <string>

#include "host/drivers/devices.h"

namespace kandrel::host {
namespace {

class Tracer final : public Driver {
 public:
  int32_t invoke(const Call& call) override {
    if (call.method() != ZOX_WRITE) return OBU_EREFUSED;
    const std::string_view text = call.text(0);
    if (text.empty()) return OBU_EBADARG;
    const std::lock_guard guard(mutex_);
    latest_[written_++ % latest_.size()] = text;
    return OBU_SUCCESS;
  }

 private:
  std::mutex mutex_;
  std::array<std::string, 256> latest_;
  uint32_t written_ = 0;
};

}  // namespace

Driver& tracer_driver() { return instance_of<Tracer>(); }

}  // namespace kandrel::host
