#include "host/drivers/dispatch.h"

#include <array>
#include <atomic>
#include <mutex>

#include "host/drivers/devices.h"
#include "port/vuro.h"
#include "port/zox.h"

namespace kandrel::host {
namespace {

constexpr int32_t kNoSuchDevice = -1;

// The open devices. A handle is its slot's number, counted from above the generic handle.
class Handles {
 public:
  int32_t open(const Device& device) {
    for (size_t slot = 0; slot < slots_.size(); ++slot) {
      const Device* vacant = nullptr;
      if (slots_[slot].compare_exchange_strong(vacant, &device)) return kFirst + static_cast<int32_t>(slot);
    }
    return kNoSuchDevice;
  }

  // Null unless the handle is open.
  const Device* device(int32_t handle) const {
    const uint32_t slot = static_cast<uint32_t>(handle) - kFirst;
    return slot < slots_.size() ? slots_[slot].load() : nullptr;
  }

  void close(int32_t handle) { slots_.at(handle - kFirst) = nullptr; }

 private:
  static constexpr int32_t kFirst = ZOX_GENERIC_HANDLE + 1;
  static constexpr size_t kMaxOpen = 1024;

  std::array<std::atomic<const Device*>, kMaxOpen> slots_{};
};

// The journal and the injected faults.
struct Probes {
  std::mutex mutex;
  std::function<void(const JournalEntry&)> journal;
  std::vector<DriverFault> faults;

  std::optional<int32_t> take_fault(std::string_view device, uint32_t method) {
    const std::lock_guard guard(mutex);
    for (DriverFault& fault : faults) {
      if (fault.device != device || fault.method != method || fault.times == 0) continue;
      if (fault.after > 0) {
        --fault.after;
        continue;
      }
      if (fault.times != DriverFault::kAlways) --fault.times;
      return fault.result;
    }
    return std::nullopt;
  }

  void record(const JournalEntry& entry) {
    const std::lock_guard guard(mutex);
    if (journal) journal(entry);
  }
};

constinit Handles handles;
constinit std::atomic<bool> probing = false;

template <typename Change>
void change_probes(Change change) {
  Probes& probes = instance_of<Probes>();
  const std::lock_guard guard(probes.mutex);
  change(probes);
  probing = probes.journal || !probes.faults.empty();
}

template <typename Serve>
int32_t dispatch(std::string_view device, uint32_t method, std::span<const uint32_t> words, Serve serve) {
  if (!probing.load(std::memory_order_relaxed)) return serve(Call(method, words, nullptr));

  Probes& probes = instance_of<Probes>();
  JournalEntry entry{std::string(device), method, vuro_thread_get_id(), {words.begin(), words.end()}};
  entry.inputs.resize(words.size());
  const auto fault = probes.take_fault(device, method);
  entry.result = fault ? *fault : serve(Call(method, words, &entry));
  probes.record(entry);
  return entry.result;
}

int32_t open_device(std::span<const uint32_t> words) {
  if (words.empty() || words[0] == 0) return kNoSuchDevice;
  const std::string_view name = reinterpret_cast<const char*>(words[0]);
  return dispatch(name, ZOX_OPEN, words, [name](const Call&) {
    const Device* device = find_device(name);
    if (device == nullptr) return kNoSuchDevice;
    if (device->starts_when_opened) device->driver();
    return handles.open(*device);
  });
}

int32_t invoke_device(int32_t handle, uint32_t method, std::span<const uint32_t> words) {
  const Device* device = handles.device(handle);
  if (device == nullptr) return kNoSuchDevice;
  return dispatch(device->name, method, words, [=](const Call& call) {
    if (method != ZOX_CLOSE) return device->driver().invoke(call);
    handles.close(handle);
    return OBU_SUCCESS;
  });
}

}  // namespace

void set_journal(std::function<void(const JournalEntry&)> sink) {
  change_probes([&](Probes& probes) { probes.journal = std::move(sink); });
}

bool inject_fault(DriverFault fault) {
  bool injected = false;
  change_probes([&](Probes& probes) {
    std::erase_if(probes.faults, [](const DriverFault& spent) { return spent.times == 0; });
    if (probes.faults.size() >= kMostFaults) return;
    probes.faults.push_back(std::move(fault));
    injected = true;
  });
  return injected;
}

void clear_faults() {
  change_probes([](Probes& probes) { probes.faults.clear(); });
}

}  // namespace kandrel::host

int32_t kandrel::vuro_zox_invoke(int32_t handle, uint32_t method, const uint32_t* arguments, size_t count) {
  if (handle == ZOX_GENERIC_HANDLE && method == ZOX_OPEN) return host::open_device({arguments, count});
  return host::invoke_device(handle, method, {arguments, count});
}
