// Takes a call's argument header and checks it against what the driver wrote into the local buffer.
#include <algorithm>
#include <cstring>

#include "platform/kandrel_invoke/log_packet.h"
#include "platform/kandrel_invoke/src/call.h"

namespace kandrel {
namespace {

// Copies a call's header into the thread's own buffer, then checks the local buffer against it
// before the call gets any pointer into that buffer. The steps of map_header build on one another:
// the copied page lists give the number of page entries, that number gives the size demanded of
// the compact data, and static maps are looked up once the ranges have passed. The first failed
// check ends the sequence, and its status is logged and returned.
constexpr char kMapHeader[] = "kandrel_dsp_map_header";

uint64_t smq_data_size(ArgumentCounts counts, uint64_t pages) {
  return uint64_t{counts.total()} * (sizeof(remote_arg64) + sizeof(smq_invoke_buf)) +
         pages * sizeof(smq_phy_page);
}

// The buffer only grows and serves the thread's later calls. Pointer and capacity change after the
// null check, so a failed growth leaves both fields as they were.
Status reserve_copy(invoke_thread_ctx& ctx, uint32_t size) {
  if (size <= ctx.hdr_copy_capacity) return OBU_SUCCESS;
  void* grown = rpc_stack_realloc(ctx.hdr_copy, size);
  REQUIRE(grown != nullptr, OBU_ESTACKHEAP);
  ctx.hdr_copy = static_cast<uint8_t*>(grown);
  ctx.hdr_copy_capacity = size;
  return OBU_SUCCESS;
}

// The copy always has room for the tables and the return area, however short the header is.
Status copy_header(Call& call, const hdr_buf& header) {
  invoke_thread_ctx& ctx = call.ctx;
  call.hdr_info = header;
  TRY(reserve_copy(ctx, std::max(header.size, HeaderLayout(call.msg.form, call.counts.total()).size)));
  uint8_t* end = std::copy_n(pointer_to<const uint8_t>(header.va), header.size, ctx.hdr_copy);
  // Clears to the full capacity, not just to the end of the layout, so nothing of an earlier,
  // longer header remains and list entries past a short header read as zero.
  std::fill(end, ctx.hdr_copy + ctx.hdr_copy_capacity, 0);
  call.hdr = ctx.hdr_copy;
  return OBU_SUCCESS;
}

// The table must reach past the last entry that a list names: pgidx 5 with num 3 needs 8 entries,
// and num 0 still counts as one, so pgidx 5 then needs 6. The sums are 64-bit and cannot wrap.
uint64_t count_page_entries(const Call& call) {
  const HeaderLayout layout(call.msg.form, call.counts.total());
  const auto* lists = reinterpret_cast<const smq_invoke_buf*>(call.hdr + layout.page_lists);
  auto pages = static_cast<int64_t>(call.msg.page.size / kPageSize);
  for (const smq_invoke_buf& list : std::span(lists, call.counts.total())) {
    pages = std::max(pages, int64_t{list.pgidx} + std::max<uint32_t>(list.num, 1));
  }
  return pages;
}

void note_for_dumps(const Call& call, uint64_t pages) {
  last_call_record& record = call.ctx.last_call;
  record.hdr_pages = static_cast<int32_t>(call.msg.page.size / kPageSize);
  record.nPages = static_cast<int32_t>(pages);
  record.smq_total_size = static_cast<uint32_t>(smq_data_size(call.counts, pages));
  std::memcpy(record.hdr_snapshot.data(), call.hdr, record.hdr_snapshot.size());
}

// The compact data, if the driver has written as much of it as the header promises.
std::optional<CompactData> find_compact_data(const Call& call, const local_buffer& lbuf,
                                             const LocalBufferLayout& layout, uint64_t pages) {
  const uint32_t arguments = call.counts.total();
  // Demands at most one page entry for each argument: 3 arguments with 10 entries need only 3
  // here. The has_pages checks cover the entries that handles and ranges use.
  const uint64_t size =
      smq_data_size(call.counts, arguments == 0 ? pages : std::min<uint64_t>(pages, arguments));
  // The smaller size bounds the view, so a reported size above the capacity does not extend it
  // past the buffer.
  const Bytes written(static_cast<const uint8_t*>(lbuf.invoke_buf),
                      std::min(lbuf.invoke_buf_size, lbuf.capacity));
  const uint64_t offset = layout.rpra - address_of(lbuf.invoke_buf);
  if (fits(offset, size, written.size())) {
    return CompactData{written.subspan(offset), static_cast<uint32_t>(layout.pages - layout.rpra)};
  }
  LOG_RING_AND_APPS(
      "%s *rpra %p smq_total_size 0x%x inv_buf.invoke_buf %p, inv_buf.invoke_buf_size 0x%x handle 0x%x, "
      "sc 0x%x tn %p",
      kMapHeader, pointer_to(layout.rpra), static_cast<uint32_t>(size), lbuf.invoke_buf, lbuf.invoke_buf_size,
      call.msg.handle, call.msg.sc, &call.ctx);
  return std::nullopt;
}

// register_pages uses the buffer index and pages of such a range without a test of its own. With
// num at 0 or below its loop does not run, so there is nothing to check.
bool is_sound(const Call& call, const CompactData& data, const buf_range& range) {
  if (range.type != RangeType::kOwnPages || range.num <= 0) return true;
  return call.names_buffer(range) && range.pgidx >= 0 && data.has_pages(range.pgidx, range.num);
}

std::span<buf_range* const> write_range_pointers(const LocalBufferLayout& layout, uint32_t used) {
  const std::span pointers(pointer_to<buf_range*>(layout.range_pointers), layout.range_count);
  buf_range* range = pointer_to<buf_range>(layout.ranges);
  for (buf_range*& pointer : pointers) pointer = range++;
  return pointers.first(used);
}

Status adopt_local_buffer(Call& call, const local_buffer& lbuf, uint64_t pages) {
  const ArgumentCounts counts = call.counts;
  const LocalBufferLayout layout(address_of(lbuf.invoke_buf), counts, lbuf.static_slots);
  REQUIRE(is_aligned(layout.range_pointers, alignof(buf_range*)), OBU_ENOTFOUND);
  REQUIRE(smq_data_size(counts, pages) <= call.msg.page.size, OBU_ESIZE);
  // Has to precede the sum below: with no buffers, a count of -1 would turn `used` into
  // 4294967295.
  REQUIRE(lbuf.static_ranges >= 0 && lbuf.static_ranges <= lbuf.static_slots, OBU_ESIZE);
  const std::optional<CompactData> data = find_compact_data(call, lbuf, layout, pages);
  if (!data) return fail(OBU_ESIZE);
  // hold_fd reads a handle's page by argument index, after one entry for each buffer: with 2
  // buffers and 1 handle, entry 2 must exist.
  REQUIRE(counts.handles() == 0 || data->has_pages(counts.buffers(), counts.handles()), OBU_ESIZE);

  const uint32_t used = counts.buffers() + lbuf.static_ranges;
  for (const buf_range& range : std::span(pointer_to<const buf_range>(layout.ranges), used)) {
    REQUIRE(is_sound(call, *data, range), OBU_ESIZE);
  }

  call.pra = static_cast<remote_arg*>(lbuf.invoke_buf);
  call.rpra = *data;
  call.br = write_range_pointers(layout, used);
  return OBU_SUCCESS;
}

Status map_header(Call& call, const hdr_buf& header, const local_buffer& lbuf) {
  // The signed view refuses 0 and sizes with the top bit set, so the page count cannot start below
  // zero.
  REQUIRE(static_cast<int64_t>(call.msg.page.size) >= 1, OBU_ENOHEADER);
  TRY(copy_header(call, header));
  const uint64_t pages = count_page_entries(call);
  note_for_dumps(call, pages);
  TRY(adopt_local_buffer(call, lbuf, pages));
  kandrel_build_ranges_update_smap(call);
  send_log_packet(LogPacketCode::kMapped, call.msg);
  return OBU_SUCCESS;
}

}  // namespace

Status kandrel_dsp_map_header(Call& call, const hdr_buf& header, const local_buffer& lbuf) {
  return LOG_IF_FAILED(map_header(call, header, lbuf),
                       "Error 0x%x : %s failed for pid %u, tid %u, handle 0x%x, sc 0x%x\n", __func__,
                       call.msg.pid, call.msg.tid, call.msg.handle, call.msg.sc);
}

}  // namespace kandrel
