// Chooses where a library's bytes come from: the platform's preloaded image, the application processor's
// mapping of the file, the caller's buffer, or the file through the C library.

#include "platform/rtld/map_object.h"

#include "platform/rtld/src/image/load.h"
#include "platform/rtld/src/image/pool_jobs.h"
#include "port/apps/apps_std.h"

namespace kandrel {
namespace {

// The answers of an application processor that cannot map files, or may not.
constexpr Status kAppsUnsupported = 20;
constexpr Status kAppsDenied = 13;

// A file that the application processor has opened and mapped into the process.
class AppsMapping {
 public:
  AppsMapping(rtld_vtbl& hooks, const char* path) : hooks_(hooks), path_(path) {}

  [[nodiscard]] bool allowed() const {
    return hooks_.memio_allowed != nullptr && hooks_.memio_allowed(path_) != 0;
  }

  // True, with a null image, when the file is to be read through the C library instead.
  [[nodiscard]] bool open() {
    const uint64_t start = rtld_get_time_us(hooks_);
    const bool opened = open_and_map();
    total_time_ = rtld_get_time_us(hooks_) - start;
    return opened;
  }

  [[nodiscard]] Bytes image() const {
    return {static_cast<const uint8_t*>(address_), static_cast<size_t>(length_)};
  }

  // Writes the timings into the record, if there is one.
  void close(rtld_obj* object) {
    const uint64_t start = rtld_get_time_us(hooks_);
    TRACE_HIGH("Unmapping the memory for fd %d\n", fd_);
    if (const int answer = address_ != nullptr ? hooks_.fd_unmap(fd_) : 0; answer != 0) {
      LOG_ERROR("Error %d unmapping the file (%s) fd (%d) fdlen (0x%x) failed\n", answer, path_, fd_,
                length_);
    }
    if (fd_ != -1) hooks_.apps_close(fd_);
    if (object == nullptr) return;
    object->times.memio_fopen = total_time_ + (rtld_get_time_us(hooks_) - start);
    object->times.memio_open_alone = open_time_;
  }

 private:
  bool open_and_map() {
    TRACE_HIGH("file Open for %s\n", path_);
    const uint64_t start = rtld_get_time_us(hooks_);
    const Status answer =
        hooks_.apps_open(kLibraryPathVariable, kLibraryPathSeparator, path_, "r", &fd_, &length_);
    open_time_ = rtld_get_time_us(hooks_) - start;
    if (answer == OBU_SUCCESS) return map();
    fd_ = -1;
    length_ = 0;
    if (answer != kAppsUnsupported && answer != kAppsDenied) {
      return REFUSE("cannot open the file %s, LIBRARY_PATH %s\n", path_, kLibraryPathVariable);
    }
    hooks_.memio_allowed = nullptr;
    return true;
  }

  bool map() {
    TRACE_HIGH("file Open fd successfull - filelen %d, path %s ,fd (%d)\n", length_, path_, fd_);
    if (length_ < 0 || hooks_.fd_map(fd_, &address_, nullptr) != 0) {
      address_ = nullptr;
      return REFUSE("mapping the file (%s) fd (%d) fdlen (0x%x) failed\n", path_, fd_, length_);
    }
    TRACE_HIGH("fd mapped successfull - returned addr 0x%x\n", address_of(address_));
    return true;
  }

  rtld_vtbl& hooks_;
  const char* path_;
  int32_t fd_ = -1;
  int32_t length_ = 0;
  void* address_ = nullptr;
  uint64_t total_time_ = 0;
  uint64_t open_time_ = 0;
};

struct map_object_job {
  const rtld_vtbl& hooks;
  const char* path;
  int mode;
  RtldPtr<buf_ctx> image;  // until a record takes it over
  rtld_obj* result = nullptr;

  void run() { result = _rtld_map_object_ex(path, hooks, image, mode); }
};

void call_map_object(void* job) {
  TRACE_HIGH("call_map_object in thread");
  static_cast<map_object_job*>(job)->run();
}

// The job may wait for the OEM configuration, whose own load needs workers.
void run_on_the_pool(map_object_job& job) {
  const ExtraWorker extra(job.hooks);
  TRACE_HIGH("posting map object");
  if (job.hooks.pool_post(call_map_object, &job) != OBU_SUCCESS) {
    RTLD_ERROR("ERROR POSTING MAP OBJECT for %s", job.path);
    return;
  }
  TRACE_HIGH("collecting");
  if (!collect_job(job.hooks, &job)) {
    RTLD_ERROR("Collecting call_map_object failed for %s", job.path);
    return;
  }
  TRACE_HIGH("done:%d", 1);
  TRACE_HIGH(": collected");
}

bool uses_the_pool(const rtld_vtbl& hooks) {
  return hooks.verify_start != nullptr && hooks.stream_start != nullptr && hooks.pool_post != nullptr &&
         hooks.pool_collect != nullptr;
}

// Reads the file when the image is null.
rtld_obj* map_from(rtld_vtbl& hooks, const char* path, Bytes image, int mode) {
  map_object_job job{hooks, path, mode};
  if (image.data() != nullptr) {
    job.image.reset(rtld_new<buf_ctx>());
    if (!job.image) return nullptr;
    job.image->image = image;
    install_image_operations(hooks);
  }
  if (uses_the_pool(hooks)) {
    run_on_the_pool(job);
  } else {
    job.run();
  }
  return job.result;
}

}  // namespace

rtld_obj* _rtld_map_object(const char* path, const void* buffer, size_t length, int mode) {
  rtld_vtbl hooks = _rtld_vtbl;
  if (hooks.preload_status != nullptr && hooks.preload_status(path)) {
    if (rtld_obj* const preloaded = _rtld_map_object_ex_preload(path, hooks, mode)) return preloaded;
    LOG_HIGH("WARNING: Failed to map the preload library %s, fallback to regular dynamic loading", path);
  }
  AppsMapping mapping(hooks, path);
  rtld_obj* object = nullptr;
  if (buffer != nullptr) {
    object = map_from(hooks, path, {static_cast<const uint8_t*>(buffer), length}, mode);
  } else if (!mapping.allowed() || mapping.open()) {
    object = map_from(hooks, path, mapping.image(), mode);
  }
  if (mapping.allowed()) mapping.close(object);
  return object;
}

}  // namespace kandrel
