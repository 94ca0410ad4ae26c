#include "platform/kandrel_process/src/shared_buffer.h"

#include <algorithm>
#include <cstring>

#include "platform/ZEB_utils/panic.h"
#include "platform/exports/platform_zox.h"

namespace kandrel {
namespace {

constexpr char kReader[] = "kandrel_get_uprocess_shared_buffer";

constexpr uint32_t kWord = sizeof(uint32_t);
constexpr uint32_t kIdShift = 24;
constexpr uint32_t kLengthMask = (1U << kIdShift) - 1;
constexpr uint32_t kLastId = 9;

struct Item {
  uint32_t id;
  uint32_t minimum_length;
  const char* name;
  const char* gap = "";  // readers of the log know one line by its second blank
};

constexpr Item kPid{0, kWord, "HLOS cpu pid"};
constexpr Item kPanicCodes{3, 2 * kWord, "panic error codes"};
constexpr Item kDomain{4, kWord, "HLOS effective domain id"};
constexpr Item kLibraries{5, 0, "CUSTOM_DSP_SEARCH_PATH_LIBS"};
constexpr Item kSession{6, kWord, "HLOS session id"};
constexpr Item kClockVote{7, kWord, "DSP clock vote"};
constexpr Item kUafConfig{8, 6 * kWord, "WOSK UAF config parameters"};
constexpr Item kTstack{9, kWord, "HLOS TSTACK capability", " "};

std::optional<Bytes> payload_of(Bytes buffer, const Item& item) {
  const auto payload = process_attributes_shared_buffer_unpack(buffer, item.id);
  if (!payload || payload->size() >= item.minimum_length) return payload;
  LOG_ERROR("Error: %s: %s invalid size, %sminimum size needed %u, actual size in proc shared buf %u",
            kReader, item.name, item.gap, item.minimum_length, payload->size());
  return std::nullopt;
}

std::optional<uint32_t> word_of(Bytes buffer, const Item& item) {
  const auto payload = payload_of(buffer, item);
  return payload ? read_at<uint32_t>(*payload, 0) : std::nullopt;
}

// The codes come first, and their count is the last word.
Status store_panic_codes(Bytes payload, uint32_t hlos_pid) {
  const uint32_t present = payload.size() / kWord - 1;
  const uint32_t count = read_at<uint32_t>(payload, uint64_t{present} * kWord).value_or(0);
  LOG_HIGH("%s: user configured %d panic based error codes for HLOS pid %d", kReader, count, hlos_pid);
  if (count > present) return OBU_EBADARG;

  uint32_t codes[kMaxPanicCodes] = {};
  std::memcpy(codes, payload.data(), std::min<size_t>(count * kWord, sizeof codes));
  return olmi_current_process1_panic_err_codes(0, codes, static_cast<int>(count));
}

// `rest` runs from the payload to the end of the buffer. The payload's last byte counts as the terminator.
Status process_custom_dsp_libs(Bytes rest, uint32_t payload_length, CustomLibraries& libraries) {
  const uint32_t length = std::find(rest.begin(), rest.end(), 0) - rest.begin();
  if (length > payload_length) {
    LOG_ERROR("Error: %s: %s id has invalid size, minimum size needed %u, actual size in proc shared buf %u",
              __func__, kLibraries.name, length, payload_length);
    return OBU_EBADARG;
  }
  const uint32_t kept = length > 0 && length == payload_length ? length - 1 : length;
  return libraries.add_all({reinterpret_cast<const char*>(rest.data()), kept});
}

}  // namespace

CustomLibraries::~CustomLibraries() {
  for (uint32_t i = 0; i < count_; ++i) rpc_free((*names_)[i]);
}

Status CustomLibraries::add_all(std::string_view list) {
  if (!names_) names_ = make_rpc<std::array<char*, kCapacity>>();
  REQUIRE(names_, OBU_ENOMEM);
  while (!list.empty() && count_ < kCapacity) {
    const size_t length = std::min(list.find(';'), list.size());
    if (length > 0) {
      auto* name = static_cast<char*>(rpc_calloc(1, length + 1));
      REQUIRE(name != nullptr, OBU_ENOMEM);
      std::copy_n(list.begin(), length, name);
      (*names_)[count_++] = name;
    }
    list.remove_prefix(std::min(length + 1, list.size()));
  }
  return OBU_SUCCESS;
}

std::optional<Bytes> process_attributes_shared_buffer_unpack(Bytes buffer, uint32_t id) {
  if (id > kLastId) return std::nullopt;
  uint64_t offset = kWord;
  for (uint32_t left = read_at<uint32_t>(buffer, 0).value_or(0); left > 0; --left) {
    const auto header = read_at<uint32_t>(buffer, offset);
    if (!header) break;
    const auto payload = slice(buffer, offset + kWord, *header & kLengthMask);
    if (!payload || *header >> kIdShift == id) return payload;
    offset += kWord + payload->size();
  }
  return std::nullopt;
}

void apply_shared_buffer(Bytes buffer, LaunchItems& items) {
  if (const auto pid = word_of(buffer, kPid)) {
    LOG_HIGH("%s: HLOS cpu pid %d", kReader, *pid);
    items.hlos_pid = *pid;
  }
  if (const auto domain = word_of(buffer, kDomain)) {
    LOG_HIGH("%s: HLOS effective domain id %d", kReader, *domain);
    items.effective_domain_id = static_cast<int32_t>(*domain);
  }
  if (const auto codes = payload_of(buffer, kPanicCodes)) {
    LOG_IF_FAILED(store_panic_codes(*codes, items.hlos_pid),
                  "Error 0x%x: %s: failed to set panic error codes", kReader);
  }
  if (const auto text = payload_of(buffer, kLibraries)) {
    const Bytes rest = buffer.subspan(text->data() - buffer.data());
    LOG_IF_FAILED(process_custom_dsp_libs(rest, text->size(), items.custom_libraries),
                  "Error 0x%x : %s: Failed to parse custom dsp libs.", kReader);
  }
  items.hlos_session_id = word_of(buffer, kSession).value_or(0);
  items.clock_vote = word_of(buffer, kClockVote).value_or(LaunchItems::kNoClockVote);
  if (const auto config = payload_of(buffer, kUafConfig)) items.heap_uaf_config = config->data();
  items.tstack_supported = word_of(buffer, kTstack).value_or(0) != 0;
}

void kandrel_get_uprocess_shared_buffer(LaunchItems& items) {
  uint64_t address = 0;
  uint32_t size = 0;
  const Status status = LOG_IF_FAILED(kandrel_get_process_config(&address, &size),
                                      "Error 0x%x: %s: kandrel get config buffer va failed\n", kReader);
  if (status != OBU_SUCCESS || address == 0) return;
  apply_shared_buffer({pointer_to<const uint8_t>(static_cast<uintptr_t>(address)), size}, items);
}

}  // namespace kandrel
