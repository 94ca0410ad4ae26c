// The user heap's debugging aids, as the process start switches them on and the module table drives them.
// Hosted code has <kandrel/heap.h>.
#pragma once

#include <kandrel/heap.h>  // IWYU pragma: export

#include <cstdint>

#include "platform/kandrel_heap/core_settings.h"

namespace kandrel {

// For the start, before any library runs. Each answers what the core heap's setter does.
int set_heap_caller_level(uint32_t level);
int set_heap_uaf_config(const heap_uaf_config_type* config);
int set_leak_detect(uint32_t mode);
int set_call_stack_num(uint32_t depth);
// A quarantine that does not start is only logged.
int enable_heap_uaf(uint32_t on);

// Both stay as they were when there are no heaps.
void get_user_heap_stats(uint32_t* used_bytes, uint32_t* free_bytes);

// The leak-tracking instance that begins with the first library.
inline constexpr uint16_t kFirstLeakInstance = 1;

enum : uint8_t { kStartInstance = 0, kDumpInstance = 1 };  // the actions of a marker request

// Writes the leaks of `instance` when `dump` is set. Otherwise starts the first instance, unless one has
// begun.
uint16_t kandrel_user_heap_set_marker(uint32_t dump, uint16_t instance);

enum class UnloadPhase : uint32_t { kBefore, kAfter };

// What the two phases of a library's leak dump share.
struct UnloadDump {
  uint32_t start = 0;  // where the library lay
  uint32_t end = 0;
  uint32_t count = 0;  // the number in the file's name
};

// Writes what the leak mode asks for at a library's close. `library` may go on with "?" and more.
int kandrel_user_heap_get_block_info(UnloadPhase phase, const char* library, UnloadDump& dump);

}  // namespace kandrel
