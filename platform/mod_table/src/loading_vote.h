// The clock vote that speeds up the load or unload of a module's library.
#pragma once

#include "platform/exports/power_votes.h"

namespace kandrel {

// Holds the vote from `cast` until the end of the scope. A refused vote stops nothing.
class LoadingVote {
 public:
  LoadingVote() = default;
  LoadingVote(const LoadingVote&) = delete;
  LoadingVote& operator=(const LoadingVote&) = delete;
  ~LoadingVote() {
    if (file_ != nullptr) kandrel_user_power_reset_loading_vote(file_);
  }

  // `file` must outlast the vote.
  void cast(const char* file) {
    if (kandrel_user_power_set_loading_vote(file) == OBU_SUCCESS) file_ = file;
  }

 private:
  const char* file_ = nullptr;
};

}  // namespace kandrel
