#include "host/drivers/devices.h"

#include "port/drivers/tracer.h"

namespace kandrel::host {
namespace {

constexpr Device kDevices[] = {
    {kTracerDevice, tracer_driver},
};

}  // namespace

const Device* find_device(std::string_view name) {
  for (const Device& device : kDevices) {
    if (device.name == name) return &device;
  }
  return nullptr;
}

}  // namespace kandrel::host
