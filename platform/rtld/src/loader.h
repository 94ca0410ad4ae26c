// The steps of an open and a close. They run under `dlmutex` unless they say otherwise.
#pragma once

#include "platform/base/mutex.h"
#include "platform/rtld/dl.h"
#include "platform/rtld/object.h"

namespace kandrel {

// A mutex that knows its holder, for the calls that initialisers and finalisers may make.
class LoaderMutex {
 public:
  void lock() {
    mutex_.lock();
    holder_ = vuro_thread_get_id();
  }

  void unlock() {
    holder_ = 0;
    mutex_.unlock();
  }

  [[nodiscard]] bool held_by_caller() const { return holder_ == vuro_thread_get_id(); }

 private:
  PiMutex mutex_;
  std::atomic<vuro_thread_t> holder_ = 0;
};

extern constinit LoaderMutex dlmutex;

struct NotifyHooks {
  std::atomic<LoadHook> load;
  std::atomic<UnloadHook> unload;
};
extern constinit NotifyHooks dlNotify;

// The value with which `dlopenbuf` is refused.
inline constexpr uint32_t kMultiDomainHost = 1;
extern constinit uint32_t g_mcdm_caps;

// Whether a needed library of this name is part of the shell.
bool is_builtin(const char* name);

// Reads the dynamic section into the record. False with a loader error.
[[nodiscard]] bool _rtld_digest_dynamic(rtld_obj& object);

extern constinit SearchPaths _rtld_default_paths;

// Adds the directories of a ":"-separated text in front, or at the end when the text begins with ":".
void _rtld_add_paths(SearchPaths& paths, const char* text);

// Finds or maps the library, and takes a reference on it alone. Lets go of `dlmutex` while it maps. An empty
// `image` reads the file.
rtld_obj* _rtld_load_library(const char* name, const rtld_obj& requester, Bytes image, int mode);

// Takes a reference on all that the object needs, once for each way in which it needs it. Lets go of
// `dlmutex` meanwhile. A failure gives the references back, and leaves it to the caller to free what nobody
// holds.
[[nodiscard]] bool _rtld_load_needed_objects(rtld_obj& object, int mode);

// Binds and protects the object and all that it needs, as far as that has not been done.
[[nodiscard]] bool _rtld_relocate_objects(rtld_obj& object, bool bind_now);

// Drops the references of one load: on the object, and on all that it needs.
void _rtld_unref_dag(rtld_obj& object);

// Unless somebody still holds `root`: finalises its graph, and frees the libraries that nobody holds.
void _rtld_unload_object(rtld_obj& root);

// The library behind a handle that is open; else null and a loader error. Any thread may ask.
rtld_obj* _rtld_dlcheck(const void* handle);

// 0 for no loaded object. The address is also 0, with a loader error, for a library in several blocks.
uint32_t load_address_of(const void* handle);
uint32_t load_size_of(const void* handle);

// Gives the shell's record its symbol, string and hash tables. False when the exports do not fit them.
[[nodiscard]] bool index_exports(rtld_obj& shell);

// The "PERF:" lines of an open.
void log_open_times(rtld_obj& object);

// Measures one step. Always 0 without a time hook.
class LoadTimer {
 public:
  [[nodiscard]] uint64_t start() const { return start_; }
  [[nodiscard]] uint64_t elapsed() const { return rtld_get_time_us() - start_; }

 private:
  uint64_t start_ = rtld_get_time_us();
};

}  // namespace kandrel
