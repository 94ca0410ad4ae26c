// Who is asking for a power vote: the library that the return addresses lie in, or the shell.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "port/drivers/platform.h"
#include "port/processor.h"

namespace kandrel {

// The name that votes are recorded under: a path, cut to fit, and then zeros.
class SkelName {
 public:
  SkelName() = default;
  explicit SkelName(const char* path);

  const char* c_str() const { return text_.data(); }
  bool operator==(const SkelName&) const = default;

 private:
  std::array<char, port::kVoterNameSize + 1> text_{};
};

class Requester {
 public:
  // Whoever called the function that this is written in. That must be an exported entry, kept out of line.
  [[gnu::always_inline]] static Requester of_entry() { return from_frame(port::frame_pointer()); }

  // One that needs no lookup, and so not the loader's lock.
  static Requester named(const char* name);
  static Requester shell();

  // Empty, after an error line, when neither address lies in a loaded object.
  std::optional<SkelName> name() const;

  // The place in the requester's own caller; 0 when its frame cannot be read.
  uintptr_t outer_return() const { return lr1_; }

 private:
  static Requester from_frame(uintptr_t entry_frame);

  uintptr_t lr0_ = 0;
  uintptr_t lr1_ = 0;
  const char* known_name_ = nullptr;
};

}  // namespace kandrel
