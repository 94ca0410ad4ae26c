// The application's memory service. <kandrel/apps_mem.h> has the parameters of its methods.
#pragma once

#include <cstdint>

namespace kandrel {

inline constexpr char kAppsMemName[] = "apps_mem";

// Request flags that ask for something other than a standing map of that kind.
inline constexpr uint32_t kAppsMemHeapPages = 0x1000;   // answers the physical address
inline constexpr uint32_t kAppsMemStackPages = 0x9000;  // the same, for thread stacks
inline constexpr uint32_t kAppsMemAsFd = 0x10000;       // answers an fd that the process knows

enum class AppsMemMethod : uint32_t {
  kRequestMap,
  kRequestUnmap,
  kRequestMap64,
  kRequestUnmap64,
  kShareMap,
  kShareUnmap,
  kDmaHandleMap,
  kDmaHandleUnmap,
};

}  // namespace kandrel
