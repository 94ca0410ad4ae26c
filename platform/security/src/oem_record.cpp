#include "platform/security/src/oem_record.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "platform/exports/platform_zox.h"
#include "platform/security/json.h"
#include "platform/security/oem_config.h"
#include "platform/security/src/dyn_array.h"

namespace kandrel {
namespace {

constexpr Status kParseFailed = -1;

// A string of the section, with its terminator.
using Text = std::array<char, 100>;

struct OemConfigRecord {
  DynArray<Text> version_pairs;  // "name: version"
  DynArray<Sha256Digest> refused_hashes;
  DynArray<uint32_t> code_tcgs;
  DynArray<uint32_t> test_tcgs;
  int32_t version_enable = 0;
};

constinit OemConfigRecord _dynconfig;

std::optional<JsonPosition> find_key(const JSONParser& json, const char* key) {
  JsonPosition value = 0;
  if (JSONParser_Lookup(json, 0, key, value) != JsonResult::kOk) return std::nullopt;
  return value;
}

std::optional<int32_t> dynconfig_getint(const JSONParser& json, const char* key) {
  int32_t number = 0;
  const auto value = find_key(json, key);
  if (!value || JSONParser_GetInt(json, *value, number) != JsonResult::kOk) return std::nullopt;
  return number;
}

bool dynconfig_getchar(const JSONParser& json, JsonPosition value, Text& text) {
  uint32_t length = 0;
  return JSONParser_GetString(json, value, text, &length) == JsonResult::kOk && length <= text.size();
}

// Visits the elements until `visit` answers false. True when the walk has reached the array's end.
template <typename Visit>
bool walk_array(const JSONParser& json, const char* key, Visit visit) {
  const auto array = find_key(json, key);
  JsonPosition iterator = 0;
  if (!array || JSONParser_ArrayEnumInit(json, *array, iterator) != JsonResult::kOk) return false;
  for (JsonPosition element = 0;;) {
    const JsonResult result = JSONParser_ArrayNext(json, iterator, element);
    if (result != JsonResult::kOk) return result == JsonResult::kEnd;
    if (!visit(element)) return false;
  }
}

std::optional<int> dynconfig_getarraysize(const JSONParser& json, const char* key) {
  int count = 0;
  if (!walk_array(json, key, [&](JsonPosition) { return ++count > 0; })) return std::nullopt;
  return count;
}

// Hands each readable string to `keep`, which answers false without memory. An absent list is no failure.
template <typename Keep>
bool read_strings(const JSONParser& json, const char* key, Keep keep) {
  return !dynconfig_getarraysize(json, key) || walk_array(json, key, [&](JsonPosition element) {
    Text text{};
    return !dynconfig_getchar(json, element, text) || keep(text);
  });
}

void trace_name_count(const JSONParser& json, const char* key) {
  if (const auto count = dynconfig_getarraysize(json, key))
    TRACE_HIGH("oemconfig.so contains %d  lib name", *count);
}

bool keep_version_pair(const Text& pair) {
  TRACE_HIGH("Read lib_vers_pairs%s from oemconfig.so", pair.data());
  return _dynconfig.version_pairs.add(pair);
}

bool warn_of_preload(const Text& name) {
  LOG_HIGH("Warning !! Default WKT image size is not sufficient to preload %s Please increase WKT image size",
           name.data());
  return true;
}

std::optional<Sha256Digest> digest_from_hex(const Text& digits) {
  constexpr int kHexadecimal = 16;
  Sha256Digest digest;
  for (size_t i = 0; i < digest.size(); ++i) {
    const char* const end = &digits[2 * i + 2];
    if (std::from_chars(&digits[2 * i], end, digest[i], kHexadecimal).ptr != end) return std::nullopt;
  }
  return digest;
}

bool keep_refused_hash(const Text& digits) {
  TRACE_HIGH("Read lib_hash%s from oemconfig.so", digits.data());
  const auto digest = digest_from_hex(digits);
  return !digest || _dynconfig.refused_hashes.add(*digest);
}

bool read_version_policy(const JSONParser& json) {
  trace_name_count(json, "lib_vers_pairs");
  if (!read_strings(json, "lib_vers_pairs", keep_version_pair)) return false;
  read_strings(json, "preload_libs_WKT", warn_of_preload);
  _dynconfig.version_enable = dynconfig_getint(json, "version_enable").value_or(0);
  trace_name_count(json, "lib_hash");
  return read_strings(json, "lib_hash", keep_refused_hash);
}

bool read_tcgs(const JSONParser& json, const char* key, const char* kind, DynArray<uint32_t>& tcgs) {
  const auto count = dynconfig_getarraysize(json, key);
  if (!count) return true;
  TRACE_HIGH("oemconfig.so contains %d %s TCGs", *count, kind);
  return walk_array(json, key, [&](JsonPosition element) {
    uint32_t tcg = 0;
    if (JSONParser_GetUInt(json, element, tcg) != JsonResult::kOk) return true;
    TRACE_HIGH("Read %s tcg %d from oemconfig.so", kind, tcg);
    return tcgs.add(tcg);
  });
}

bool read_chip_policy(const JSONParser& json) {
  const auto chip = dynconfig_getint(json, "chip_id");
  if (!chip) return true;
  TRACE_HIGH("chip_id = %d", *chip);
  if (static_cast<uint32_t>(*chip) != SecHWIO_GetChipID()) return false;
  TRACE_HIGH("chip_id matches");
  return read_tcgs(json, "tcg_codesig", "code", _dynconfig.code_tcgs) &&
         read_tcgs(json, "tcg_testsig", "test", _dynconfig.test_tcgs);
}

// The first pair that holds the name anywhere counts.
std::optional<std::string_view> listed_version(std::string_view name) {
  for (const Text& text : _dynconfig.version_pairs.items()) {
    std::string_view pair(text.data());
    if (pair.find(name) == std::string_view::npos) continue;
    const size_t colon = pair.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    pair.remove_prefix(std::min(pair.find_first_not_of(' ', colon + 1), pair.size()));
    return pair;
  }
  return std::nullopt;
}

}  // namespace

Status dynconfig_parse(const char* json) {
  JSONParser reader;
  JSONParser_Ctor(reader, json, 0);
  return read_version_policy(reader) && read_chip_policy(reader) ? OBU_SUCCESS : kParseFailed;
}

std::span<const uint32_t> getOEMCodeTCGs() { return _dynconfig.code_tcgs.items(); }

std::span<const uint32_t> getOEMTestTCGs() { return _dynconfig.test_tcgs.items(); }

bool library_version_check_enabled() { return _dynconfig.version_enable == 1; }

Status dynconfig_get_lib_version(const char* name, char** version) {
  const auto listed = name != nullptr && *name != '\0' ? listed_version(name) : std::nullopt;
  if (!listed) return OBU_SUCCESS;
  *version = static_cast<char*>(rpc_calloc(1, listed->size() + 1));
  REQUIRE(*version != nullptr, OBU_ENULL);
  std::copy(listed->begin(), listed->end(), *version);
  return OBU_SUCCESS;
}

bool dynconfig_verify_lib_hash(const Sha256Digest& hash) {
  const auto refused = _dynconfig.refused_hashes.items();
  return std::find(refused.begin(), refused.end(), hash) != refused.end();
}

void dynconfig_dtor() {
  _dynconfig.version_pairs.clear();
  _dynconfig.refused_hashes.clear();
  _dynconfig.code_tcgs.clear();
  _dynconfig.test_tcgs.clear();
  _dynconfig.version_enable = 0;
}

}  // namespace kandrel
