#include "platform/ZEB_utils/logging.h"
#include "platform/platform_libs/platform_libs.h"

namespace kandrel {
namespace {

// A library may use every library that has finished starting before it, so this order is fixed.
constexpr PlatformLib kLibraries[] = {
    _pl_ZEB_utils,
};

}  // namespace

constinit const std::span<const PlatformLib> pl_list = kLibraries;

}  // namespace kandrel
