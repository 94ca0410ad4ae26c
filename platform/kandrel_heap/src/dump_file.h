// The files of the heap dumps, on the application's side: a text header that says where the loaded objects
// lie, and then one binary record for each block. docs/heap.md has the layout.
//
// Every call on a file is a reverse call. Names and buffers come from the rpc heap.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_heap/src/blocks.h"
#include "port/files.h"

namespace kandrel::heap {

inline constexpr int32_t kCallStackSlots = 7;

struct [[gnu::packed]] wosk_block_record {
  uint64_t address;  // of the header
  uint64_t size;
  uint32_t call_stack[kCallStackSlots];
  uint32_t sequence;
  uint8_t section_index;
  uint8_t flags;
};
static_assert(sizeof(wosk_block_record) == 50 && offsetof(wosk_block_record, sequence) == 44);

struct BlockDetails {
  wosk_block_record record;
  int32_t callers;  // how many slots name a caller; 0 for a free block and for a damaged call-stack record
};

// The caller holds the heap's lock.
BlockDetails describe_block(const mem_heap_type& heap, const Block& block, uint32_t sequence);

// Both ends belong to it.
struct AddressRange {
  uint32_t low = 0;
  uint32_t high = UINT32_MAX;
};

struct DumpName {
  const char* prefix = nullptr;
  const char* suffix = nullptr;
  std::optional<uint32_t> count;
  const char* library = nullptr;  // counts only with a count and without a suffix
};

inline constexpr char kAppEndSuffix[] = "_app_end";

struct DumpFile {
  struct Closer {
    void operator()(FILE* open) const { std::fclose(open); }
  };

  std::unique_ptr<FILE, Closer> stream;  // null when no file could be opened
  RpcPtr<char> path;
};

// Opens the file for appending, in the first folder that allows it.
DumpFile wosk_get_dwb_outfile(const DumpName& name);

// Writes the header, and answers where `library` lies, if that is given and loaded.
std::optional<AddressRange> wosk_log_dwb_header(const mem_heap_type& heap, const char* library, FILE* stream);

// Ends the text and closes the stream.
void end_dump_text(DumpFile& file);

// Answers a descriptor for the records, or a negative number.
int open_for_records(const char* path);

enum class Emptiness { kUnknown = -1, kNotEmpty = 0, kEmpty = 1 };
Emptiness wosk_is_file_empty(const char* path);

}  // namespace kandrel::heap
