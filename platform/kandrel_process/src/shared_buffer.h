// The process shared buffer: the typed items that the application hands over when it creates the process.
//
// It is a count and then the items, back to back and unaligned. An item is a word, with its id in the top
// byte and the length of its payload below that, and the payload. The main thread reads it once, at start.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/base/bounds.h"
#include "platform/base/status.h"
#include "platform/kandrel_heap/heap.h"

namespace kandrel {

// The names of the libraries that the application has declared its own.
class CustomLibraries {
 public:
  static constexpr uint32_t kCapacity = 20;

  CustomLibraries() = default;
  CustomLibraries(const CustomLibraries&) = delete;
  CustomLibraries& operator=(const CustomLibraries&) = delete;
  ~CustomLibraries();

  // Adds the names of a list with ";" between them, as far as there is room. Those added stay on failure.
  Status add_all(std::string_view list);

  // Null before the first list.
  const char* const* names() const { return names_ ? names_->data() : nullptr; }
  uint32_t count() const { return count_; }

 private:
  RpcPtr<std::array<char*, kCapacity>> names_;
  uint32_t count_ = 0;
};

// What the items say; no item is mandatory.
struct LaunchItems {
  static constexpr uint32_t kNoClockVote = UINT32_MAX;

  uint32_t hlos_pid = 0;
  uint32_t hlos_session_id = 0;
  int32_t effective_domain_id = -1;
  uint32_t clock_vote = kNoClockVote;
  const void* heap_uaf_config = nullptr;  // in the buffer, which stays mapped; need not be aligned
  bool tstack_supported = false;
  CustomLibraries custom_libraries;
};

// The payload of the first item with this id. An item that does not lie wholly inside the buffer is absent,
// and so is all that follows it.
std::optional<Bytes> process_attributes_shared_buffer_unpack(Bytes buffer, uint32_t id);

// Stores the buffer's items, and the panic list if it has one. A bad item is logged and skipped.
void apply_shared_buffer(Bytes buffer, LaunchItems& items);

// The same for the buffer that the platform driver reports, if it reports one.
void kandrel_get_uprocess_shared_buffer(LaunchItems& items);

}  // namespace kandrel
