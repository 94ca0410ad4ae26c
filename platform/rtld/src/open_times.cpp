// The "PERF:" lines of an open. Tools parse them.

#include "platform/rtld/src/lists.h"
#include "platform/rtld/src/loader.h"

namespace kandrel {
namespace {

void log_segment_times(const rtld_obj& object) {
  const seg_perf* times = object.segment_times;
  LOG_HIGH(
      "PERF: name:%s, segment:%d, fileread:%llu us, streamverify:%llu us, ctor:%llu us, relocate_symbol : "
      "%llu",
      object.path, 0, times[0].fileread, times[0].streamverify, object.times.ctor,
      object.times.relocate_symbol);
  for (size_t index = 1; index < object.segments.size(); ++index) {
    LOG_HIGH("PERF: name:%s, segment:%d, fileread:%llu us, streamverify:%llu us", object.path, index,
             times[index].fileread, times[index].streamverify);
  }
}

void read_perf_data(rtld_obj& object) {
  const bool has_times = object.init != nullptr && object.segment_times != nullptr;
  if (has_times && !std::exchange(object.times_printed, true)) log_segment_times(object);
  for_each_needed(object, read_perf_data);
}

}  // namespace

void log_open_times(rtld_obj& object) {
  const LoadTimes& times = object.times;
  LOG_HIGH(
      "PERF:name:%s, dlo_start:%lluus, dl:%lluus, load:%lluus, n_load:%lluus, reloc:%lluus,fopen :%lluus, "
      "hdr_mmap:%lluus, seg_mmap:%lluus, unmap:%lluus, memio_fopen:%lluus, seg_load:%lluus",
      object.path, times.dlo_start, times.dl, times.load, times.n_load, times.reloc, times.fopen,
      times.hdr_mmap, times.seg_mmap, times.unmap, times.memio_fopen, times.seg_load);
  read_perf_data(object);
}

}  // namespace kandrel
