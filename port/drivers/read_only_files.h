// The kernel's read-only file service.
#pragma once

#include <cstdint>

namespace kandrel::port {

inline constexpr char kReadOnlyFilesDevice[] = "PLATFORM_FS_SYS_DRIVER";

// With their arguments. All but the last also take the address of an error word, which holds an errno value
// when they answer -1. A text is its address and its length, without the NUL.
enum class FileMethod : uint32_t {
  kOpen = 0x101,      // path, open flags; answers a descriptor
  kClose = 0x102,     // descriptor
  kSeek = 0x103,      // descriptor, position
  kRead = 0x104,      // descriptor, buffer, length; answers how many bytes were NOT read
  kLength = 0x105,    // descriptor
  kTell = 0x106,      // descriptor
  kFstat = 0x107,     // descriptor, kandrel_stat*
  kTruncate = 0x10b,  // descriptor, length
  kStat = 0x114,      // path, kandrel_stat*
  kPrint = 0x164,     // text
};

}  // namespace kandrel::port
