// The device-configuration store, served from the launch settings. A handle is the place of its node.

#include <iterator>

#include "host/drivers/platform_services.h"
#include "port/drivers/platform.h"

namespace kandrel::host {
namespace {

using port::PropertyType;

constexpr uint32_t kHandleMark = 0x504f5250;

struct StoredValue {
  PropertyType type;
  uint32_t length;
  std::span<const std::byte> contents;
};

StoredValue view_of(const uint32_t& word) {
  return {PropertyType::kWord, 1, std::as_bytes(std::span(&word, 1))};
}

StoredValue view_of(const std::string& text) {
  return {PropertyType::kString, text.size(), std::as_bytes(std::span(text.c_str(), text.size() + 1))};
}

template <typename Element>
StoredValue view_of(const std::vector<Element>& sequence) {
  return {sizeof(Element) == 1 ? PropertyType::kBytes : PropertyType::kWords, sequence.size(),
          std::as_bytes(std::span(sequence))};
}

std::optional<StoredValue> find_property(const Call& call) {
  const auto& nodes = settings().properties;
  const auto handle = call.sized_input<port::property_handle>(0);
  const std::string key(call.text(2));
  if (!handle || handle->words[0] != kHandleMark || handle->words[1] >= nodes.size()) return std::nullopt;
  const auto& node = std::next(nodes.begin(), handle->words[1])->second;
  const auto property = node.find(key);
  if (property == node.end()) return std::nullopt;
  return std::visit([](const auto& value) { return view_of(value); }, property->second);
}

}  // namespace

int32_t open_property_node(const Call& call) {
  auto& nodes = settings().properties;
  const auto node = nodes.find(std::string(call.text(0)));
  if (node == nodes.end()) return OBU_ENOTFOUND;
  if (call.word(3) != sizeof(port::property_handle)) return OBU_EBADARG;
  return call.output(
      2, port::property_handle{{kHandleMark, static_cast<uint32_t>(std::distance(nodes.begin(), node))}});
}

int32_t describe_property(const Call& call) {
  const auto stored = find_property(call);
  if (!stored) return OBU_ENOTFOUND;
  return call.output(5, port::property_value{.type = stored->type, .length = stored->length});
}

int32_t read_property(const Call& call) {
  const auto stored = find_property(call);
  if (!stored) return OBU_ENOTFOUND;
  auto value = call.input<port::property_value>(5);
  if (!value || value->type != stored->type || value->length != stored->length) return OBU_EBADARG;
  if (stored->contents.empty()) return OBU_SUCCESS;

  void* const target = stored->type == PropertyType::kWord ? &value->word : value->buffer;
  if (target == nullptr) return OBU_EBADARG;
  std::memcpy(target, stored->contents.data(), stored->contents.size());
  return call.output(5, *value);
}

}  // namespace kandrel::host
