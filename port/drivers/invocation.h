// The records of one remote call: the message, the argument header with its return area, and what the
// invocation-queue driver writes into a dispatcher thread's local buffer.
//
// The application processor writes some of them, so none holds a pointer and all have one layout at both
// widths.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kandrel {

inline constexpr uint32_t kDriverPageSize = 4096;

constexpr uint64_t whole_pages(uint64_t size) {
  return (size + kDriverPageSize - 1) & ~uint64_t{kDriverPageSize - 1};
}

// The top byte of a physical address.
inline constexpr uint32_t kStreamIdShift = 56;

constexpr uint32_t stream_id_of(uint64_t physical) {
  return static_cast<uint32_t>(physical >> kStreamIdShift);
}
constexpr uint64_t without_stream_id(uint64_t physical) { return physical % (uint64_t{1} << kStreamIdShift); }
constexpr uint64_t with_stream_id(uint64_t physical, uint32_t stream_id) {
  return physical + (uint64_t{stream_id} << kStreamIdShift);
}

// What a scalars word counts. The arguments of a call stand in this order.
struct ArgumentCounts {
  explicit constexpr ArgumentCounts(uint32_t sc)
      : inputs(sc >> 16 & 0xff),
        outputs(sc >> 8 & 0xff),
        input_handles(sc >> 4 & 0xf),
        output_handles(sc & 0xf) {}

  constexpr uint32_t buffers() const { return inputs + outputs; }
  constexpr uint32_t handles() const { return input_handles + output_handles; }
  constexpr uint32_t total() const { return buffers() + handles(); }

  uint32_t inputs;
  uint32_t outputs;
  uint32_t input_handles;
  uint32_t output_handles;
};

// A run of physical memory.
struct alignas(8) smq_phy_page {
  uint64_t addr;
  uint64_t size;
};
static_assert(sizeof(smq_phy_page) == 16);

// The page entries of one argument.
struct smq_invoke_buf {
  int32_t num;
  int32_t pgidx;
};
static_assert(sizeof(smq_invoke_buf) == 8);

// A buffer has its address in the application as `pv`. A handle has its fd in the low word and its offset in
// the high one.
struct alignas(8) remote_arg64 {
  constexpr uint32_t fd() const { return static_cast<uint32_t>(pv); }
  constexpr uint32_t offset() const { return static_cast<uint32_t>(pv >> 32); }

  uint64_t pv;
  uint64_t len;
};
static_assert(sizeof(remote_arg64) == 16);

// The form of an argument header. The narrow one has 32-bit words in its arguments and page entries; any
// other value than kNarrow means the wide one.
enum class HeaderForm : uint32_t { kNarrow = 0, kWide = 1 };

// Set in a message's `ctx` by a caller that takes its answer through poll memory.
inline constexpr uint64_t kContextPolls = 1 << 4;

struct smq_invoke_msg {
  HeaderForm form;
  uint32_t reserved0;
  uint32_t pid;
  uint32_t tid;
  alignas(8) uint64_t ctx;
  uint32_t handle;
  uint32_t sc;
  smq_phy_page page;  // of the argument header; address 0 when the call has none
  uint32_t group;
  uint32_t reserved1;
};
static_assert(offsetof(smq_invoke_msg, pid) == 8 && offsetof(smq_invoke_msg, ctx) == 16 &&
              offsetof(smq_invoke_msg, page) == 32 && offsetof(smq_invoke_msg, group) == 48 &&
              sizeof(smq_invoke_msg) == 56);

// Where the driver has made the argument header visible. Twenty bytes count.
struct alignas(8) hdr_buf {
  uint64_t va;
  uint64_t pa;
  uint32_t size;
};
static_assert(offsetof(hdr_buf, size) == 16 && sizeof(hdr_buf) == 24);

// What the driver writes when it delivers a message.
struct getmsg_record {
  smq_invoke_msg msg;
  uint32_t valid;  // cleared by the thread that takes the message
  uint32_t reserved;
  hdr_buf hdr;
  uint32_t written;  // bytes of the local buffer; after OBU_ESMALLBUF, the capacity that it needs
  uint16_t static_slots;
  int16_t static_ranges;
};
static_assert(offsetof(getmsg_record, valid) == 56 && offsetof(getmsg_record, hdr) == 64 &&
              offsetof(getmsg_record, written) == 88 && offsetof(getmsg_record, static_ranges) == 94 &&
              sizeof(getmsg_record) == 96);

