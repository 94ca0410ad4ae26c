#include "host/drivers/busy_page.h"

#include <sys/mman.h>

#include <algorithm>

#include "host/drivers/address_space.h"
#include "port/compute.h"

namespace kandrel::host {
namespace {

constexpr uint32_t kBusy = 1;
constexpr uint64_t kPollUs = 50;

struct BusyPage : link::SharedMemory {
  BusyPage() : SharedMemory("busy-page", VURO_PAGE_SIZE) {}

  bool is_busy() const { return std::atomic_ref(*reinterpret_cast<uint32_t*>(bytes().data())) == kBusy; }
};

}  // namespace

bool map_busy_page(uintptr_t address, uint32_t frame) {
  return frame == kBusyPageFrame &&
         address_space().back(address, VURO_PAGE_SIZE, instance_of<BusyPage>().fd(), 0);
}

// A plain store ends the section, so nothing could wake a sleeper.
extern "C" int vuro_thread_wait_event(vuro_thread_t /*thread*/, uint32_t event, uint64_t timeout_us) {
  if (event != port::kSectionEndEvent) return VURO_EINVALID;
  const uint64_t start = vuro_sysclock_get_hw_ticks();
  while (instance_of<BusyPage>().is_busy()) {
    const uint64_t waited_us = (vuro_sysclock_get_hw_ticks() - start) * 1000 / (VURO_SYSCLOCK_HZ / 1000);
    if (waited_us >= timeout_us) return VURO_ETIMEDOUT;
    vuro_timer_sleep(std::min(kPollUs, timeout_us - waited_us));
  }
  return VURO_OK;
}

}  // namespace kandrel::host

// Linux can show a page at two addresses only if it belongs to a file, so one takes its place in the image.
uint32_t kandrel::port::critical_section_frame(void* page) {
  const int file = host::instance_of<host::BusyPage>().fd();
  return mmap(page, VURO_PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, file, 0) == page
             ? host::kBusyPageFrame
             : 0;
}
