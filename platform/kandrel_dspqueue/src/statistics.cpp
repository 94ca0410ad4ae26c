#include "platform/kandrel_dspqueue/src/ring.h"

namespace kandrel {
namespace {

// The larger, the cheaper a signal is.
constexpr uint64_t kSignalsThroughDriver = 1000;
constexpr uint64_t kSignalsOnlyWaiters = 100;

uint64_t signalling_of(const dspqueue_record& queue) {
  if (queue.uses_dspsignal) return kSignalsThroughDriver;
  return queue.signals_only_waiters ? kSignalsOnlyWaiters : 0;
}

Status measure(dspqueue_record& queue, uint32_t statistic, uint64_t& value) {
  const std::lock_guard guard(queue.lock);
  RingState state;
  switch (statistic) {
    case DSPQUEUE_STAT_READ_PACKETS:
      value = load_fresh(queue.request.writer->packet_count) - queue.read_count;
      return OBU_SUCCESS;
    case DSPQUEUE_STAT_WRITE_PACKETS:
      value = queue.write_count - load_fresh(queue.response.reader->packet_count);
      return OBU_SUCCESS;
    case DSPQUEUE_STAT_READ_BYTES:
    case DSPQUEUE_STAT_WRITE_BYTES:
      TRY(statistic == DSPQUEUE_STAT_READ_BYTES ? request_state(queue, state) : response_state(queue, state));
      value = state.queued();
      return OBU_SUCCESS;
    case DSPQUEUE_STAT_WAKEUP_WAIT_TIME:
      value = std::exchange(queue.wakeup_wait_us, 0);
      return OBU_SUCCESS;
    case DSPQUEUE_STAT_WAKEUP_MISSES:
      value = std::exchange(queue.wakeup_misses, 0);
      return OBU_SUCCESS;
    case DSPQUEUE_STAT_SIGNALLING:
      value = signalling_of(queue);
      return OBU_SUCCESS;
    default:
      LOG_ERROR("Unsupported statistic %d", statistic);
      return OBU_EBADARG;
  }
}

}  // namespace

extern "C" int dspqueue_get_stat(dspqueue_t queue, uint32_t statistic, uint64_t* value) {
  uint64_t unwanted = 0;
  return measure(*queue, statistic, value != nullptr ? *value : unwanted);
}

}  // namespace kandrel
