// Process-local storage, the platform library gpls; <kandrel/pls.h> has its calls.
//
// The store is a list that only grows, at its head, so it needs no lock. Its teardown runs on the main thread
// when no other thread uses it any more.
#pragma once

#include <kandrel/pls.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform_libs/platform_libs.h"

namespace kandrel {

platform_lib_desc* _pl_gpls();

// For the loader, before it unmaps a library: forgets every destructor that lies in this memory. The objects
// stay, and are freed at teardown without a call. A destructor may itself cause this call.
void pls_forget_destructors(uintptr_t start, size_t size);

// The older names.
inline constexpr auto& olmi_pls_add = ZEB_pls_add;
inline constexpr auto& olmi_pls_lookup = ZEB_pls_lookup;

}  // namespace kandrel
