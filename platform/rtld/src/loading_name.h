// The lock of a library name, which keeps two threads from loading the same name at once. It is held for the
// whole load, needed libraries included, and comes before `dlmutex`.
#pragma once

namespace kandrel {

struct rtld_loading_lib;

class LoadingName {
 public:
  LoadingName() = default;
  LoadingName(const LoadingName&) = delete;
  LoadingName& operator=(const LoadingName&) = delete;
  ~LoadingName();

  // Joins those who load the name. False, with a loader error, when there is no memory.
  [[nodiscard]] bool enter(const char* name);

  // Waits for the name's lock. False when the wait would never end: this thread holds the lock already, or
  // its holder is waiting, directly or through others, for this thread.
  [[nodiscard]] bool lock();

 private:
  rtld_loading_lib* entry_ = nullptr;
  bool locked_ = false;
};

}  // namespace kandrel
