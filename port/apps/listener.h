// The wire format of reverse calls, which the application fetches and answers through the listener interface.
//
// A request's stream holds each input as a length and its bytes, and then the capacity of each output. An
// answer's holds each output as a length and its bytes. A length is a word at any position; the bytes of a
// buffer that is not empty start at the next multiple of 8.
#pragma once

#include <cstdint>

namespace kandrel {

// The method field of a scalars word ends here. From this method on, the number is the first scalar input.
inline constexpr uint32_t kExtendedMethod = 31;

// Where a buffer lies in a stream, when its length stands at `position`.
struct StreamEntry {
  static constexpr uint64_t kAlignment = 8;

  constexpr StreamEntry(uint64_t position, uint32_t length) : data(position + sizeof length) {
    if (length != 0) data = (data + kAlignment - 1) / kAlignment * kAlignment;
    end = data + length;
  }

  uint64_t data;
  uint64_t end = 0;
};

// The application's module that opens the others. It is always open.
inline constexpr char kAppsRemotectlName[] = "apps_remotectl";
inline constexpr uint32_t kAppsRemotectlHandle = 0;
enum class AppsRemotectlMethod : uint32_t { kOpen, kClose };

}  // namespace kandrel
