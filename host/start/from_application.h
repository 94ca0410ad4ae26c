// What the application's process sends the host layer: its launch settings, read once by the start code, and
// its requests, which the thread that serves the link reads and carries out one at a time. All of it is
// outside input, checked here before anything uses it.
#pragma once

#include <optional>
#include <span>

#include "host/link/messages.h"
#include "host/link/settings.h"

namespace kandrel::host {

// Throws std::runtime_error, saying why, for bytes that encode no settings or settings out of range.
LaunchSettings read_settings(std::span<const uint8_t> bytes);

// Empty, with a log line that says why, for bytes that encode no request or a request whose fields lie out of
// range. Such a message is answered OBU_EBADARG.
std::optional<link::Request> read_request(std::span<const uint8_t> message);

// Carries out a request that `read_request` has passed, and answers what it answers. A driver fault when
// kMostFaults wait already is refused as a request out of range is.
int32_t carry_out(const link::Request& request);

}  // namespace kandrel::host
