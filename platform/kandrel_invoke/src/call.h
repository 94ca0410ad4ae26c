// One call on its way through the engine, and the steps that it takes. It lives on the dispatcher thread's
// stack, so nothing of an earlier call can be mistaken for its own.
#pragma once

#include <kandrel/remote.h>

#include <array>
#include <span>

#include "platform/base/bounds.h"
#include "platform/kandrel_invoke/invoke.h"
#include "platform/kandrel_invoke/static_maps.h"

namespace kandrel {

// The arguments as the driver wrote them into the local buffer, up to the last byte that it wrote.
struct CompactData {
  // The header check has made sure that every argument is there.
  remote_arg64 argument(uint32_t index) const {
    return read_at<remote_arg64>(bytes, index * sizeof(remote_arg64)).value_or(remote_arg64{});
  }

  bool has_pages(uint64_t first, uint64_t count) const {
    return fits(pages_offset + first * sizeof(smq_phy_page), count * sizeof(smq_phy_page), bytes.size());
  }

  // All zero for an entry that was not written.
  smq_phy_page page(uint32_t index) const {
    return read_at<smq_phy_page>(bytes, pages_offset + uint64_t{index} * sizeof(smq_phy_page))
        .value_or(smq_phy_page{});
  }

  Bytes bytes;
  uint32_t pages_offset = 0;
};

struct Call {
  static constexpr uint32_t kMostHandles = 30;

  Call(invoke_thread_ctx& thread, const smq_invoke_msg& message)
      : ctx(thread), msg(message), counts(message.sc) {}

  // False for a static range.
  bool names_buffer(const buf_range& range) const {
    return static_cast<uint32_t>(range.buf_index) < counts.buffers();
  }
  bool names_input(const buf_range& range) const {
    return static_cast<uint32_t>(range.buf_index) < counts.inputs;
  }

  // Once the header has been copied.
  return_area& returned() const {
    return *reinterpret_cast<return_area*>(hdr + HeaderLayout(msg.form, counts.total()).returned);
  }

  invoke_thread_ctx& ctx;
  const smq_invoke_msg msg;
  const ArgumentCounts counts;

  hdr_buf hdr_info{};
  uint8_t* hdr = nullptr;  // the copy of the header, which goes back with the answer

  // Set only when the header has been accepted.
  remote_arg* pra = nullptr;
  CompactData rpra;
  std::span<buf_range* const> br;

  MemoryObject pages_mem;

  // The fds on which the call holds a reference. The module may overwrite those in `pra`.
  std::array<int32_t, kMostHandles> held_fds;
  uint32_t held_fd_count = 0;
};

// The standing map that a range of an accepted call holds a reference on, or null.
inline static_map* linked_map(const buf_range& range) { return pointer_to<static_map>(range.smap); }

// Copies the header, checks it against the local buffer and links the ranges to their standing maps. A
// refusal leaves the local buffer untouched.
Status kandrel_dsp_map_header(Call& call, const hdr_buf& header, const local_buffer& lbuf);

void kandrel_build_ranges_update_smap(Call& call);
Status kandrel_mem_virt_create(Call& call);

// Registers the buffers' pages with `pages_mem`, and takes a reference on the fd of each handle.
Status kandrel_dsp_get_pages_user(Call& call);

// Drops the call's references, frees idle fd maps and lists their fds in the return area.
void kandrel_dsp_unmap_pages(Call& call);

// Completes `pra`, and records what the buffers need before the module runs, and after it. The second
// answers the failure of a buffer's record, which it has logged; the output handles' are only logged.
Status get_remote_args(Call& call);
Status put_remote_args(Call& call);

// Performs all that is recorded. It cannot fail: the last resort is to flush the whole cache.
void kandrel_invoke_cache_clean(Call& call);

// At once, for the listener, which reads its inputs long before its call ends.
Status kandrel_invalidate_input_buffers(const Call& call);

// Store the CRCs of a run of buffers, and the timings, in the return area.
void kandrel_invoke_update_crc(const Call& call, uint32_t first, uint32_t count);
void kandrel_invoke_update_perf(const Call& call, const invoke_perf& perf);

}  // namespace kandrel
