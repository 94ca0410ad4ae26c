// The socket between the two processes. It carries whole messages, which any thread may send, and its
// closing is how each process learns that the other has gone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "host/link/descriptor.h"

namespace kandrel::link {

class Socket {
 public:
  static constexpr size_t kMaxMessage = 128 << 10;

  enum class Wait : bool { kNo, kYes };

  static std::pair<Socket, Socket> make_pair();

  Socket() = default;
  explicit Socket(Descriptor descriptor) : descriptor_(std::move(descriptor)) {}

  int fd() const { return descriptor_.number(); }

  // False when the other side has gone or the message is too long.
  bool send(std::span<const uint8_t> message) const;

  // The next message, valid until the next call. It is empty once the other side has gone, or when the other
  // side has sent an empty message (`has_hung_up` tells which), and absent when nothing has come and the
  // caller does not wait. A message longer than kMaxMessage, which `send` never sends, comes cut to one byte
  // more. One thread at a time.
  std::optional<std::span<const uint8_t>> receive(Wait wait);

  // Whether the other side has gone or hung up, and has sent nothing more that `receive` would take.
  bool has_hung_up() const;

  // The other side takes this for the death of this process, but can still send.
  void hang_up() const;

 private:
  Descriptor descriptor_;
  std::vector<uint8_t> received_;
  bool reset_ = false;
};

}  // namespace kandrel::link
