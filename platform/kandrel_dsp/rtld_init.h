// The platform library "rtld": the runtime linker with this shell's hooks. Stopping it unloads nothing.
#pragma once

#include <cstdint>

#include "platform/platform_libs/platform_libs.h"

namespace kandrel {

platform_lib_desc* _pl_rtld();

// Whether the application processor may map the library's file for the loader. The OEM configuration is
// always read through the file hooks.
int platform_get_memio_support(const char* path);
void platform_set_memio_support(int flag);

}  // namespace kandrel
