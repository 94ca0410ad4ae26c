// The process-information driver, through which kernel tools learn about the process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kandrel::port {

inline constexpr char kProcinfoDevice[] = "/dev/procinfo";

enum class ProcinfoMethod : uint32_t {
  kSet = 256,  // ProcinfoItem, 0, address, length in bytes
};

enum class ProcinfoItem : uint32_t { kName = 1 };

inline constexpr size_t kProcinfoNameSize = 80;  // the terminator included

}  // namespace kandrel::port
