// The process's critical-section page, which the VTCM manager maps at further addresses.
#pragma once

#include <cstdint>

namespace kandrel::host {

inline constexpr uint32_t kBusyPageFrame = 0x30000;  // below the memory that the application shares

// False unless `frame` is that page's, and `address` a page that the process has reserved.
bool map_busy_page(uintptr_t address, uint32_t frame);

}  // namespace kandrel::host
