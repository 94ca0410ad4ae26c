#include "host/apps/memory.h"

#include <algorithm>

#include "host/apps/builtin_methods.h"

namespace kandrel::apps {
namespace {

// The shell has no such map any more, or has ended.
bool is_gone(Result unmapped) {
  return unmapped.ok() || unmapped == OBU_ENOMAPPING || unmapped == OBU_EEXITING;
}

}  // namespace

Memory::Memory(std::shared_ptr<Connection> connection, Process& process, uint32_t pid)
    : pool_(connection->pool()),
      process_group_(std::move(connection), process_group::kHandle),
      process_(process),
      pid_(pid) {}

int Memory::open_fd(const SharedBuffer& buffer) {
  if (buffer.size() == 0) throw Error(OBU_EBADARG, "an empty buffer cannot have an fd");
  const std::lock_guard guard(mutex_);
  records_[next_fd_].buffer = buffer.share();
  return next_fd_++;
}

Result Memory::close_fd(int fd) {
  std::optional<bool> mapped;
  update(fd, [&](const Record& record) { mapped = record.mapped; });
  if (!mapped) return OBU_EFD;
  if (*mapped) {
    if (const Result result = send_unmap(fd, 0, 0); !is_gone(result)) return result;
    update(fd, [](Record& record) { record.mapped = false; });
  }
  if (const Result kept = drop_mappings(fd, buffer_of(fd)); !kept.ok()) return kept;
  forget(fd);
  return OBU_SUCCESS;
}

SharedBuffer Memory::buffer_of(int fd) const {
  const std::lock_guard guard(mutex_);
  const auto found = records_.find(fd);
  return found != records_.end() ? found->second.buffer.share() : SharedBuffer();
}

SharedBuffer Memory::buffer_at(uint64_t address) const {
  const std::lock_guard guard(mutex_);
  for (const auto& [fd, record] : records_) {
    if (reinterpret_cast<uintptr_t>(record.buffer.data()) == address) return record.buffer.share();
  }
  return {};
}

Argument Memory::in_handle(int fd, uint32_t offset) const {
  const SharedBuffer buffer = buffer_of(fd);
  if (buffer.size() == 0) throw Error(OBU_EFD, "fd " + std::to_string(fd) + " is not open");
  return apps::in_handle(fd, offset, buffer.size(), buffer.pages());
}

Argument Memory::out_handle(int fd, uint32_t offset) const {
  Argument handle = in_handle(fd, offset);
  handle.kind = Argument::Kind::kOutputHandle;
  return handle;
}

Mapped Memory::map(int fd, MapFlags flags, uint32_t offset) {
  const Mapped answer = send_map(fd, flags, offset);
  if (answer.result.ok()) update(fd, [](Record& record) { record.mapped = true; });
  return answer;
}

Result Memory::unmap(int fd) {
  const SharedBuffer buffer = buffer_of(fd);
  if (buffer.size() == 0) return OBU_EFD;
  const Result result = send_unmap(fd, 0, 0);
  if (!result.ok()) return result;
  update(fd, [](Record& record) { record.mapped = false; });
  return result;
}

// The shell's record belongs to the call, and ends without an unmap.
Result Memory::supply_pages(int fd) { return send_map(fd, MapFlags::kFdDelayed, 0).result; }

Mapped Memory::map(const SharedBuffer& buffer, MapFlags flags) {
  const int fd = open_fd(buffer);
  const Mapped answer = send_map(fd, flags, 0);
  if (answer.result.ok()) {
    update(fd, [&](Record& record) { record.standing_at = answer.address; });
  } else {
    forget(fd);
  }
  return answer;
}

Result Memory::unmap_at(uint64_t address) {
  std::unique_lock lock(mutex_);
  const auto found = std::find_if(records_.begin(), records_.end(),
                                  [=](const auto& entry) { return entry.second.standing_at == address; });
  if (found == records_.end()) return OBU_ENOMAPPING;
  const int fd = found->first;
  const uint64_t size = found->second.buffer.pages().size;
  lock.unlock();

  const Result result = send_unmap(kNoFd, address, size);
  if (result.ok()) forget(fd);
  return result;
}

Result Memory::drop_mappings(int fd, const SharedBuffer& buffer) const {
  const smq_phy_page pages = buffer.pages();
  return process_.request(link::DropMappings{fd, pages.addr, pages.size});
}

size_t Memory::records() const {
  const std::lock_guard guard(mutex_);
  return records_.size();
}

Mapped Memory::send_map(int fd, MapFlags flags, uint32_t offset) const {
  const SharedBuffer buffer = buffer_of(fd);
  if (buffer.size() == 0) return {OBU_EFD};
  const smq_phy_page pages = buffer.pages();
  const std::span page_bytes(reinterpret_cast<const uint8_t*>(&pages), sizeof pages);
  Mapped answer;
  answer.result = process_group_.call(process_group::kMemMap, pid_, fd, offset, flags,
                                      uint64_t{reinterpret_cast<uintptr_t>(buffer.data())}, in(page_bytes),
                                      out(answer.address), in(std::span<const uint8_t>()));
  return answer;
}

Result Memory::send_unmap(int fd, uint64_t address, uint64_t size) const {
  return process_group_.call(process_group::kMemUnmap, pid_, fd, address, size);
}

template <typename Change>
void Memory::update(int fd, Change change) {
  const std::lock_guard guard(mutex_);
  if (const auto found = records_.find(fd); found != records_.end()) change(found->second);
}

void Memory::forget(int fd) {
  std::unique_lock lock(mutex_);
  const auto record = records_.extract(fd);
  lock.unlock();  // so that the buffer goes without the mutex
}

}  // namespace kandrel::apps
