#include "host/link/socket.h"

#include <poll.h>
#include <sys/socket.h>

namespace kandrel::link {

std::pair<Socket, Socket> Socket::make_pair() {
  int ends[2];
  checked(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), "cannot create a socket pair");
  return {Socket(Descriptor(ends[0])), Socket(Descriptor(ends[1]))};
}

bool Socket::send(std::span<const uint8_t> message) const {
  return message.size() <= kMaxMessage &&
         TEMP_FAILURE_RETRY(::send(fd(), message.data(), message.size(), MSG_NOSIGNAL)) >= 0;
}

std::optional<std::span<const uint8_t>> Socket::receive(Wait wait) {
  received_.resize(kMaxMessage + 1);
  ssize_t size = 0;
  // A peer that dies with messages unread causes one reset, ahead of what it had sent.
  do {
    size = recv(fd(), received_.data(), received_.size(), wait == Wait::kYes ? 0 : MSG_DONTWAIT);
  } while (size < 0 && (errno == EINTR || (errno == ECONNRESET && !std::exchange(reset_, true))));
  if (size < 0 && errno == EAGAIN) return std::nullopt;
  return std::span(received_).first(size < 0 ? 0 : size);
}

bool Socket::has_hung_up() const {
  pollfd state{.fd = fd(), .events = POLLRDHUP};
  if (TEMP_FAILURE_RETRY(poll(&state, 1, 0)) <= 0 || (state.revents & (POLLRDHUP | POLLHUP)) == 0)
    return false;
  // After a hang-up, a message that is still queued is read before the end.
  uint8_t byte = 0;
  return TEMP_FAILURE_RETRY(recv(fd(), &byte, sizeof byte, MSG_PEEK | MSG_DONTWAIT)) <= 0;
}

void Socket::hang_up() const { shutdown(fd(), SHUT_WR); }

}  // namespace kandrel::link
