// Shared buffers that the shell knows for longer than one call: as fds, and as standing maps.
//
//   const int fd = shell.memory().open_fd(buffer);
//   shell.memory().map(fd).result.check();  // a module finds it with ZEB_mmap_get
//   ...
//   shell.memory().close_fd(fd).check();
//
// Any thread may call, the listener included: no lock is held while the shell is called.
#pragma once

#include <map>

#include "host/apps/module.h"
#include "host/apps/process.h"

namespace kandrel::apps {

// The shell knows further kinds, which only record a range.
enum class MapFlags : uint32_t {
  // For an fd.
  kFd = 2,                   // mapped at once
  kFdDelayed = 3,            // mapped when hosted code asks
  kFdUnmapped = 0x10,        // for its physical address
  kFdPrivate = 0x11,         // as kFd, but hosted code can take no reference
  kFdPrivateDelayed = 0x12,  // as kFdDelayed, likewise
  // For a buffer.
  kStatic = 0,  // a call's buffers that lie in it reach the module at this map's addresses
  kStandalone = 6,
};

struct Mapped {
  Result result;
  uint64_t address = 0;  // in the shell; 0 for an fd that is not mapped at once
};

class Memory {
 public:
  static constexpr int kNoFd = -1;

  Memory(std::shared_ptr<Connection> connection, Process& process, uint32_t pid);

  // Throws an Error when physical memory has no room.
  SharedBuffer allocate(size_t size) const { return pool_.allocate_or_throw(size); }

  // A number for the buffer, which stays allocated until that is closed. Numbers count up from 0x400 and
  // are not used again, and the shell's own file reads and memory requests (heap growth, forwarded log
  // lines) take theirs from the same count: once a library has been opened, the application's first is
  // 0x401, or 0x402 with log forwarding.
  int open_fd(const SharedBuffer& buffer);

  // Unmaps it first if need be. One rule holds for every fd, however it reached the shell: while the shell
  // still maps its pages (hosted code's own mapping, a queue in it, a packet's reference, a call in flight
  // that brought them, or the application's own map while any of those holds it), the close is refused with
  // OBU_EMAPREFS (0x80000485), and the fd stays open with its buffer allocated. For a mapped fd the shell
  // refuses to end its record, and logs "Error 0x80000485: kandrel_invoke_static_map_fd_free failed, fd N",
  // the failure of olmi_process_group_mem_unmap and that of open_mod_table_handle_invoke for handle 0x1; for
  // any other fd only the shell's mappings remain, and nothing is logged. Once the shell has let go, the
  // close succeeds. OBU_EFD, here and below, for a number that is not open.
  Result close_fd(int fd);

  // Another owner of its buffer; empty when it is not open.
  SharedBuffer buffer_of(int fd) const;

  // The same for the fd or standing map whose buffer starts at this address of the application.
  SharedBuffer buffer_at(uint64_t address) const;

  // The fd as an argument of a call, with its pages. With `apps::in_handle(fd, offset, size)` the shell asks
  // for them only when hosted code needs them.
  Argument in_handle(int fd, uint32_t offset = 0) const;
  Argument out_handle(int fd, uint32_t offset = 0) const;

  Mapped map(int fd, MapFlags flags = MapFlags::kFd, uint32_t offset = 0);

  // OBU_EMAPREFS while hosted code holds a reference.
  Result unmap(int fd);

  // Gives the shell the pages of an fd that a call has brought without them.
  Result supply_pages(int fd);

  // A standing map, which keeps the buffer allocated until it is unmapped by its address.
  Mapped map(const SharedBuffer& buffer, MapFlags flags = MapFlags::kStatic);
  Result unmap_at(uint64_t address);

  // Asks the shell whether the application may free these pages of an fd, or of kNoFd. The shell removes its
  // mappings itself when it lets go of them, and never for this: while one still holds any of the pages, it
  // answers OBU_EMAPREFS and they stay mapped. For an fd only its own mappings and the calls in flight that
  // brought it count; for kNoFd, as apps_mem asks for what it has lent the shell's heaps and loader, every
  // mapping and call in flight counts, whatever fd it came by, and so does a pool that holds the pages.
  Result drop_mappings(int fd, const SharedBuffer& buffer) const;

  // Fds and standing maps.
  size_t records() const;

 private:
  struct Record {
    SharedBuffer buffer;
    bool mapped = false;
    std::optional<uint64_t> standing_at;  // a standing map has an fd of its own
  };

  Mapped send_map(int fd, MapFlags flags, uint32_t offset) const;
  Result send_unmap(int fd, uint64_t address, uint64_t size) const;
  template <typename Change>
  void update(int fd, Change change);
  void forget(int fd);

  PagePool& pool_;
  Interface process_group_;
  Process& process_;
  uint32_t pid_;
  mutable std::mutex mutex_;
  std::map<int, Record> records_;  // by fd
  int next_fd_ = 0x400;            // above the file handles of apps_std
};

}  // namespace kandrel::apps
