// Links a library: its two relocation passes, on the worker pool when there is one, and its final
// protections.

#include <array>

#include "platform/rtld/arch/torvane/relocations.h"
#include "platform/rtld/error.h"
#include "platform/rtld/src/lists.h"
#include "platform/rtld/src/loader.h"

namespace kandrel {
namespace {

constexpr char kCaller[] = "_rtld_relocate_object";

struct reloc_job {
  const rtld_obj& object;
  bool bind_now;
  bool succeeded = false;
};

bool relocate_plt(const rtld_obj& object, bool bind_now) {
  return _rtld_relocate_plt_lazy(object) && (!bind_now || _rtld_relocate_plt_objects(object));
}

void relocate_non_plt_object(void* argument) {
  auto& job = *static_cast<reloc_job*>(argument);
  job.succeeded = _rtld_relocate_nonplt_objects(job.object);
}

void relocate_plt_object_thread(void* argument) {
  auto& job = *static_cast<reloc_job*>(argument);
  job.succeeded = relocate_plt(job.object, job.bind_now);
}

// The jobs of one library. When it ends, those that were posted have finished.
class PostedJobs {
 public:
  PostedJobs() = default;
  PostedJobs(const PostedJobs&) = delete;
  PostedJobs& operator=(const PostedJobs&) = delete;
  ~PostedJobs() {
    if (posted_ != 0) collect();
    for (; blocks_ != 0; --blocks_) _rtld_vtbl.pool_unblock();
  }

  bool post(ParJob body, reloc_job& job, const char* refusal) {
    _rtld_vtbl.pool_block();
    ++blocks_;
    if (_rtld_vtbl.pool_post(body, &job) != OBU_SUCCESS) {
      RTLD_ERROR("%s", refusal);
      return false;
    }
    jobs_[posted_++] = &job;
    return true;
  }

 private:
  static constexpr size_t kJobs = 2;

  // The pool refuses only when none of the jobs is pending or running.
  void collect() {
    TRACE_HIGH(" %s  collecting symbol reloc thread indx %d, nblocks %d", kCaller, posted_, blocks_);
    std::array<int32_t, kJobs> done{};
    int32_t collected = 0;
    for (Status status = OBU_SUCCESS; status == OBU_SUCCESS && collected < posted_;) {
      status = _rtld_vtbl.pool_collect(jobs_.data(), done.data(), posted_, &collected);
      TRACE_HIGH(" %s  symbol reloc nthread indx %d", kCaller, collected);
    }
  }

  std::array<void*, kJobs> jobs_{};
  int32_t posted_ = 0;
  int32_t blocks_ = 0;
};

bool relocate_on_pool(const rtld_obj& object, bool bind_now) {
  reloc_job data{object, bind_now};
  reloc_job calls{object, bind_now};
  if (PostedJobs jobs; jobs.post(relocate_non_plt_object, data, "relocate_non_plt_object failed")) {
    jobs.post(relocate_plt_object_thread, calls, "relocate_plt_object_thread relocation failed");
  }
  if (data.succeeded && calls.succeeded) return true;
  LOG_ERROR("%s symbol relocation failed %d", kCaller, -1);
  return false;
}

bool run_passes(const rtld_obj& object, bool bind_now) {
  const rtld_vtbl& hooks = _rtld_vtbl;
  if (hooks.pool_post && hooks.pool_collect && hooks.pool_block && hooks.pool_unblock) {
    return relocate_on_pool(object, bind_now);
  }
  return _rtld_relocate_nonplt_objects(object) && relocate_plt(object, bind_now);
}

bool has_tables(const rtld_obj& object) {
  const auto& [buckets, chains] = object.elf_hash;
  if (!object.has_gnu_hash && (buckets.empty() || chains.empty())) {
    RTLD_ERROR("bad hash table %d %d %p %s", buckets.size(), chains.size(), buckets.data(), object.path);
  } else if (object.symbols == nullptr) {
    RTLD_ERROR("no run-time symbol table %s", object.path);
  } else if (object.strings == nullptr) {
    RTLD_ERROR("no run-time string table %s", object.path);
  } else {
    return true;
  }
  return false;
}

bool protect_segment(const rtld_obj& object, size_t index) {
  const seg_info& segment = object.segments[index];
  const uint64_t size = align_up(segment.memory_size, kPageSize);
  if (size == 0) return true;

  void* start = pointer_to(segment.address);
  const auto letter = [&](int bit, char set) { return (segment.protection & bit) != 0 ? set : '.'; };
  TRACE_HIGH("protect [%p - %p] (0x%llX B) %c%c%c", start, pointer_to(segment.address + size - 1), size,
             letter(port::kProtRead, 'r'), letter(port::kProtWrite, 'w'), letter(port::kProtExecute, 'x'));
  const Status status = segment.protect(start, size, segment.protection, object.image_context);
  return LOG_IF_FAILED(status,
                       "Error %d : Cannot protect segment %d of %s with addr:%p memsz:0x%llx, flags:0x%x ",
                       index, object.path, start, size, segment.protection) == OBU_SUCCESS;
}

bool _rtld_relocate_object(const rtld_obj& object, bool bind_now) {
  if (!has_tables(object) || !run_passes(object, bind_now)) return false;
  if (object.plt_got != nullptr) _rtld_setup_pltgot(object);
  for (size_t index = 0; index < object.segments.size(); ++index) {
    if (!protect_segment(object, index)) return false;
  }
  return true;
}

}  // namespace

bool _rtld_relocate_objects(rtld_obj& object, bool bind_now) {
  if (!object.relocated) {
    // Another load of it may have failed halfway, and what that has written cannot be relocated again.
    if (std::exchange(object.relocation_tried, true)) {
      RTLD_ERROR("relocation of %s has failed before", object.path);
      return false;
    }
    const LoadTimer timer;
    if (object.pending_init && !_rtld_relocate_object(object, bind_now)) return false;
    object.times.relocate_symbol = timer.elapsed();
    object.relocated = true;
  }
  return !any_needed(object, [=](rtld_obj& needed) { return !_rtld_relocate_objects(needed, bind_now); });
}

}  // namespace kandrel
