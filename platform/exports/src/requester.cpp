#include "platform/exports/src/requester.h"

#include "platform/base/bounds.h"
#include "platform/base/log.h"
#include "platform/rtld/skel_name.h"
#include "platform/std/strings.h"

namespace kandrel {
namespace {

constexpr char kShellVoter[] = "KANDREL_SHELL";

// The outer address goes first: it skips a helper that built the request for its caller.
std::optional<SkelName> get_skel_name_from_lr(uintptr_t lr0, uintptr_t lr1) {
  bool in_shell = false;
  for (const uintptr_t address : {lr1, lr0}) {
    char path[port::kVoterNameSize];
    if (!kandrel_get_skel_name(address, path, sizeof(path))) continue;
    if (std_strcmp(path, kShellObjectName) != 0) return SkelName(path);
    in_shell = true;
  }
  if (in_shell) return SkelName(kShellVoter);
  LOG_ERROR("ERROR:%s: Not able to retrive skel name from lr0 0x%p & lr1 0x%p", __func__, pointer_to(lr0),
            pointer_to(lr1));
  return std::nullopt;
}

}  // namespace

SkelName::SkelName(const char* path) { std_strlcpy(text_.data(), path, port::kVoterNameSize); }

Requester Requester::from_frame(uintptr_t entry_frame) {
  Requester requester;
  const auto entry = port::read_own_frame(entry_frame);
  if (!entry) return requester;
  requester.lr0_ = entry->return_address();
  // Code that keeps no frame pointer may have left anything in the register.
  if (const auto caller = port::read_own_frame(entry->caller_frame)) {
    requester.lr1_ = caller->return_address();
  }
  return requester;
}

Requester Requester::named(const char* name) {
  Requester requester = of_entry();
  requester.known_name_ = name;
  return requester;
}

Requester Requester::shell() { return named(kShellVoter); }

std::optional<SkelName> Requester::name() const {
  return known_name_ != nullptr ? SkelName(known_name_) : get_skel_name_from_lr(lr0_, lr1_);
}

}  // namespace kandrel
