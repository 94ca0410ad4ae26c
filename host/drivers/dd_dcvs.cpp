// The deadline-driven DCVS driver keeps the balance of each client's decisions.

#include "port/drivers/dd_dcvs.h"

#include <mutex>

#include "host/drivers/devices.h"
#include "host/drivers/platform_control.h"

namespace kandrel::host {
namespace {

class DdDcvs final : public Driver {
 public:
  int32_t invoke(const Call& call) override {
    const auto method = static_cast<port::DdDcvsMethod>(call.method());
    if (method != port::DdDcvsMethod::kUp && method != port::DdDcvsMethod::kDown) return OBU_EREFUSED;
    const auto decision = call.sized_input<port::dd_dcvs_decision>(0);
    if (!decision || decision->key == 0) return OBU_EBADARG;
    const std::lock_guard guard(mutex_);
    steps_[decision->key] += method == port::DdDcvsMethod::kUp ? 1 : -1;
    return OBU_SUCCESS;
  }

  int steps(uint32_t key) {
    const std::lock_guard guard(mutex_);
    return steps_[key];
  }

 private:
  std::mutex mutex_;
  std::map<uint32_t, int> steps_;
};

}  // namespace

Driver& dd_dcvs_driver() { return instance_of<DdDcvs>(); }

int deadline_clock_steps(uint32_t context) { return instance_of<DdDcvs>().steps(context); }

}  // namespace kandrel::host
