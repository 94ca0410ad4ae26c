// The process-information driver keeps the name that the platform driver then lists the process under.

#include "port/drivers/procinfo.h"

#include <mutex>

#include "host/drivers/devices.h"
#include "host/drivers/platform_control.h"

namespace kandrel::host {
namespace {

class Procinfo final : public Driver {
 public:
  int32_t invoke(const Call& call) override {
    if (static_cast<port::ProcinfoMethod>(call.method()) != port::ProcinfoMethod::kSet) return OBU_EREFUSED;
    if (static_cast<port::ProcinfoItem>(call.word(0)) != port::ProcinfoItem::kName) return OBU_EREQUESTTYPE;
    if (call.word(3) >= port::kProcinfoNameSize) return OBU_ESIZE;
    const std::string_view name = call.text(2);
    if (name.empty()) return OBU_EBADARG;
    const std::lock_guard guard(mutex_);
    name_ = name;
    return OBU_SUCCESS;
  }

  std::string name() {
    const std::lock_guard guard(mutex_);
    return name_;
  }

 private:
  std::mutex mutex_;
  std::string name_;
};

}  // namespace

Driver& procinfo_driver() { return instance_of<Procinfo>(); }

std::string announced_process_name() { return instance_of<Procinfo>().name(); }

}  // namespace kandrel::host
