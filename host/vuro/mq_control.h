// The kernel's side of a Vuro message queue, for the stand-ins of drivers that own one, and what tests can
// do to the queues.
#pragma once

#include <vuro/mq.h>

#include <functional>
#include <span>
#include <string>

namespace kandrel::host {

// A queue that can be opened by name while this object lives. Neither direction is ever full.
class KernelQueue {
 public:
  // Gets what the process sends, on the sender's thread and with no lock held, so it may outlast the queue.
  using Receiver = std::function<void(std::span<const uint8_t>)>;

  // The name must be free. Each direction carries messages of up to `longest_message` bytes, and a receive
  // needs a buffer of that size. Without a receiver, sends are refused.
  KernelQueue(const std::string& name, uint32_t longest_message, Receiver receiver = {});
  ~KernelQueue();
  KernelQueue(const KernelQueue&) = delete;
  KernelQueue& operator=(const KernelQueue&) = delete;

  // Never waits. The message is kept until somebody has opened the queue and receives it.
  template <typename Message>
  void post(const Message& message) const {
    vuro_mq_send(handle_, &message, sizeof message);
  }

 private:
  vuro_mq_t handle_ = 0;
};

// Sends a message of any length to those who opened the queue of this name, as its creator would. False
// when there is no such queue or it refuses the message.
bool send_as_creator(const std::string& name, std::span<const uint8_t> message);

// Makes the next vuro_mq_create or vuro_mq_open succeed without making or opening anything: it answers
// VURO_OK and the handle 0.
void answer_next_queue_without_handle();

}  // namespace kandrel::host
