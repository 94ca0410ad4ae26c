// Reserves the memory of a library: one block, or one of island memory and one of ordinary memory.

#include <algorithm>

#include "platform/rtld/src/image/load.h"

namespace kandrel {
namespace {

constexpr int kReadWrite = port::kProtRead | port::kProtWrite;

// Segments are hashed where they lie, so one that overlapped another could replace bytes that have passed:
// those of segment 0, for instance, which vouch for the very headers that place it.
bool check_disjoint(std::span<const seg_info> segments, const char* name) {
  const auto end_of = [](const seg_info& segment) { return segment.address + segment.memory_size; };
  for (size_t index = 0; index < segments.size(); ++index) {
    const seg_info& segment = segments[index];
    for (const seg_info& earlier : segments.first(index)) {
      if (std::max(segment.address, earlier.address) < std::min(end_of(segment), end_of(earlier)))
        return REFUSE("loadable segments overlap in %s", name);
    }
  }
  return true;
}

bool describe_segments(const Load& load) {
  rtld_obj& object = load.object;
  const uint32_t count = load.loadable_count();
  seg_info* segment = rtld_new<seg_info>(count);
  if (segment == nullptr) return REFUSE("failed to alloc %d bytes for nsegs", count * sizeof(seg_info));
  object.segments = {segment, count};
  object.segment_times = rtld_new<seg_perf>(count);
  if (object.segment_times == nullptr)
    return REFUSE("failed to alloc %d bytes for seg_perf", count * sizeof(seg_perf));

  for (uint32_t index = 0; const auto header = load.program_headers.at(index); ++index) {
    if (header->p_type != elf::SegmentType::kLoad) continue;
    if (!check_segment_sizes(*header, load.file.name)) return false;
    *segment++ = {header->p_vaddr, header->p_memsz, header->p_filesz, protflags(header->p_flags),
                  header->p_offset};
  }
  return check_disjoint(object.segments, load.file.name);
}

// Of size 0 when no segment belongs to it.
rtld_mapbase describe_block(const Load& load, uint32_t block) {
  uint32_t start = UINT32_MAX;
  uint32_t end = 0;
  for (uint32_t index = 0; index < load.object.segments.size(); ++index) {
    if (load.block_index(index) != block) continue;
    const seg_info& segment = load.object.segments[index];
    start = std::min(start, segment.address);
    end = std::max<uint32_t>(end, segment.address + segment.memory_size);
  }
  start = std::min(start, end);
  const bool island = block == 0 && load.object.island_mode != kNoIsland;
  return {.elf_address = start,
          .size = align_up(end - start, kPageSize),
          .release = island ? load.hooks.island_munmap : load.hooks.munmap,
          .protect = island ? load.hooks.island_mprotect : load.hooks.mprotect};
}

bool has_ordinary_block(const Load& load) {
  for (uint32_t index = 0; index < load.object.segments.size(); ++index) {
    if (load.block_index(index) == 1) return true;
  }
  return false;
}

bool describe_blocks(const Load& load) {
  const uint32_t count = has_ordinary_block(load) ? 2 : 1;
  rtld_mapbase* const blocks = rtld_new<rtld_mapbase>(count);
  if (blocks == nullptr)
    return REFUSE("failed to alloc %d bytes for %d mapbases", count * sizeof *blocks, count);
  load.object.mapbases = {blocks, count};
  for (uint32_t block = 0; block < count; ++block) blocks[block] = describe_block(load, block);
  return true;
}

// Sharing a library between processes needs pools that a user process does not have.
bool refuse_sharing(const Load& load) {
  if ((load.object.open_flags & RTLD_SHARED) == 0) return true;
  return load.file.image == nullptr ? REFUSE("ctx is NULL") : REFUSE("get_pool_ids() API is not defined");
}

// That of the last segment in island memory, or -1.
int32_t micro_descriptor(const Load& load) {
  int32_t descriptor = -1;
  for (uint32_t index = 0; index < load.object.segments.size(); ++index) {
    if (load.block_index(index) == 0) descriptor = static_cast<int32_t>(load.island_descriptors[index]);
  }
  return descriptor;
}

bool check_micro_descriptor(const Load& load) {
  constexpr int32_t kDefaultPool = 0;
  constexpr int32_t kFirstPool = 11;
  constexpr int32_t kLastPool = 20;
  if (load.object.island_mode != kSplitIslandWithPool) return true;
  const int32_t descriptor = micro_descriptor(load);
  return descriptor == kDefaultPool || (descriptor >= kFirstPool && descriptor <= kLastPool) ||
         REFUSE("Descriptor value %d in uimg out of range", descriptor);
}

void* reserve(const Load& load, const rtld_mapbase& block) {
  const bool first = &block == load.object.mapbases.data();
  void* const hint = pointer_to(first ? block.elf_address : 0);
  const uint32_t mode = first ? load.object.island_mode : kNoIsland;
  if (mode == kSplitIslandWithPool) {
    return load.hooks.island_mmap2(hint, block.size, kReadWrite, port::kMapAnonymous, -1, 0, load.file.image,
                                   micro_descriptor(load));
  }
  const MapHook map = mode == kNoIsland ? load.hooks.mmap : load.hooks.island_mmap;
  return map(hint, block.size, kReadWrite, port::kMapAnonymous, -1, 0, load.file.image);
}

bool map_block(const Load& load, rtld_mapbase& block) {
  const auto size = static_cast<long>(block.size);
  const uintptr_t address = address_of(reserve(load, block));
  if (address == kUnmapped)
    return REFUSE("Failed to map %ld Bytes, object too big, %s", size, load.file.name);
  block.executable = block.writable = address;
  TRACE_HIGH("mapped  [%p - %p] (%ld Bytes)", pointer_to(address), pointer_to(address + block.size), size);
  return true;
}

}  // namespace

int protflags(uint32_t p_flags) {
  const int read = (p_flags & elf::kSegmentRead) != 0 ? port::kProtRead : 0;
  if ((p_flags & elf::kSegmentExecute) != 0) return read | port::kProtExecute;
  return (p_flags & elf::kSegmentWrite) != 0 ? read | port::kProtWrite : read;
}

bool place_segments(const Load& load) {
  const uint64_t start = rtld_get_time_us(load.hooks);
  if (!describe_segments(load) || !describe_blocks(load)) return false;
  if (!refuse_sharing(load) || !check_micro_descriptor(load)) return false;
  for (rtld_mapbase& block : load.object.mapbases) {
    if (!map_block(load, block)) return false;
  }
  load.object.times.seg_mmap = rtld_get_time_us(load.hooks) - start;
  return true;
}

}  // namespace kandrel
