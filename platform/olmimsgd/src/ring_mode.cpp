#include "platform/olmimsgd/src/ring_mode.h"

#include <kandrel/mmap.h>

#include <algorithm>

#include "platform/apps_mem/apps_mem.h"
#include "platform/base/scope.h"
#include "port/apps/olmimsgd.h"

namespace kandrel {
namespace {

constexpr int kFilteredLevels = 32;

Status map_buffer(int32_t heapid, uint32_t ion_flags, uint32_t size, uint64_t& vapps, MutableBytes& buffer) {
  uint64_t volmi = 0;
  TRY(apps_mem_request_map64(heapid, ion_flags, 0, 0, size, &vapps, &volmi));
  REQUIRE(volmi != 0, OBU_ERPCHEAP);
  ScopeExit give_back([&] { apps_mem_request_unmap64(volmi, size); });
  // This process cannot reach an address above 32 bits, but the mapping is made and must go back.
  REQUIRE(volmi <= UINT32_MAX, OBU_ERPCHEAP);
  const auto address = static_cast<uint32_t>(volmi);
  TRY(olmi_addref_mmap(address, size, 0));
  give_back.dismiss();
  buffer = {pointer_to<uint8_t>(address), size};
  std::fill(buffer.begin(), buffer.end(), 0);
  return OBU_SUCCESS;
}

Status unmap_buffer(MutableBytes buffer) {
  olmi_release_mmap(address_of(buffer.data()), buffer.size());
  return apps_mem_request_unmap64(address_of(buffer.data()), buffer.size());
}

void clean(Bytes bytes) {
  if (!bytes.empty())
    vuro_mem_cache_clean(address_of(bytes.data()), bytes.size(), VURO_CACHE_CLEAN, VURO_CACHE_DATA);
}

void copy_and_clean(MutableBytes to, Bytes from) {
  std::copy(from.begin(), from.end(), to.begin());
  clean(to.first(from.size()));
}

}  // namespace

Status RingMode::start(int32_t heapid, uint32_t ion_flags, uint32_t filter, uint32_t size, uint64_t& vapps) {
  if (!claim()) return OBU_SUCCESS;
  MutableBytes buffer;
  const Status mapped = map_buffer(heapid, ion_flags, size, vapps, buffer);
  if (publish(buffer, filter)) return OBU_SUCCESS;
  REQUIRE(mapped == OBU_SUCCESS, OBU_ENOHOOK);
  unmap_buffer(buffer);
  return fail(OBU_EEXITING);
}

bool RingMode::claim() {
  const std::lock_guard guard(mutex_);
  stop_requested_ = false;
  return !active_ && !std::exchange(starting_, true);
}

// Ends the set-up. False without a buffer, and when the mode was stopped meanwhile.
bool RingMode::publish(MutableBytes buffer, uint32_t filter) {
  const std::lock_guard guard(mutex_);
  starting_ = false;
  if (buffer.empty() || stop_requested_) return false;
  buffer_ = buffer;
  filter_ = filter;
  bytes_to_read_ = 0;
  log_wait_fut_ = 0;
  active_ = true;
  return true;
}

std::optional<Status> RingMode::stop() {
  std::unique_lock lock(mutex_);
  stop_requested_ = true;
  if (!active_.exchange(false)) return std::nullopt;
  const MutableBytes buffer = std::exchange(buffer_, {});
  wake_waiter();
  lock.unlock();
  return unmap_buffer(buffer);
}

Status RingMode::append(std::string_view line, std::optional<int> level) {
  const std::lock_guard guard(mutex_);
  if (!active_) return stop_requested_ ? OBU_EEXITING : OBU_ENOHOOK;
  if (level && (*level < 0 || *level >= kFilteredLevels || (filter_ >> *level & 1) == 0))
    return OBU_ENOTFOUND;
  const Bytes bytes(reinterpret_cast<const uint8_t*>(line.data()), line.size() + 1);
  if (bytes.size() >= text().size()) return OBU_ESIZE;

  const MutableBytes tail = text().subspan(reserve(bytes.size()));
  const size_t before_wrap = std::min(bytes.size(), tail.size());
  copy_and_clean(tail, bytes.first(before_wrap));
  copy_and_clean(text(), bytes.subspan(before_wrap));
  clean(buffer_.last<sizeof(LogRingIndex)>());
  bytes_to_read_ += bytes.size();
  wake_waiter();
  return OBU_SUCCESS;
}

MutableBytes RingMode::text() const { return buffer_.first(buffer_.size() - sizeof(LogRingIndex)); }

// Answers where the line starts. The application can write any value into the index.
uint32_t RingMode::reserve(uint32_t length) {
  const uint32_t size = text().size();
  const auto advanced = [=](LogRingIndex index) {
    return static_cast<LogRingIndex>((uint64_t{index} + length) % size);
  };
  uint8_t* word = &buffer_[size];
  LogRingIndex index = 0;
  std::memcpy(&index, word, sizeof index);
  if (is_aligned(address_of(word), alignof(LogRingIndex))) {
    const std::atomic_ref shared(*reinterpret_cast<LogRingIndex*>(word));
    while (!shared.compare_exchange_weak(index, advanced(index))) {
    }
  } else {
    // An odd size leaves the word where no atomic operation reaches it.
    const LogRingIndex next = advanced(index);
    std::memcpy(word, &next, sizeof next);
  }
  return index % size;
}

// Under the mutex, so that a late wake-up cannot end the next wait with nothing to read.
void RingMode::wake_waiter() {
  if (log_wait_fut_.exchange(1) == 0) vuro_futex_wake(&log_wait_fut_, VURO_FUTEX_WAKE_ALL);
}

uint64_t RingMode::wait() {
  if (!active_) return 0;
  vuro_futex_wait_cancellable(&log_wait_fut_, 0);
  const std::lock_guard guard(mutex_);
  if (active_) log_wait_fut_ = 0;
  return std::exchange(bytes_to_read_, 0);
}

}  // namespace kandrel
