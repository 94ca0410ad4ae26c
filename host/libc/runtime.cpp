// The compiler and C++ runtime of hosted libraries: <kandrel/runtime.h>, `new` and `delete`.
#include <cxxabi.h>
#include <kandrel/fatal.h>
#include <kandrel/log.h>
#include <vuro/tls.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "host/libc/export_groups.h"

namespace kandrel::host {
namespace {

struct Destructor {
  void (*run)(void*);
  void* object;
  void* library;
};

class StaticDestructors {
 public:
  void add(const Destructor& destructor) {
    const std::lock_guard guard(mutex_);
    all_.push_back(destructor);
  }

  std::optional<Destructor> take_latest(const void* library) {
    const std::lock_guard guard(mutex_);
    const auto latest = std::find_if(all_.rbegin(), all_.rend(),
                                     [=](const Destructor& each) { return each.library == library; });
    if (latest == all_.rend()) return std::nullopt;
    const Destructor taken = *latest;
    all_.erase(std::next(latest).base());
    return taken;
  }

 private:
  std::mutex mutex_;
  std::vector<Destructor> all_;
};

StaticDestructors& static_destructors() {
  static auto& instance = *new StaticDestructors;  // libraries may outlive the process's own statics
  return instance;
}

int at_unload(void (*run)(void*), void* object, void* library) {
  static_destructors().add({run, object, library});
  return 0;
}

// One at a time and without the lock, since a destructor may register another.
void finalize(void* library) {
  while (const auto next = static_destructors().take_latest(library)) next->run(next->object);
}

using ThreadDestructors = std::vector<Destructor>;

void run_thread_destructors(void* list);

// 0, which is no key, when there was none left.
vuro_tls_key_t thread_destructors_key() {
  static const vuro_tls_key_t key = [] {
    vuro_tls_key_t created = 0;
    vuro_tls_create_key(&created, run_thread_destructors);
    return created;
  }();
  return key;
}

void run_thread_destructors(void* list) {
  auto* pending = static_cast<ThreadDestructors*>(list);
  // What a destructor registers joins this list, and so runs next.
  vuro_tls_set_specific(thread_destructors_key(), pending);
  while (!pending->empty()) {
    const Destructor next = pending->back();
    pending->pop_back();
    next.run(next.object);
    port::library_retain(next.library, -1);
  }
  vuro_tls_set_specific(thread_destructors_key(), nullptr);
  delete pending;
}

int at_thread_exit(void (*run)(void*), void* object, void* library) {
  const vuro_tls_key_t key = thread_destructors_key();
  if (key == 0) return -1;
  if (vuro_tls_get_specific(key) == nullptr) vuro_tls_set_specific(key, new ThreadDestructors);
  static_cast<ThreadDestructors*>(vuro_tls_get_specific(key))->push_back({run, object, library});
  port::library_retain(library, +1);
  return 0;
}

// x86 code passes the argument in a register, and does not align the stack for this call.
[[gnu::regparm(1), gnu::force_align_arg_pointer]] void* thread_local_address(const void* index) {
  return port::library_thread_local(index);
}

[[noreturn]] void crash(const char* reason) {
  ZEB_debug(reason, ZEB_LOG_FATAL, __FILE__, __LINE__);
  err_Fatal_internal0(reason);
}

void pure_virtual() { crash("a pure virtual function was called"); }
void deleted_virtual() { crash("a deleted virtual function was called"); }
void out_of_memory() { crash("operator new: out of memory"); }
void empty_function() { crash("an empty std::function was called"); }
void refused_lock() { crash("a std::mutex or its lock was misused"); }

// std::make_shared refers to this, for the sake of callers that have type information. No library has.
bool is_same_type(const void*) { return false; }

// Even an empty object has an address of its own.
void* try_new_aligned(size_t size, size_t alignment) {
  return port::library_allocate(std::max<size_t>(size, 1), alignment);
}

void* new_aligned(size_t size, size_t alignment) {
  void* block = try_new_aligned(size, alignment);
  if (block == nullptr) out_of_memory();
  return block;
}

void* try_new(size_t size) { return try_new_aligned(size, 1); }
void* new_plain(size_t size) { return new_aligned(size, 1); }

}  // namespace

// The caller pops the arguments, so a form whose last ones say nothing of use shares the shorter form's
// function.
std::span<const port::Export> runtime_exports() {
  static const port::Export rows[] = {
      EXPORT_AS("__cxa_atexit", at_unload),
      EXPORT_AS("__cxa_finalize", finalize),
      EXPORT_AS("__cxa_thread_atexit", at_thread_exit),
      EXPORT_AS("__cxa_thread_atexit_impl", at_thread_exit),
      EXPORT_AS("__cxa_guard_acquire", abi::__cxa_guard_acquire),
      EXPORT_AS("__cxa_guard_release", abi::__cxa_guard_release),
      EXPORT_AS("__cxa_guard_abort", abi::__cxa_guard_abort),
      EXPORT_AS("__cxa_pure_virtual", pure_virtual),
      EXPORT_AS("__cxa_deleted_virtual", deleted_virtual),
      EXPORT_AS("___tls_get_addr", thread_local_address),

      // new and new[]: plain, nothrow, aligned, and both.
      EXPORT_AS("_Znwj", new_plain),
      EXPORT_AS("_Znaj", new_plain),
      EXPORT_AS("_ZnwjRKSt9nothrow_t", try_new),
      EXPORT_AS("_ZnajRKSt9nothrow_t", try_new),
      EXPORT_AS("_ZnwjSt11align_val_t", new_aligned),
      EXPORT_AS("_ZnajSt11align_val_t", new_aligned),
      EXPORT_AS("_ZnwjSt11align_val_tRKSt9nothrow_t", try_new_aligned),
      EXPORT_AS("_ZnajSt11align_val_tRKSt9nothrow_t", try_new_aligned),
      EXPORT_AS("_ZSt7nothrow", std::nothrow),

      // delete and delete[]: plain, sized and nothrow, and each of those aligned.
      EXPORT_AS("_ZdlPv", port::library_free),
      EXPORT_AS("_ZdaPv", port::library_free),
      EXPORT_AS("_ZdlPvj", port::library_free),
      EXPORT_AS("_ZdaPvj", port::library_free),
      EXPORT_AS("_ZdlPvRKSt9nothrow_t", port::library_free),
      EXPORT_AS("_ZdaPvRKSt9nothrow_t", port::library_free),
      EXPORT_AS("_ZdlPvSt11align_val_t", port::library_free),
      EXPORT_AS("_ZdaPvSt11align_val_t", port::library_free),
      EXPORT_AS("_ZdlPvjSt11align_val_t", port::library_free),
      EXPORT_AS("_ZdaPvjSt11align_val_t", port::library_free),
      EXPORT_AS("_ZdlPvSt11align_val_tRKSt9nothrow_t", port::library_free),
      EXPORT_AS("_ZdaPvSt11align_val_tRKSt9nothrow_t", port::library_free),

      EXPORT_AS("_ZNSt19_Sp_make_shared_tag5_S_eqERKSt9type_info", is_same_type),

      // Where the compiler's own headers would throw.
      EXPORT_AS("__cxa_throw_bad_array_new_length", out_of_memory),
      EXPORT_AS("_ZSt17__throw_bad_allocv", out_of_memory),
      EXPORT_AS("_ZSt28__throw_bad_array_new_lengthv", out_of_memory),
      EXPORT_AS("_ZSt25__throw_bad_function_callv", empty_function),
      EXPORT_AS("_ZSt19__throw_logic_errorPKc", crash),
      EXPORT_AS("_ZSt20__throw_length_errorPKc", crash),
      EXPORT_AS("_ZSt24__throw_out_of_range_fmtPKcz", crash),
      EXPORT_AS("_ZSt20__throw_system_errori", refused_lock),
  };
  return rows;
}

}  // namespace kandrel::host
