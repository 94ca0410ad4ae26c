#include "platform/kandrel_process/process_group.h"

#include <kandrel/skeleton_table.h>

#include "platform/base/bounds.h"
#include "platform/kandrel_process/process.h"
#include "platform/kandrel_process/src/mapping_context.h"

namespace kandrel {
namespace {

constexpr int32_t kNoFd = -1;
constexpr uint32_t kFlagsUnknown = 0xffff;

struct MapOrder {
  int32_t fd;
  uint32_t offset;
  uint32_t flags;
  uint64_t vaddrin;
  smq_phy_page page;
};

Status record_fd(kandrel_invoke_process& state, const MapOrder& order) {
  return kandrel_invoke_static_map_fd_alloc(state, order.fd, order.offset, order.page.size, order.page,
                                            order.flags, false);
}

Status record_and_map_fd(kandrel_invoke_process& state, const MapOrder& order, uint64_t* vaddrout) {
  TRY(record_fd(state, order));
  const FdMapRequest whole{.fd = order.fd, .len = order.page.size, .flags = order.flags};
  if (kandrel_invoke_fd_mmap_create(state, whole, vaddrout) == OBU_SUCCESS) return OBU_SUCCESS;
  kandrel_invoke_static_map_fd_free(state, order.fd);
  return fail(OBU_EADDRESS);
}

Status map_by_flags(kandrel_invoke_process& state, const MapOrder& order, uint64_t* vaddrout) {
  switch (order.flags) {
    case kMapStatic:
    case kMapStandalone:
    case kMapProtectedZone:
      REQUIRE(order.offset == 0, OBU_EBADARG);
      [[fallthrough]];
    case kMapAdded:
    case kMapAdded5:
    case kMapAdded9:
    case kMapGlobal3:
    case kMapGlobal4:
    case kMapGlobal8:
      return kandrel_invoke_mmap_create(state, order.fd, order.flags, order.vaddrin, order.page, vaddrout);
    case kMapNothing4:
    case kMapNothing6:
      return OBU_SUCCESS;
    case kMapFdDelayed:
    case kMapFdUnmapped:
    case kMapFdPrivateDelayed:
      return record_fd(state, order);
    case kMapFd:
    case kMapFdPrivate:
      return record_and_map_fd(state, order, vaddrout);
    default:
      LOG_ERROR("%s unsupported flags 0x%x", "olmi_process_group_mem_map", order.flags);
      return fail(OBU_EREFUSED);
  }
}

Status unmap_by_flags(kandrel_invoke_process& state, uint32_t flags, int32_t fd, uint64_t vaddrin,
                      uint64_t len) {
  switch (flags) {
    case kMapStatic:
    case kMapStandalone:
    case kMapAdded:
    case kMapAdded5:
    case kMapAdded9:
    case kMapGlobal4:
    case kMapGlobal8:
      return kandrel_invoke_mmap_destroy(state, vaddrin, len);
    case kMapFdDelayed:
    case kMapFdUnmapped:
    case kMapFdPrivateDelayed:
      return kandrel_invoke_static_map_fd_free(state, fd);
    case kMapFd:
    case kMapFdPrivate:
      TRACE_MAPPING("%s fd %d len 0x%llx", "kandrel_invoke_fd_mmap_destroy", fd, len);
      return kandrel_invoke_static_map_fd_unmap(state, fd);
    default:
      return fail(OBU_EREFUSED);
  }
}

Status olmi_process_group_mem_unmap(int32_t pgid, int32_t fd, uint64_t vaddrin, uint64_t len) {
  const char* const name = __func__;
  uint32_t flags = kFlagsUnknown;
  TRACE_MAPPING("%s: uprocess pgid %d fd %d raddr %llx flags 0x%x", name, pgid, fd, vaddrin, flags);
  const auto unmap = [&] {
    REQUIRE(on_invoke_state(kandrel_invoke_find_map, fd, vaddrin, len, &flags) == OBU_SUCCESS,
            OBU_ENOMAPPING);
    TRACE_MAPPING("%s found map for fd %d buf 0x%llx len 0x%llx flags 0x%x", name, fd, vaddrin, len, flags);
    TRY(on_invoke_state(unmap_by_flags, flags, fd, vaddrin, len));
    return PacketSender::send_now(LogPacketCode::kUnmapped, fd, flags);
  };
  const Status status = unmap();
  return LOG_IF_FAILED(
      status, "Error 0x%x(Vuro error: 0x%x): %s failed for pidA %d fd %d raddr %llx flags 0x%x len 0x%llx", 0,
      name, pgid, fd, vaddrin, flags, len);
}

Status olmi_process_group_mmap64(int32_t pgid, uint32_t flags, uint64_t vaddrin, const uint8_t* pages,
                                 uint32_t pagesLen, uint64_t* vaddrout) {
  return olmi_process_group_mem_map(pgid, kNoFd, 0, flags, vaddrin, pages, pagesLen, vaddrout, nullptr, 0);
}

Status olmi_process_group_munmap(int32_t pgid, uint32_t vaddrin, int32_t len) {
  TRACE_HIGH("%s pgid %d vaddrin 0x%x len 0x%x", __func__, pgid, vaddrin, len);
  return olmi_process_group_mem_unmap(pgid, kNoFd, vaddrin, int64_t{len});
}

Status olmi_process_group_munmap64(int32_t pgid, uint64_t vaddrin, uint64_t len) {
  TRACE_HIGH("%s pgid %d vaddrin 0x%llx len 0x%llx", __func__, pgid, vaddrin, len);
  return LOG_IF_FAILED(olmi_process_group_mem_unmap(pgid, kNoFd, vaddrin, len),
                       "Error:%x: olmi_process_group_unmap64 failed for pgid %d addr 0x%llx len 0x%llx", pgid,
                       vaddrin, len);
}

Status olmi_process_group_remote_process_state_dump(int32_t /*pgid*/, uint32_t /*flags*/,
                                                    const smq_phy_page* /*pages*/, uint32_t /*count*/) {
  return kandrel_debug_user_state_log();
}

using Int = skel::In<int32_t>;
using Word = skel::In<uint32_t>;
using Wide = skel::In<uint64_t>;
using ByteList = skel::InSequence<uint8_t>;
using WordList = skel::InSequence<uint32_t>;
using PageList = skel::InSequence<smq_phy_page>;
using skel::InString;
using skel::method;
using skel::Out;
using skel::retired;

constexpr skel::Method kMethods[] = {
    retired<Int>,  // create
    method<olmi_process_group_destroy, Int>,
    method<olmi_process_group_mmap, Int, Word, Word, ByteList, Out<uint32_t>>,
    method<olmi_process_group_munmap, Int, Word, Int>,
    method<olmi_process_group_mmap64, Int, Word, Wide, ByteList, Out<uint64_t>>,
    method<olmi_process_group_munmap64, Int, Wide, Wide>,
    retired<Int, InString, ByteList, PageList>,              // create_mpd
    retired<Int, InString, ByteList, PageList, Word, Word>,  // create_mpd_attrs
    retired<Int, InString, PageList>,                        // create_staticpd
    retired<Int, Out<uint8_t>>,                              // get_tz_secure_channel
    method<olmi_process_group_mem_map, Int, Int, Word, Word, Wide, ByteList, Out<uint64_t>, ByteList>,
    method<olmi_process_group_mem_unmap, Int, Int, Wide, Wide>,
    retired<Word, Wide, Word, WordList, WordList, WordList, WordList>,  // mdctx_manage
    method<olmi_process_group_remote_process_state_dump, Int, Word, PageList>,
    retired<Int, Word, skel::InSequence<uint64_t>, Word>,      // serve_root_request
    retired<Word, ByteList, Out<uint32_t>>,                    // power_control
    retired<Int, ByteList, PageList>,                          // create2
    retired<Int, Word, ByteList, skel::OutSequence<uint8_t>>,  // kernel_dispatch
};

}  // namespace

Status olmi_process_group_mem_map(int32_t pgid, int32_t fd, uint32_t offset, uint32_t flags, uint64_t vaddrin,
                                  const uint8_t* pages, uint32_t pagesLen, uint64_t* vaddrout,
                                  const uint8_t* /*reserved*/, uint32_t /*reservedLen*/) {
  TRACE_MAPPING("%s pgid %d flags 0x%x fd %d vaddr 0x%llx pageSize %d", __func__, pgid, flags, fd, vaddrin,
                pagesLen);
  const auto map = [&] {
    REQUIRE(vaddrout != nullptr, OBU_EBADARG);
    *vaddrout = 0;
    const auto page = read_at<smq_phy_page>({pages, pagesLen}, 0);
    if (!page || pagesLen != sizeof(*page) || !is_aligned(vaddrin, kPageSize)) return fail(OBU_EBADARG);
    TRY(on_invoke_state(map_by_flags, MapOrder{fd, offset, flags, vaddrin, *page}, vaddrout));
    return PacketSender::send_now(LogPacketCode::kMapped, fd, flags);
  };
  return LOG_IF_FAILED(
      map(),
      "Error 0x%x(VuRO error: 0x%x): %s failed for pidA %d fd %d offset 0x%x vaddrin 0x%llx flags 0x%x", 0,
      __func__, pgid, fd, offset, vaddrin, flags);
}

Status olmi_process_group_mmap(int32_t pgid, uint32_t flags, uint32_t vaddrin, const uint8_t* pages,
                               uint32_t pagesLen, uint32_t* vaddrout) {
  TRACE_HIGH("%s pgid %d vaddrin 0x%x flags 0x%x pagesLen 0x%x", __func__, pgid, vaddrin, flags, pagesLen);
  uint64_t address = 0;
  const Status status = olmi_process_group_mmap64(pgid, flags, vaddrin, pages, pagesLen, &address);
  if (vaddrout != nullptr) *vaddrout = static_cast<uint32_t>(address);
  return status;
}

int32_t olmi_process_group_skel_invoke(uint32_t sc, remote_arg* pra) {
  return skel::dispatch(kMethods, 0, sc, pra);
}

}  // namespace kandrel
