#include "platform/kandrel_process/memory_map.h"

#include "platform/base/bounds.h"
#include "platform/kandrel_process/src/mapping_context.h"

namespace kandrel {
namespace {

Status map_fd(const void* addr, size_t len, int prot, int flags, int fd, long offset, uint64_t* address) {
  REQUIRE(len != 0 && fd >= 0 && addr == nullptr && offset >= 0, OBU_EBADARG);
  REQUIRE((prot & ZEB_PROT_ACCESS_MASK) != 0 && (prot & ZEB_PROT_EXEC) == 0, OBU_EBADARG);
  PacketSender packet;
  TRY(packet.find_call());
  const FdMapRequest request{.fd = fd, .len = len, .flags = static_cast<uint32_t>(flags), .offset = offset};
  TRY(on_invoke_state(kandrel_invoke_fd_mmap_create, with_protection(request, prot), address));
  packet.send(LogPacketCode::kMapped, fd, flags);
  return OBU_SUCCESS;
}

Status unmap_fd(const void* addr, size_t len) {
  REQUIRE(addr != nullptr && len != 0, OBU_EBADARG);
  TRY(on_invoke_state(kandrel_invoke_fd_mmap_destroy, -1, address_of(addr), len));
  // The mapping has ended, whether or not this thread can report it.
  PacketSender::send_now(LogPacketCode::kUnmapped, -1, 0);
  return OBU_SUCCESS;
}

Status get_fd(int fd, void** vaddr, uint64_t* paddr) {
  TRY(PacketSender::send_now(LogPacketCode::kMapped, fd, 0));
  uint64_t address = 0;
  const Status status =
      on_invoke_state(kandrel_invoke_fd_mmap_get, fd, &address, paddr, nullptr, nullptr, true);
  if (vaddr == nullptr) return status;
  if (address > UINTPTR_MAX) TRACE_MEDIUM("uint64_t to void* conversion error %p %llx", vaddr, address);
  *vaddr = pointer_to(address);
  return status;
}

Status put_fd(int fd) {
  TRY(PacketSender::send_now(LogPacketCode::kMapped, fd, 0));
  return on_invoke_state(kandrel_invoke_fd_mmap_put, fd);
}

Status describe_fd(decltype(ZEB_mem_request_record::fd_info)& info) {
  REQUIRE(info.fd > 0, OBU_EFD);
  uint64_t address = 0;
  uint64_t physical = 0;
  uint32_t flags = 0;
  uint64_t length = 0;
  TRY(on_invoke_state(kandrel_invoke_fd_mmap_get, info.fd, &address, &physical, &flags, &length, false));
  info.physical = without_stream_id(physical);
  info.address = address;
  info.stream_id = stream_id_of(physical);
  info.flags = flags;
  info.length = length;
  return OBU_SUCCESS;
}

}  // namespace

Status kandrel_get_fd_info(ZEB_mem_request_record* request) {
  return LOG_IF_FAILED(describe_fd(request->fd_info), "Error 0x%x: %s failed for fd %d", __func__,
                       request->fd_info.fd);
}

Status kandrel_buffer_ref(int32_t fd, int32_t ref, uint32_t* va, uint32_t* size, uint32_t* sid) {
  return on_invoke_state(kandrel_invoke_static_map_fd_find, fd, ref, va, size, sid, BufferHolder::kShell);
}

Status kandrel_buffer_unref_locked(int32_t fd) {
  return on_invoke_state(kandrel_invoke_static_map_fd_find, fd, -1, nullptr, nullptr, nullptr,
                         BufferHolder::kShellLocked);
}

void kandrel_buffer_let_go(int32_t fd) { on_invoke_state(kandrel_invoke_fd_end_deferred_use, fd); }

Status kandrel_packet_buffer_ref(int32_t fd, int32_t ref, uint32_t* va, uint32_t* size, uint32_t* sid) {
  return on_invoke_state(kandrel_invoke_static_map_fd_find, fd, ref, va, size, sid, BufferHolder::kPacket);
}

Status kandrel_packet_buffer_undo(int32_t fd, int32_t ref) {
  return on_invoke_state(kandrel_invoke_static_map_fd_find, fd, ref, nullptr, nullptr, nullptr,
                         BufferHolder::kPacketUndo);
}

void kandrel_packet_buffer_keep(int32_t fd) { on_invoke_state(kandrel_invoke_fd_keep_drop, fd); }

void kandrel_packet_buffer_let_go(int32_t fd) { on_invoke_state(kandrel_invoke_fd_end_deferred_use, fd); }

void kandrel_packet_buffer_dropped(int32_t fd) {
  kandrel_packet_buffer_keep(fd);
  kandrel_packet_buffer_let_go(fd);
}

bool kandrel_is_tstack_flag_supported() { return gproc != nullptr && gproc->launch.tstack_supported; }

extern "C" {

void* ZEB_mmap2(void* addr, size_t len, int prot, int flags, int fd, long offset) {
  uint64_t address = 0;
  const Status status = LOG_IF_FAILED(
      map_fd(addr, len, prot, flags, fd, offset, &address),
      "Error 0x%x: %s failed for fd %d of length %zu bytes, flags 0x%x, prot 0x%x, offset 0x%lx\n", __func__,
      fd, len, flags, prot, offset);
  return status == OBU_SUCCESS ? pointer_to(address) : ZEB_MAP_FAILED;
}

void* ZEB_mmap(void* addr, size_t len, int prot, int flags, int fd, long offset) {
  return ZEB_mmap2(addr, len, prot, flags, fd, offset);
}

int ZEB_munmap2(void* addr, size_t len) {
  return LOG_IF_FAILED(unmap_fd(addr, len), "Error 0x%x: %s failed for addr 0x%p of length %zu bytes.\n",
                       __func__, addr, len);
}

int ZEB_munmap(void* addr, size_t len) { return ZEB_munmap2(addr, len); }

int ZEB_mmap_get(int fd, void** vaddr, uint64_t* paddr) {
  return LOG_IF_FAILED(get_fd(fd, vaddr, paddr), "Error 0x%x: %s failed\n", __func__);
}

int ZEB_mmap_put(int fd) { return LOG_IF_FAILED(put_fd(fd), "Error 0x%x: %s failed\n", __func__); }

int olmi_mmap_fd_getinfo(int32_t fd, uint32_t* len) {
  return on_invoke_state(kandrel_invoke_fd_getinfo, fd, len);
}

int olmi_addref_mmap(uint32_t vaddr, uint32_t len, uint32_t flags) {
  return on_invoke_state(kandrel_invoke_mmap_addref, vaddr, len, flags);
}

int olmi_release_mmap(uint32_t vaddr, uint32_t len) {
  return on_invoke_state(kandrel_invoke_mmap_release, vaddr, len);
}

int ZEB_thread_migrate() { return OBU_SUCCESS; }

}  // extern "C"

}  // namespace kandrel
