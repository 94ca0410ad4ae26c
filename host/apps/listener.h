// The listener: the thread that fetches the shell's reverse calls, has them served, and brings the answers.
#pragma once

#include <mutex>
#include <thread>

#include "host/apps/connection.h"
#include "host/apps/services.h"

namespace kandrel::apps {

// The thread makes the connection's first call, and ends with the shell. The destructor waits for that.
class Listener {
 public:
  // Does not wait for the shell. Throws an Error when there is no memory for the streams.
  Listener(const std::shared_ptr<Connection>& connection, Services& services);

  // Once the shell has ended: returns when the thread has, and with it the service that it ran, unless the
  // caller is that service.
  void finish();

  // Whether the caller is the listener's thread: a service that it runs, or what that service calls.
  bool is_current() const { return std::this_thread::get_id() == id_; }

 private:
  std::mutex mutex_;
  std::jthread thread_;
  std::thread::id id_;
};

}  // namespace kandrel::apps
