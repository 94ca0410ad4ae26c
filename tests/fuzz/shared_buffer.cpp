// Whatever the process shared buffer holds, the reader stays inside it.
#include "platform/kandrel_process/src/shared_buffer.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kandrel;
  // The first comparison keeps the subtraction from wrapping when `start` lies below `data`.
  const auto inside = [&](const void* start, size_t length) {
    return address_of(start) >= address_of(data) && fits(address_of(start) - address_of(data), length, size);
  };
  for (uint32_t id = 0; id <= 10; ++id) {
    const auto payload = process_attributes_shared_buffer_unpack({data, size}, id);
    // An absent payload is a valid answer; one that is given must lie in the input over its whole
    // length.
    if (payload && !inside(payload->data(), payload->size())) std::abort();
  }

  LaunchItems items;
  apply_shared_buffer({data, size}, items);
  if (items.heap_uaf_config != nullptr && !inside(items.heap_uaf_config, 24)) std::abort();
  if (items.custom_libraries.count() > 20) std::abort();
  for (const std::string_view name :
       std::span(items.custom_libraries.names(), items.custom_libraries.count())) {
    // Names are the pieces between semicolons: "a;;b" may give "a" and "b", but no empty piece and
    // none with a semicolon left in it.
    if (name.empty() || name.find(';') != std::string_view::npos) std::abort();
  }
  return 0;
}
