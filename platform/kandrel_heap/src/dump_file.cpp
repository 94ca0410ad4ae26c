#include "platform/kandrel_heap/src/dump_file.h"

#include <algorithm>
#include <cstdarg>
#include <string_view>

#include "platform/base/log.h"
#include "platform/exports/platform_zox.h"
#include "platform/kandrel_heap/core_walk.h"
#include "platform/kandrel_heap/src/call_stack.h"
#include "platform/rtld/debugger.h"
#include "platform/rtld/skel_name.h"
#include "port/exports.h"
#include "port/vuro.h"

namespace kandrel::heap {
namespace {

constexpr const char* kDumpFolders[] = {"", "/data/vendor/wosk_debug/"};
constexpr char kProgramName[] = "kandrel_shell";

// Null without memory.
[[gnu::format(printf, 1, 2)]] RpcPtr<char> new_text(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const size_t size = std::vsnprintf(nullptr, 0, format, arguments) + 1;
  va_end(arguments);
  RpcPtr<char> text(static_cast<char*>(rpc_malloc(size)));
  if (text == nullptr) return nullptr;
  va_start(arguments, format);
  std::vsnprintf(text.get(), size, format, arguments);
  va_end(arguments);
  return text;
}

// The library's file without its folders, which would lead the dump elsewhere.
std::string_view name_in_file(std::string_view library) {
  library.remove_prefix(std::min(library.find_first_not_of('?'), library.size()));
  library = library.substr(0, library.find('?'));
  library.remove_prefix(library.rfind('/') + 1);
  return library.empty() ? "unknown" : library;
}

RpcPtr<char> file_name(const DumpName& name) {
  const auto process = static_cast<int>(vuro_process_get_id());
  if (name.suffix != nullptr && name.count) {
    TRACE_HIGH("DWB: unload_inst_cnt : %d", *name.count);
    return new_text("%s%d%s_%u.csv", name.prefix, process, name.suffix, *name.count);
  }
  if (name.suffix != nullptr) {
    TRACE_HIGH("DWB: file_suffix : %s", name.suffix);
    return new_text("%s%d%s.csv", name.prefix, process, name.suffix);
  }
  if (!name.count || name.library == nullptr) return new_text("%s%d.csv", name.prefix, process);
  TRACE_HIGH("DWB: unload_inst_cnt : %d, libname : %s", *name.count, name.library);
  const std::string_view library = name_in_file(name.library);
  return new_text("%s%d_%.*s_%u.csv", name.prefix, process, static_cast<int>(library.size()), library.data(),
                  *name.count);
}

struct LoadedObject : NorveNode {
  RpcPtr<char> name;
  AddressRange range;
};

// A copy, since the loader may not wait for a file. An object for which there is no memory is left out.
void copy_loaded_objects(uint32_t shell_size, Norve<LoadedObject>& objects) {
  const std::lock_guard guard(dllinkmutex);
  for (const link_map_entry* entry = _rtld_debug.first; entry != nullptr; entry = entry->next) {
    RpcPtr<LoadedObject> copy = make_rpc<LoadedObject>();
    if (copy == nullptr) continue;
    copy->name = new_text("%s", entry->path);
    if (copy->name == nullptr) continue;
    const bool is_shell = std::string_view(entry->path) == kShellObjectName;
    copy->range = {entry->base, entry->base + (is_shell ? shell_size : mapped_size(*entry->object))};
    objects.push_back(*copy.release());
  }
}

std::string_view without_dot_folder(std::string_view path) {
  return path.starts_with("./") ? path.substr(2) : path;
}

// Of "liba.so" and "liba.so.2", both of which may begin `library`, the longer is the one that is meant.
std::optional<AddressRange> range_of(const Norve<LoadedObject>& objects, std::string_view library) {
  std::optional<AddressRange> range;
  size_t longest = 0;
  for (const LoadedObject& object : objects) {
    const std::string_view name = without_dot_folder(object.name.get());
    if (name.size() <= longest || !without_dot_folder(library).starts_with(name)) continue;
    longest = name.size();
    range = object.range;
  }
  return range;
}

uint32_t shell_image_size() {
  char name[port::kProcessNameSize];
  uint32_t size = 0;
  kandrel_get_process_name(vuro_process_get_id(), name, &size);
  return size;
}

// Null unless it is intact. The header's word is a list link in a cached block, and 0 in a realloc's tail.
const uintptr_t* call_stack_record(const mem_heap_type& heap, const Block& block) {
  const uint64_t room = call_stack_room(heap.call_stack_num);
  if (room > block.payload_size() || block.owner.caller != block.end() - room) return nullptr;
  const auto* const record = pointer_to<const uintptr_t>(block.owner.caller);
  const bool intact = integrity_check_on_callstack_header(heap.magic_num_used, record, heap.call_stack_num);
  return intact ? record : nullptr;
}

}  // namespace

BlockDetails describe_block(const mem_heap_type& heap, const Block& block, uint32_t sequence) {
  wosk_block_record record = {.address = block.address(),
                              .size = mem_get_block_logical_size(&block, &heap),
                              .call_stack = {},
                              .sequence = sequence,
                              .section_index = block.section_index,
                              .flags = block.flags};
  if (block.has(kBlockFree)) return {record, 0};
  record.call_stack[0] = block.owner.caller;
  if (heap.call_stack_num <= 1) return {record, 1};

  const uintptr_t* const stack = call_stack_record(heap, block);
  const int32_t callers = stack != nullptr ? std::min(heap.call_stack_num, kCallStackSlots) : 0;
  for (int32_t slot = 0; slot < callers; ++slot) record.call_stack[slot] = stack[slot + 1];
  return {record, callers};
}

DumpFile wosk_get_dwb_outfile(const DumpName& name) {
  if (name.prefix == nullptr) return {};
  const RpcPtr<char> bare = file_name(name);
  if (bare == nullptr) {
    TRACE_HIGH("DWB: Failed to generate filename string");
    return {};
  }
  LOG_HIGH("DWB: filename :%s", bare.get());
  for (const char* folder : kDumpFolders) {
    DumpFile file = {.stream = nullptr, .path = new_text("%s%s", folder, bare.get())};
    if (file.path != nullptr) file.stream.reset(libc::fopen(file.path.get(), "a"));
    if (file.stream == nullptr) continue;
    LOG_HIGH("DWB: filename :%s", file.path.get());
    return file;
  }
  LOG_HIGH("DWB: Unable to open output file in configured paths");
  return {};
}

std::optional<AddressRange> wosk_log_dwb_header(const mem_heap_type& heap, const char* library,
                                                FILE* stream) {
  const uint32_t shell_size = shell_image_size();
  Norve<LoadedObject> objects;
  copy_loaded_objects(shell_size, objects);
  const auto range = library != nullptr ? range_of(objects, library) : std::nullopt;
  while (const RpcPtr<LoadedObject> object{objects.pop_front()}) {
    std::fprintf(stream, "%s : %p:%p \n", object->name.get(), pointer_to(object->range.low),
                 pointer_to(object->range.high));
  }

  const uint64_t shell_start = port::image_base() / kMiB * kMiB;
  std::fprintf(stream, "%s : %llx:%llx\n", kProgramName, shell_start, shell_start + shell_size);
  if (heap.call_stack_num > kCallStackSlots) {
    LOG_HIGH("DWB: defaulting to the max allowed call stack from platform: %d", kCallStackSlots);
  }
  std::fprintf(stream, "num_call_stack : %d \n", std::min(heap.call_stack_num, kCallStackSlots));
  return range;
}

void end_dump_text(DumpFile& file) {
  std::fputs("Blockinfo:\n", file.stream.get());
  file.stream.reset();
}

int open_for_records(const char* path) { return libc::open(path, KANDREL_O_WRONLY | KANDREL_O_APPEND); }

Emptiness wosk_is_file_empty(const char* path) {
  kandrel_stat record;
  if (libc::stat(path, &record) != 0) return Emptiness::kUnknown;
  return record.size == 0 ? Emptiness::kEmpty : Emptiness::kNotEmpty;
}

}  // namespace kandrel::heap
