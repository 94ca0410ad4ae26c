// The application's memory service. <kandrel/apps_mem.h> has the parameters of its methods.
#pragma once

#include <cstdint>

namespace kandrel {

inline constexpr char kAppsMemName[] = "apps_mem";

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
