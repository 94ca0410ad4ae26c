#include "host/drivers/link.h"

#include "host/drivers/driver.h"

namespace kandrel::host {
namespace {

constinit ShellLink* g_attached = nullptr;

}  // namespace

ShellLink& attach_link(link::Descriptor socket, link::Descriptor control, link::Descriptor physical) {
  g_attached = new ShellLink{link::Socket(std::move(socket)), link::ControlMemory(std::move(control)),
                             link::PhysicalMemory(std::move(physical))};
  return *g_attached;
}

ShellLink& shell_link() {
  if (g_attached != nullptr) return *g_attached;
  static ShellLink& alone =
      *new ShellLink{link::Socket(), link::ControlMemory(std::span<const uint8_t>()),
                     link::PhysicalMemory("kandrel-physical", settings().physical_memory_size)};
  return alone;
}

void report(const link::Event& event) {
  if (g_attached != nullptr) g_attached->socket.send(link::encode(event));
}

}  // namespace kandrel::host
