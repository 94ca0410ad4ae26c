// The C library's file hooks (port/file_hooks.h), the platform library "platform_fs". They serve files from
// the application, the standard streams from the log and the console, and fall back on the kernel's read-only
// file driver. They keep no state and take no lock.
#pragma once

#include "platform/platform_libs/platform_libs.h"

namespace kandrel {

platform_lib_desc* _pl_platform_fs();

// The client of the read-only file driver.
platform_lib_desc* _pl_platform_fs_zox_stub();

}  // namespace kandrel
