#include "platform/kandrel_heap/src/growth_attempts.h"

#include <kandrel/fatal.h>

#include "platform/base/status.h"
#include "platform/kandrel_heap/growth.h"
#include "platform/kandrel_heap/src/messages.h"
#include "platform/kandrel_process/process_state.h"

namespace kandrel::heap {
namespace {

constexpr int kMaxGrowthCalls = 255;
constexpr uint64_t kWholeSectionSize = 16 * kMiB;  // from here on a request gets a section to itself

// The bytes with a header, its rounding and the width of the bin that they fall in.
uint64_t section_request(uint64_t bytes) { return bytes + bytes / kBinsPerGroup + 2 * kMinChunkSize - 1; }

}  // namespace

bool GrowthAttempts::grow() {
  const uint64_t size = section_request(bytes_);
  if (align_up(size, kMiB) > UINT32_MAX) return false;

  const uint32_t flags =
      (bytes_ >= kWholeSectionSize ? kSectionWhole : 0) | (calls_ == 0 ? kSectionAwaited : 0);
  const Status status = __grow_heap(&instance_, static_cast<uint32_t>(size), flags);
  if (status != OBU_SUCCESS) {
    LOG_HEAP("%s: grow_heap failed with 0x%x (tidV 0x%x)\n", caller_, status, vuro_thread_get_id());
    return false;
  }
  if (++calls_ < kMaxGrowthCalls) return true;

  LOG_HEAP("%s: attempts to grow heap maxed out to %d (tidV 0x%x)\n", caller_, kMaxGrowthCalls,
           vuro_thread_get_id());
  if (!is_process_exiting()) err_Fatal_internal0(nullptr);
  return false;
}

void GrowthAttempts::served() { wosk_heap_update_malloc_in_progress(&instance_.core, false); }

}  // namespace kandrel::heap
