/*
 * Looks up nodes and typed keys in the device-configuration store and builds the static hashes of
 * a library from them. A node is found by its path, and each key is then read through a
 * short-lived object that owns any returned buffer. Failed lookups and values of the wrong type
 * look the same to callers: they get an empty optional or their fallback.
 */
#include "platform/security/src/device_config.h"

#include "platform/exports/platform_zox.h"
#include "platform/std/format.h"

namespace kandrel {
namespace {

constexpr size_t kNodeNameSize = 100;

// One read of a key. It owns the buffer that the platform client allocates, whatever the outcome.
struct Reading {
  Reading(const port::property_handle& node, const char* key) {
    found = KEBSYS_GetPropertyValue(&node, key, 0, &value) == OBU_SUCCESS;
    // A word has no buffer to own. For other types the buffer is taken over without looking at
    // `found`, so a failed read does not leak it.
    if (value.type != port::PropertyType::kWord) buffer.reset(static_cast<uint8_t*>(value.buffer));
  }

  [[nodiscard]] bool is(port::PropertyType type) const { return found && value.type == type; }

  port::property_value value{};
  bool found = false;
  StackPoolPtr<uint8_t> buffer;
};

std::optional<StaticHashes> read_static_hashes(const char* library) {
  constexpr uint32_t kAbsent = UINT32_MAX;
  char name[kNodeNameSize];
  std_snprintf(name, sizeof name, "/statichashes/%s", library);
  TRACE_HIGH("Looking for device_id: %s", name);
  const auto node = find_property_node(name);
  // A missing node and a missing key both end as kAbsent, so a stored count of UINT32_MAX is
  // treated as absent too.
  const uint32_t segment_count = node ? GetProp_uint32(*node, "num_segments", kAbsent) : kAbsent;
  if (segment_count == kAbsent) return std::nullopt;
  auto table = GetProp_byteseq(*node, "hash");
  if (!table) return std::nullopt;
  TRACE_HIGH("Number of segments: %d", segment_count);
  // The count is passed on as stored; accept_unsigned compares it with the program headers of the
  // library.
  return StaticHashes{std::move(*table), segment_count};
}

}  // namespace

std::optional<port::property_handle> find_property_node(const char* name) {
  port::property_handle node{};
  if (KEBSYS_GetKEBPropertyHandleStr(name, &node) != OBU_SUCCESS) return std::nullopt;
  return node;
}

uint32_t GetProp_uint32(const port::property_handle& node, const char* key, uint32_t fallback) {
  const Reading reading(node, key);
  return reading.is(port::PropertyType::kWord) ? reading.value.word : fallback;
}

std::optional<PropertyBytes> GetProp_byteseq(const port::property_handle& node, const char* key) {
  Reading reading(node, key);
  if (!reading.is(port::PropertyType::kBytes)) return std::nullopt;
  // The buffer moves into the result, so the destructor of `reading` has nothing left to free.
  return PropertyBytes{std::move(reading.buffer), reading.value.length};
}

std::optional<StaticHashes> Read_Hash_From_Devcfg(const char* library) {
  auto hashes = library != nullptr ? read_static_hashes(library) : std::nullopt;
  if (!hashes) TRACE_HIGH("Could not retrieve static hash for %s from DevCfg", library);
  return hashes;
}

}  // namespace kandrel
