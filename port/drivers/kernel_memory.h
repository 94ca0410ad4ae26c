// The kernel-memory driver. The shell holds it open for the life of the process.
#pragma once

#include <cstdint>

namespace kandrel {

inline constexpr char kKernelMemoryDevice[] = "/dev/kandrel_kmem";

enum class KernelMemoryMethod : uint32_t {
  // Writes a copied region back: its address, byte count, u64 source address, size of the source, offset in
  // the region, 1 when dirty. Only a process in the secure state has such regions.
  kCommit = 0x100,
};

}  // namespace kandrel
