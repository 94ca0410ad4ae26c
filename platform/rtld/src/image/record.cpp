#include "platform/rtld/src/image/record.h"

#include <string_view>

#include "platform/rtld/src/image/library_file.h"

namespace kandrel {
namespace {

constexpr uint64_t kHighestEnd = align_down(UINT32_MAX, kPageSize);

bool refuse_end(const char* name) { return REFUSE("segment ends beyond the address space in %s", name); }

bool note_dynamic(rtld_obj& object, const elf::Header& header, const elf::ProgramHeader& segment) {
  const auto dynamic = placed_table<elf::Dynamic>(object, segment.p_vaddr, segment.p_memsz);
  if (!dynamic) return false;
  object.dynamic = *dynamic;
  object.position_independent = header.e_type == elf::FileType::kSharedObject;
  return true;
}

// Each thread's block is copied from the template and zeroed up to the memory size.
bool note_tls(rtld_obj& object, const elf::ProgramHeader& segment, const char* name) {
  if (!check_segment_sizes(segment, name)) return false;
  const uintptr_t image = placed_range(object, segment.p_vaddr, segment.p_filesz);
  if (image == 0) return false;
  if (!fits(image, segment.p_memsz, kHighestEnd)) return refuse_end(name);
  object.tls = {_rtld_tls_new_index(), image, segment.p_filesz, segment.p_memsz, segment.p_align};
  return true;
}

}  // namespace

const char* without_dot_slash(const char* path) {
  return std::string_view(path).starts_with("./") ? path + 2 : path;
}

ObjectPtr new_record(void* context) {
  ObjectPtr object(_rtld_obj_new(context, context != nullptr ? buf_free : nullptr));
  if (!object) RTLD_ERROR("_rtld_obj_new failed");
  return object;
}

bool name_record(rtld_obj& object, const char* path, int mode) {
  const size_t length = std::strlen(path);
  char* const copy = rtld_new<char>(length + 1);
  if (copy == nullptr) return REFUSE("failed to alloc %d bytes", length + 1);
  std::memcpy(copy, path, length + 1);
  object.path = copy;
  object.path_length = length;
  object.open_flags = mode;
  return true;
}

bool check_segment_sizes(const elf::ProgramHeader& header, const char* name) {
  if (header.p_filesz > header.p_memsz)
    return REFUSE("segment file size exceeds its memory size in %s", name);
  return fits(header.p_vaddr, header.p_memsz, kHighestEnd) || refuse_end(name);
}

bool record_other_segments(rtld_obj& object, const elf::Header& header, const elf::ProgramHeaders& segments) {
  const char* const name = without_dot_slash(object.path);
  for (uint32_t index = 0; const auto segment = segments.at(index); ++index) {
    if (segment->p_type == elf::SegmentType::kDynamic) {
      if (!note_dynamic(object, header, *segment)) return false;
    } else if (segment->p_type == elf::SegmentType::kInterpreter) {
      object.interpreter = pointer_to<const char>(_rtld_elfva_to_sysva(object, segment->p_vaddr));
    } else if (segment->p_type == elf::SegmentType::kTls && !note_tls(object, *segment, name)) {
      return false;
    }
  }
  if (object.dynamic.data() == nullptr) return REFUSE("no dynamic segment found in %s", name);
  if (header.e_entry != 0) object.entry = _rtld_elfva_to_sysva(object, header.e_entry);
  return true;
}

void zero_tail(MutableBytes memory, uint32_t file_size) {
  if (file_size >= memory.size()) return;
  const MutableBytes tail = memory.subspan(file_size);
  TRACE_HIGH("zero    [%p - %p] (0x%llX B)", &tail.front(), &tail.back(), uint64_t{tail.size()});
  std::memset(tail.data(), 0, tail.size());
}

}  // namespace kandrel
