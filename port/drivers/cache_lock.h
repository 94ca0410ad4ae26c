// The cache-lock driver keeps the map of the shell's pool, and a record of each range that a caller has
// locked.
#pragma once

#include <cstdint>

namespace kandrel::port {

inline constexpr char kCacheLockDevice[] = "/dev/cachelock";

inline constexpr uint32_t kLockedLineSize = 128;

// With their words; `&` marks the address of an answer. Sizes and addresses are multiples of a line.
enum class CacheLockMethod : uint32_t {
  kReserve = 256,      // size, &offset, address of the pool
  kRelease = 257,      // offset or cookie
  kBlockSize = 258,    // offset, &size
  kLargestFree = 259,  // &size
  kTotalLocked = 260,  // &size
  kRecordRange = 261,  // size, address, &cookie
  kFindRange = 262,    // &size (0 for none), address, &cookie
};

}  // namespace kandrel::port