// Microseconds spent on each step of a timed call.
struct invoke_perf {
  enum Slot : uint32_t {
    kInvokeCount,  // 1 when the module was called
    kMapHeader,
    kMapPages,
    kGetArgs,
    kModInvoke,
    kPutArgs,
    kCleanCache,
    kUnmapPages,
    kHeaderUnmap,
    kResponse,
    kEarlyResponse,
    kStartTime,
    kSlotCount,
  };

  uint64_t slots[kSlotCount];
};
static_assert(sizeof(invoke_perf) == 96);

// The part of the argument header that travels back with the answer.
#pragma pack(push, 4)
struct return_area {
  static constexpr uint32_t kFds = 16;
  static constexpr uint32_t kCrcs = 64;

  uint64_t fd_list[kFds];    // released during the call, then zeros
  uint32_t crc_list[kCrcs];  // by buffer argument
  uint32_t done_marker;
  uint64_t timings[invoke_perf::kSlotCount];  // not aligned to 8: copy it as bytes
};
#pragma pack(pop)
static_assert(offsetof(return_area, crc_list) == 128 && offsetof(return_area, timings) == 388 &&
              sizeof(return_area) == 484);

// Offsets in `smq_invoke_header`, the argument header of a call of `arguments` arguments. The arguments come
// first.
struct HeaderLayout {
  constexpr HeaderLayout(HeaderForm form, uint32_t arguments)
      : entry_size(form == HeaderForm::kNarrow ? 8 : 16),
        page_lists(arguments * entry_size),
        pages(page_lists + arguments * sizeof(smq_invoke_buf)),
        returned(arguments * 40),
        size(returned + sizeof(return_area)) {}

  uint32_t entry_size;  // of an argument, and of a page entry
  uint32_t page_lists;  // a smq_invoke_buf for each argument
  uint32_t pages;
  uint32_t returned;  // the return area, at one offset in both forms
  uint32_t size;      // up to its end
};

enum class RangeType : uint8_t {
  kNone = 0,
  kOwnPages = 1,
  kInsideRange = 2,
  kStatic = 3,
  kStaticMap = 4,
  kInsideStaticMap = 5,
};

// One buffer of a call, or one static range. Its addresses are the application's.
struct buf_range {
  static constexpr int32_t kNoBuffer = 0x7fffffff;
  static constexpr uint8_t kRead = 1;
  static constexpr uint8_t kWrite = 2;

  RangeType type;
  alignas(8) uint64_t start_vaddr;  // rounded down to a page
  uint64_t end_vaddr;
  uint64_t extent_end;  // of the merged extent that holds the range
  uint64_t remote_va;   // the key of a static map, or 0
  uint32_t inner_count;
  int32_t buf_index;
  int32_t position;
  int32_t pgidx;  // among the page entries of the compact data
  int32_t num;
  uint32_t unused[3];
  uint64_t static_pa;
  uint64_t static_size;
  uint64_t v_offset;
  uint8_t perm;
  uint32_t smap;  // the shell's pointer to the static map; from the driver, not 0 only asks for the lookup
};
static_assert(offsetof(buf_range, remote_va) == 32 && offsetof(buf_range, pgidx) == 52 &&
              offsetof(buf_range, static_pa) == 72 && offsetof(buf_range, perm) == 96 &&
              offsetof(buf_range, smap) == 100 && sizeof(buf_range) == 104);

// Addresses in a local buffer. It starts with `pra`, where the driver puts the address of each buffer's first
// page. The compact data is an argument header of the wide form without its return area.
struct LocalBufferLayout {
  static constexpr uint32_t kArgumentSize = 8;
  static constexpr uint32_t kPointerSize = 4;

  constexpr LocalBufferLayout(uint64_t start, ArgumentCounts counts, uint32_t static_slots)
      : range_count(counts.buffers() + static_slots),
        range_pointers(start + uint64_t{counts.total()} * kArgumentSize),
        ranges(range_count == 0 ? range_pointers
                                : (range_pointers + uint64_t{range_count} * kPointerSize + 7) & ~uint64_t{7}),
        rpra(ranges + uint64_t{range_count} * sizeof(buf_range)),
        page_lists(rpra + uint64_t{counts.total()} * sizeof(remote_arg64)),
        pages(page_lists + uint64_t{counts.total()} * sizeof(smq_invoke_buf)) {}

  uint32_t range_count;
  uint64_t range_pointers;  // written by the shell
  uint64_t ranges;
  uint64_t rpra;  // the compact data: arguments, page lists and page entries
  uint64_t page_lists;
  uint64_t pages;
};

}  // namespace kandrel
