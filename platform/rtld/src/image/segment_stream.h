// Streams segments on the worker pool. Each gets a job that hashes it, which posts another that reads it, so
// one segment is hashed while the next is read. The reads of the whole process take turns.
#pragma once

#include <atomic>

#include "platform/rtld/src/image/load.h"

namespace kandrel {

// One loadable segment and where its file bytes go.
struct SegmentTransfer {
  uint32_t index = 0;  // of its program header
  uint32_t file_offset = 0;
  uintptr_t loaded = 0;
  MutableBytes destination;
  seg_perf* times = nullptr;

  // For the trace lines.
  [[nodiscard]] void* first() const { return pointer_to(loaded); }
  [[nodiscard]] void* last() const { return pointer_to(loaded + destination.size() - 1); }
  [[nodiscard]] unsigned long long size() const { return destination.size(); }
};

struct work_block {
  static constexpr int32_t kFailed = -1;

  const Load* load = nullptr;
  SegmentTransfer segment;
  std::atomic<int32_t> bytes_read = 0;  // written by the read job only
  vuro_sem_t* progress = nullptr;       // raised after every change of it
};

struct mt_seg_job {
  int result = 0;
  work_block work;  // not first: the pool tells jobs apart by their addresses
};

class SegmentStream {
 public:
  explicit SegmentStream(const Load& load) : load_(load) {}
  SegmentStream(const SegmentStream&) = delete;
  SegmentStream& operator=(const SegmentStream&) = delete;
  ~SegmentStream();

  // After a failure nothing more may be posted.
  [[nodiscard]] bool post(const SegmentTransfer& segment);

  // Waits for all that was posted, which it must before the stream is destroyed. True when all of it was read
  // and has the right hash.
  [[nodiscard]] bool finish();

 private:
  bool collect();

  const Load& load_;
  std::array<mt_seg_job, kMaxProgramHeaders> jobs_;
  int32_t posted_ = 0;
  bool post_failed_ = false;
};

}  // namespace kandrel
