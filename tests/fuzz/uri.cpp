// parse_uri and its log lines stay inside a text that has no terminator, and its parts are what they claim.

#include "platform/mod_table/uri.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ZEB_utils/logging.h"

namespace {

void expect(bool holds) {
  if (!holds) std::abort();
}

// Lines are formatted only while a hook listens.
void log_everything() {
  const auto discard = [](void*, int, const char*, int, const char*, const char*, va_list, uint32_t,
                          uint32_t) {};
  expect(kandrel::ZEB_debug_hook_add(discard, nullptr, kandrel::HookSlot::kApps) == 0);
  kandrel::runtime_log_mask = UINT32_MAX;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (kandrel::runtime_log_mask == 0) log_everything();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kandrel::uri_parts parts;
  const kandrel::Status result = kandrel::parse_uri(text.data(), static_cast<int>(size), &parts);

  for (const std::string_view part : {parts.file, parts.sym, parts.ver, parts.hprio}) {
    expect(part.empty() || (part.begin() >= text.begin() && part.end() <= text.end()));
  }
  if (!text.starts_with("file://")) {
    expect(result == OBU_SUCCESS && parts.file.empty());
  } else if (result == OBU_SUCCESS) {
    // The canonical form, under which built-in modules are found, means the same.
    const std::string canonical = std::string("file:///")
                                      .append(parts.file)
                                      .append("?")
                                      .append(parts.sym)
                                      .append("&_modver=")
                                      .append(parts.ver);
    kandrel::uri_parts again;
    expect(kandrel::parse_uri(canonical.data(), static_cast<int>(canonical.size()), &again) == OBU_SUCCESS);
    expect(again.file == parts.file && again.sym == parts.sym && again.ver == parts.ver);
  } else {
    expect(result == OBU_EMALFORMED || result == OBU_EMODVER);
  }
  return 0;
}
