// What every library's record gets, whether the loader or the platform driver has placed it.
#pragma once

#include "platform/rtld/object.h"

namespace kandrel {

// A path as messages and drivers know it.
const char* without_dot_slash(const char* path);

// These three leave a loader error when they fail. The record takes over `context`, a block from rtld_malloc.
ObjectPtr new_record(void* context);
[[nodiscard]] bool name_record(rtld_obj& object, const char* path, int mode);

// What a loadable segment must meet, and the thread-local segment too: no more file bytes than memory, and
// an end within the address space.
[[nodiscard]] bool check_segment_sizes(const elf::ProgramHeader& header, const char* name);

// Notes the dynamic section, which it requires, the interpreter, the thread-local template and the entry
// point.
[[nodiscard]] bool record_other_segments(rtld_obj& object, const elf::Header& header,
                                         const elf::ProgramHeaders& segments);

// Clears what lies behind a segment's file bytes.
void zero_tail(MutableBytes memory, uint32_t file_size);

}  // namespace kandrel
