// Fills a library's blocks from its file, and verifies what it has read.

#include <algorithm>

#include "platform/rtld/src/image/segment_stream.h"

namespace kandrel {
namespace {

bool refuse_first_segment(const Load& load, const elf::ProgramHeader& first) {
  return REFUSE("segment 0 failed signature verification (0x%X B) for %s", first.p_filesz, load.file.name);
}

// A segment 0 that is not loadable is the start of the header page.
bool verify_header_page(const Load& load) {
  const elf::ProgramHeader first = *load.program_headers.at(0);
  if (load.hooks.verify_segment == nullptr || first.p_type == elf::SegmentType::kLoad) return true;
  if (first.p_filesz > kPageSize) {
    return REFUSE("non-load segment 0 too big (0x%X B) for %s", first.p_filesz, load.file.name);
  }
  const uint8_t* const page = load.header_page.data();
  TRACE_HIGH("verify segment 0 [%p - %p] (0x%X B)", page, pointer_to(address_of(page) + first.p_filesz - 1),
             first.p_filesz);
  return load.hooks.verify_segment(load.verification, 0, page, first.p_filesz) == 0 ||
         refuse_first_segment(load, first);
}

// A loadable one was read anew and verified as such, which vouches for the header page only if the two agree.
bool match_header_page(const Load& load) {
  const elf::ProgramHeader first = *load.program_headers.at(0);
  if (load.hooks.verify_segment == nullptr || first.p_type != elf::SegmentType::kLoad) return true;
  const void* const loaded = pointer_to(load.object.segments.front().address);
  return std::memcmp(loaded, load.header_page.data(), std::min(first.p_filesz, kPageSize)) == 0 ||
         refuse_first_segment(load, first);
}

// Gives the `position`th loadable segment its place in its block, and zeroes what the file does not hold.
SegmentTransfer settle(const Load& load, uint32_t index, uint32_t position) {
  const uint32_t block_index = load.block_index(position);
  if (load.is_split()) {
    TRACE_HIGH("load segment:%d desc index:%d is %s image segment", index, position,
               block_index == 1 ? "big" : "micro");
  }
  const rtld_mapbase& block = load.object.mapbases[block_index];
  seg_info& segment = load.object.segments[position];
  const uint32_t offset = segment.address - block.elf_address;
  segment.address = block.executable + offset;
  segment.protect = block.protect;
  segment.protect_context = load.file.image;

  const MutableBytes memory(pointer_to<uint8_t>(block.writable + offset), segment.memory_size);
  zero_tail(memory, segment.file_size);
  return {index, segment.file_offset, segment.address, memory.first(segment.file_size),
          &load.object.segment_times[position]};
}

bool read_and_verify(const Load& load, const SegmentTransfer& segment) {
  const uint64_t start = rtld_get_time_us(load.hooks);
  TRACE_HIGH("load 0x%X -> %p (0x%llX B)", segment.file_offset, segment.first(), segment.size());
  if (!load.file.seek(segment.file_offset))
    return REFUSE("lseek failed (0x%X B) %s", segment.file_offset, load.file.name);
  if (!load.file.read(segment.destination)) return false;
  segment.times->fileread = rtld_get_time_us(load.hooks) - start;
  if (load.hooks.verify_segment == nullptr) return true;
  TRACE_HIGH("Verify segment %d [%p - %p] (0x%llX B)", segment.index, segment.first(), segment.last(),
             segment.size());
  return load.verify(segment.index, segment.destination);
}

bool fill_blocks(const Load& load) {
  const bool streaming = load.hooks.stream_start != nullptr && load.hooks.pool_post != nullptr;
  SegmentStream stream(load);
  bool sound = true;
  for (uint32_t index = 0, position = 0; sound && index < load.program_headers.count(); ++index) {
    if (load.program_headers.at(index)->p_type != elf::SegmentType::kLoad) continue;
    const SegmentTransfer segment = settle(load, index, position++);
    sound = streaming ? stream.post(segment) : read_and_verify(load, segment);
  }
  return stream.finish() && sound;
}

}  // namespace

bool load_segments(const Load& load) {
  const uint64_t start = rtld_get_time_us(load.hooks);
  if (!verify_header_page(load) || !fill_blocks(load) || !match_header_page(load)) return false;
  load.object.times.seg_load = rtld_get_time_us(load.hooks) - start;
  return record_other_segments(load.object, load.header, load.program_headers);
}

}  // namespace kandrel
