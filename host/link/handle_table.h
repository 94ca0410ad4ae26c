// Open things by number, for a file service. It takes no lock, and its failures throw std::system_error.
#pragma once

#include <map>

#include "host/link/confined_folder.h"

namespace kandrel::link {

template <typename T>
class HandleTable {
 public:
  // The shell gives the numbers below these to the console, and tells the two services apart by the next bit.
  static constexpr uint32_t kFirst = 3;
  static constexpr uint32_t kLast = 0x3ff;

  // Takes the lowest free number. `open` runs only if there is one, so a full table creates or empties no
  // file.
  template <typename Open>
  int32_t add(Open open) {
    uint32_t number = kFirst;
    for (auto taken = open_.begin(); taken != open_.end() && taken->first == number; ++taken) ++number;
    if (number > kLast) throw_errno(EMFILE);
    open_.emplace(number, open());
    return static_cast<int32_t>(number);
  }

  T& at(uint64_t number) {
    const auto found = open_.find(number);
    if (found == open_.end()) throw_errno(EBADF);
    return found->second;
  }

  T take(uint64_t number) {
    T taken = std::move(at(number));
    open_.erase(number);
    return taken;
  }

 private:
  std::map<uint64_t, T> open_;
};

}  // namespace kandrel::link
