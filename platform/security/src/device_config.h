// Reads the device-configuration store.
#pragma once

#include <optional>

#include "platform/base/bounds.h"
#include "platform/kandrel_heap/heap.h"
#include "port/drivers/platform.h"

namespace kandrel {

struct PropertyBytes {
  StackPoolPtr<uint8_t> block;
  size_t size = 0;

  [[nodiscard]] Bytes bytes() const { return {block.get(), size}; }
};

std::optional<port::property_handle> find_property_node(const char* name);

// A key of another type counts as absent.
uint32_t GetProp_uint32(const port::property_handle& node, const char* key, uint32_t fallback);
std::optional<PropertyBytes> GetProp_byteseq(const port::property_handle& node, const char* key);

// The hashes with which the device vouches for an unsigned library, one for each program header.
struct StaticHashes {
  PropertyBytes table;
  uint32_t segment_count = 0;
};

std::optional<StaticHashes> Read_Hash_From_Devcfg(const char* library);

}  // namespace kandrel
