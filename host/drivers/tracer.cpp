// The trace driver keeps the latest texts for a debugger; the journal shows them to a test.

#include <vuro/zox.h>

#include <string>

#include "host/drivers/devices.h"
#include "host/drivers/latest.h"

namespace kandrel::host {
namespace {

class Tracer final : public Driver {
 public:
  int32_t invoke(const Call& call) override {
    if (call.method() != ZOX_WRITE) return OBU_EREFUSED;
    const std::string_view text = call.text(0);
    if (text.empty()) return OBU_EBADARG;
    latest_.add(std::string(text));
    return OBU_SUCCESS;
  }

 private:
  Latest<std::string> latest_;
};

}  // namespace

Driver& tracer_driver() { return instance_of<Tracer>(); }

}  // namespace kandrel::host
