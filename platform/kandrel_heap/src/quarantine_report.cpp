#include "platform/kandrel_heap/src/quarantine_report.h"

#include "platform/base/log.h"
#include "platform/base/mutex.h"
#include "platform/kandrel_heap/src/call_stack.h"
#include "platform/kandrel_heap/src/dump_file.h"

namespace kandrel::heap {
namespace {

constexpr int kClosed = -1;

constinit PiMutex dump_mutex;  // the monitors of all heaps share the dump
constinit int fd = kClosed;
constinit uint32_t cnt = 0;

void open_dump(const mem_heap_type& heap) {
  DumpFile file = wosk_get_dwb_outfile({"wosk_uaf_block_info_", kAppEndSuffix});
  if (file.stream == nullptr) return;
  wosk_log_dwb_header(heap, nullptr, file.stream.get());
  end_dump_text(file);
  LOG_HIGH("DWB: header written to : %s", file.path.get());
  fd = open_for_records(file.path.get());
  TRACE_LOW("file_name: %s fd: %d", file.path.get(), fd);
}

void wosk_log_uaf_blocks_info(const mem_heap_type& heap, const Block& block) {
  const wosk_block_record record = describe_block(heap, block, cnt++).record;
  libc::write(fd, &record, sizeof record);
}

void close_dump() {
  TRACE_LOW("close file fd: %d", fd);
  libc::close(std::exchange(fd, kClosed));
}

}  // namespace

void uaf_raise_exception(UafError code) {
  const Frame frame = own_frame();
  LOG_FATAL("UAF_FATAL : \"err code \"x1: 0x%x x2: 0x%x x3: 0x%x", static_cast<uint32_t>(code),
            walk_callstack(frame, 2, 0, nullptr), walk_callstack(frame, 3, 0, nullptr));
  raise_heap_exception();
}

int wosk_get_uaf_blocks(const mem_heap_type& heap, const Block& block, UafDumpStep step) {
  const std::lock_guard guard(dump_mutex);
  if (step == UafDumpStep::kOpen) {
    open_dump(heap);
  } else if (fd >= 0) {
    wosk_log_uaf_blocks_info(heap, block);
    if (step == UafDumpStep::kAddAndClose) close_dump();
  }
  return fd;
}

}  // namespace kandrel::heap
