#include "platform/rtld/src/loading_name.h"

#include "platform/base/list.h"
#include "platform/base/mutex.h"
#include "platform/base/scope.h"
#include "platform/rtld/error.h"
#include "platform/rtld/src/text.h"

namespace kandrel {

struct rtld_loading_lib : NorveNode {
  PiMutex mutex;
  vuro_thread_t holder = 0;
  uint32_t users = 0;
  const char* name = nullptr;
};

namespace {

struct Waiter : NorveNode {
  vuro_thread_t thread = 0;
  const rtld_loading_lib* awaited = nullptr;
};

// Guards both lists, and the holders and users of the names.
constinit PiMutex dlmtmutex;
constinit Norve<rtld_loading_lib> list_obj_loading;
constinit Norve<Waiter> waiters;

rtld_loading_lib* new_entry(const char* name) {
  RtldPtr<rtld_loading_lib> entry(rtld_new<rtld_loading_lib>());
  if (!entry) {
    LOG_ERROR("load library addition failed %s", name);
    return nullptr;
  }
  entry->name = copy_text(name).release();
  if (entry->name == nullptr) {
    LOG_ERROR("Objloading is invalid,load library addition failed %s ", name);
    return nullptr;
  }
  list_obj_loading.push_front(*entry);
  return entry.release();
}

rtld_loading_lib* _rtld_add_loading_lib(const char* name) {
  const std::lock_guard guard(dlmtmutex);
  rtld_loading_lib* entry = list_obj_loading.find_if(
      [=](const rtld_loading_lib& other) { return std::string_view(name) == other.name; });
  if (entry == nullptr) entry = new_entry(name);
  if (entry != nullptr) ++entry->users;
  return entry;
}

void _rtld_remove_loading_lib(rtld_loading_lib& entry) {
  if (--entry.users != 0) return;
  entry.unlink();
  rtld_free(entry.name);
  rtld_free(&entry);
}

// Every wait was checked like this when it began, so the chain has an end.
bool held_up_by(const rtld_loading_lib& entry, vuro_thread_t thread) {
  if (entry.holder == thread) return true;
  const Waiter* holder = waiters.find_if([&](const Waiter& waiter) { return waiter.thread == entry.holder; });
  return holder != nullptr && held_up_by(*holder->awaited, thread);
}

}  // namespace

bool LoadingName::enter(const char* name) {
  entry_ = _rtld_add_loading_lib(name);
  if (entry_ == nullptr) RTLD_ERROR("Failed to add loading library to list %s", name);
  return entry_ != nullptr;
}

bool LoadingName::lock() {
  Waiter self{.thread = vuro_thread_get_id(), .awaited = entry_};
  const std::lock_guard guard(dlmtmutex);
  if (held_up_by(*entry_, self.thread)) return false;
  waiters.push_back(self);
  {
    const Unlocked unlocked(dlmtmutex);
    entry_->mutex.lock();
  }
  self.unlink();
  entry_->holder = self.thread;
  locked_ = true;
  return true;
}

LoadingName::~LoadingName() {
  if (entry_ == nullptr) return;
  const std::lock_guard guard(dlmtmutex);
  if (locked_) {
    entry_->holder = 0;
    entry_->mutex.unlock();
  }
  _rtld_remove_loading_lib(*entry_);
}

}  // namespace kandrel
