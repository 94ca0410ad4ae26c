#include "platform/rtld/src/image/segment_stream.h"

#include "platform/base/mutex.h"
#include "platform/rtld/src/image/pool_jobs.h"
#include "platform/security/signature.h"

namespace kandrel {
namespace {

constexpr uint32_t kChunkSize = 16 * kKiB;

// Jobs that share a descriptor must not come between one another's seek and read.
constinit Mutex mt_read_mutex;

bool read_segment(const work_block& work) {
  const LibraryFile& file = work.load->file;
  const SegmentTransfer& segment = work.segment;
  TRACE_HIGH("seeking: %d at offset:%d\n", file.descriptor, segment.file_offset);
  if (!file.seek(segment.file_offset)) return REFUSE("lseek failed (0x%X B)", segment.file_offset);
  const uint64_t start = rtld_get_time_us(file.hooks);
  TRACE_HIGH("Going to read %d bytes at local offset:%d\n", segment.destination.size(), 0);
  if (!file.read(segment.destination)) return false;
  segment.times->fileread = rtld_get_time_us(file.hooks) - start;
  return true;
}

void mt_read_seg(void* argument) {
  auto& work = *static_cast<work_block*>(argument);
  TRACE_HIGH("---> mt_read_seg ,work_block: %p\n", &work);
  const std::lock_guard guard(mt_read_mutex);
  const bool complete = read_segment(work);
  work.bytes_read = complete ? static_cast<int32_t>(work.segment.size()) : work_block::kFailed;
  work.load->hooks.sem_up(work.progress);
  if (!complete) LOG_ERROR("Error: seek or read failed  on fd: %d", work.load->file.descriptor);
  TRACE_HIGH("SUCCESS: mt_read_seg: %d bytes read at %d", work.bytes_read.load(), work.segment.file_offset);
}

// Feeds the hash until the read job has finished or failed. A wake-up may bring nothing new.
bool hash_as_it_arrives(const work_block& work, SigVerifyStreamHash& state) {
  const rtld_vtbl& hooks = work.load->hooks;
  const MutableBytes bytes = work.segment.destination;
  int32_t hashed = 0;
  do {
    hooks.sem_down(work.progress);
    const int32_t read = work.bytes_read;
    const int32_t available = read - hashed;
    TRACE_HIGH("bytes_to_stream: %d", available);
    if (available > 0) {
      const uint64_t start = rtld_get_time_us(hooks);
      if (hooks.stream_feed(&state, &bytes[hashed], available) != 0)
        return REFUSE("Error streaming to hash  %d bytes ", available);
      work.segment.times->streamverify += rtld_get_time_us(hooks) - start;
    }
    hashed = read;
    TRACE_HIGH("total_hashed: %d", hashed);
  } while (hashed != work_block::kFailed && static_cast<size_t>(hashed) < bytes.size());
  TRACE_HIGH("total read is: %d", hashed);
  return true;
}

bool collect_read_job(work_block& work) {
  TRACE_HIGH("collecting read thread for seg [%d]: ", work.segment.index);
  if (!collect_job(work.load->hooks, &work)) return REFUSE("Collecting read thread failed");
  TRACE_HIGH("collected [#%d]: ", work.segment.index);
  return true;
}

bool read_and_verify(work_block& work) {
  const rtld_vtbl& hooks = work.load->hooks;
  const RtldPtr<SigVerifyStreamHash> state(rtld_new<SigVerifyStreamHash>());
  if (!state) return REFUSE("failed to alloc %d bytes", sizeof *state);
  if (hooks.stream_start(work.load->verification, work.segment.index, state.get()) != 0) {
    return REFUSE("segment: %d hash stream init failed", work.segment.index);
  }
  const ExtraWorker extra(hooks);
  if (hooks.pool_post(mt_read_seg, &work) != OBU_SUCCESS)
    return REFUSE("posting job to worker thread failed");
  const bool hashed = hash_as_it_arrives(work, *state);
  if (!collect_read_job(work) || !hashed) return false;
  return hooks.stream_finish(state.get()) == 0 || REFUSE("Streaming Hash Finalize error");
}

void trace_start(const SegmentTransfer& segment) {
  const uint32_t size = segment.destination.size();
  TRACE_HIGH("---> mt_verify_seg: mt_read_seg=:%p offset:%d filesz:%d", reinterpret_cast<void*>(mt_read_seg),
             segment.file_offset, size);
  TRACE_HIGH(" chunks:%d chunksize:%d\n", size / kChunkSize + 1, kChunkSize);
  TRACE_HIGH("verify streaming mode [%p - %p] (0x%llX B)", segment.first(), segment.last(), segment.size());
}

void mt_verify_seg(void* argument) {
  auto& job = *static_cast<mt_seg_job*>(argument);
  const rtld_vtbl& hooks = job.work.load->hooks;
  const bool has_semaphore = hooks.sem_create(&job.work.progress) == OBU_SUCCESS;
  trace_start(job.work.segment);
  job.result = has_semaphore && read_and_verify(job.work) ? 0 : -1;
  if (job.result != 0) LOG_ERROR("Error: pared thread failed: segnum %d", job.work.segment.index);
  TRACE_HIGH("destroying sem");
  if (has_semaphore) hooks.sem_close(&job.work.progress);
  TRACE_HIGH("destroyed");
  TRACE_LOW("SUCCESS");
}

}  // namespace

SegmentStream::~SegmentStream() {
  for (int32_t blocks = posted_ + (post_failed_ ? 1 : 0); blocks > 0; --blocks) load_.hooks.pool_unblock();
}

bool SegmentStream::post(const SegmentTransfer& segment) {
  mt_seg_job& job = jobs_[posted_];
  job.work.load = &load_;
  job.work.segment = segment;
  TRACE_HIGH("stream load 0x%X -> %p (0x%llX B) , path %s, fd %d, perf.segment[%d]: %p ", segment.file_offset,
             segment.first(), segment.size(), load_.file.name, load_.file.descriptor, posted_, segment.times);
  load_.hooks.pool_block();
  post_failed_ = load_.hooks.pool_post(mt_verify_seg, &job) != OBU_SUCCESS;
  if (post_failed_) return REFUSE("par Post streaming request failed for %s", load_.file.name);
  ++posted_;
  TRACE_HIGH("Par posted for segment: %d. nthreads:%d On to the next one", segment.index, posted_);
  return true;
}

bool SegmentStream::collect() {
  std::array<void*, kMaxProgramHeaders> arguments{};
  std::array<int32_t, kMaxProgramHeaders> done{};
  for (int32_t index = 0; index < posted_; ++index) arguments[index] = &jobs_[index];
  int32_t completed = 0;
  TRACE_HIGH("Collecting: nthreads:%d completed:%d", posted_, completed);
  while (completed < posted_) {
    if (load_.hooks.pool_collect(arguments.data(), done.data(), posted_, &completed) != OBU_SUCCESS) {
      return REFUSE("Error collecting mt_verify_seg threads");
    }
    TRACE_HIGH("completed:%d", completed);
  }
  TRACE_HIGH("Collected");
  return true;
}

bool SegmentStream::finish() {
  if (posted_ > 0 && !collect()) return false;
  if (post_failed_) return REFUSE("Error posting job to par thread");
  for (int32_t index = 0; index < posted_; ++index) {
    if (jobs_[index].result == 0 && jobs_[index].work.bytes_read != work_block::kFailed) continue;
    return REFUSE("Segment [%d] failed to read or streamed SigVerify for %s", index, load_.file.name);
  }
  return true;
}

}  // namespace kandrel
