// The loader's hooks that decide whether a library may run on this DSP, and in this product.
#pragma once

#include <cstdint>

namespace kandrel {

// 1 unless the library was built for a newer DSP; then 0.
int check_arch_version(uint32_t e_flags);

// Applies the OEM's policy to the text of a library's version note ("name: 1.2.3"), or without one to the
// library's hash. `hash_segment` is -1 for an unsigned library. The verdict is 0 or OBU_ELOAD.
void version_verification(const char* version, const void* page, uint32_t page_length,
                          const void* hash_segment, uint32_t hash_length, const char* name,
                          uint32_t* verdict);

}  // namespace kandrel
