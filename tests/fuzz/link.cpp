// Whatever the application sends, taken as a request and as launch settings: the host layer refuses it or
// carries it out without faulting, and accepts only what encodes back to the same bytes.
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "host/drivers/dispatch.h"
#include "host/start/from_application.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kandrel;
  const std::span<const uint8_t> bytes(data, size);
  if (const auto request = host::read_request(bytes)) {
    if (!std::ranges::equal(link::encode(*request), bytes)) std::abort();
    host::carry_out(*request);
    host::clear_faults();
  }
  try {
    if (!std::ranges::equal(link::encode(host::read_settings(bytes)), bytes)) std::abort();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
