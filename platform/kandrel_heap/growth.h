// How the user and stack-pool heaps grow with memory of the application processor, and give it back.
//
// A region is mapped, becomes a section, is parked once it is empty again, and is then either taken back by a
// growth or unmapped by the collector (collector.h). No lock of a heap is held across a reverse call.
#pragma once

#include <cstdint>

#include "platform/base/status.h"
#include "platform/kandrel_heap/heap_instance.h"

namespace kandrel {

inline constexpr uintptr_t kMapFailed = UINTPTR_MAX;

// Adds a section of at least `size` bytes, with the flags of mem_heap_add_section; or waits for the thread
// that is adding one. Success only means that the allocation should be tried again.
Status __grow_heap(mem_heap_instance_type* instance, uint32_t size, uint32_t flags);

// The size of the next region of a heap that has `sections` and needs `size` bytes: whole megabytes, and more
// of them as the section table fills. The caller holds `grow_mutex`.
uint32_t region_size(const mem_heap_instance_type& instance, uint32_t sections, uint32_t size);

// Answers the address of new memory, or kMapFailed.
uintptr_t __kandrel_sys_mmap2(mem_heap_instance_type* instance, uint32_t size);

// Gives such memory back. The flags are only printed.
Status __kandrel_sys_munmap2(uintptr_t address, uint32_t size, uint32_t flags);

// The core heaps' shrink callback: parks the section.
void shrink_heap(mem_heap_type* heap, void* start, uint32_t size);

}  // namespace kandrel
