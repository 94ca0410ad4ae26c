// The application's end of log forwarding: the receiver of the records, and the reader of the ring.
#pragma once

#include "host/apps/memory.h"
#include "host/apps/services.h"

namespace kandrel::apps {

struct LogOptions {
  enum class Mode {
    // Never slows the shell, which overwrites what the handler is too slow for. A line is only its text, with
    // the prefix.
    kRing,
    // Overwrites nothing: whoever logs waits when the handler falls behind, and an exit waits up to a second
    // for the lines logged before it, but not for those that wait while a service stops the shell: only the
    // listener, which runs the service, could take them. The handler runs on the listener thread, and a line
    // has its level, file and thread. Once stopped, this mode cannot start again.
    kRecords,
  };

  Mode mode = Mode::kRing;
  uint32_t levels = UINT32_MAX;    // bit n lets level n into the ring
  uint32_t ring_size = 256 << 10;  // in bytes
};

// Follows the writer of a ring.
class RingReader {
 public:
  explicit RingReader(std::span<const uint8_t> ring);

  // The lines in the next `count` bytes, without those that the writer has overwritten.
  std::vector<std::string> take(uint64_t count);

  // What the write index shows to be left, for when the shell cannot be asked any more.
  std::vector<std::string> take_rest() { return take(written_since(position_)); }

 private:
  size_t written_since(size_t position) const;

  std::span<const uint8_t> text_;  // the write index follows it
  size_t position_ = 0;
};

// Any thread but the handler's may start and stop it. The destructor waits for the shell to end.
class LogForwarding {
 public:
  LogForwarding(std::shared_ptr<Connection> connection, Services& services, Memory& memory);

  // `handler` gets one line at a time, and must not use the shell. OBU_EEXISTS while a mode runs.
  Result start(Process::LogHandler handler, const LogOptions& options);

  // Returns once the handler has had its last line.
  Result stop();

  // Once the shell has ended: returns when the handler has had its last line. Not for the handler.
  void finish();

 private:
  Result start_ring(Process::LogHandler handler, const LogOptions& options);
  Result start_records(Process::LogHandler handler);

  Interface shell_;
  Services& services_;
  Memory& memory_;
  std::mutex mutex_;
  bool running_ = false;
  bool records_used_ = false;
  std::jthread reader_;
};

}  // namespace kandrel::apps
