// The shared memory through which calls travel. All zeros is its initial state, and it has no lock, so
// either process may die at any moment.
//
// Each calling thread of the application owns a channel, with one call on it at a time. Once a dispatcher
// thread stands for the caller it sleeps on that channel, and a call is one wake each way between the two.
// Until then, the channel's calls ring the shell's main thread.
#pragma once

#include <array>
#include <span>

#include "host/link/futex.h"
#include "host/link/signals.h"
#include "port/drivers/invocation.h"

namespace kandrel::link {

enum class CallState : uint32_t {
  kIdle,
  kPosted,      // waits for a dispatcher thread to take it
  kTaken,       // a dispatcher thread has it
  kHandedBack,  // waits for the caller's own dispatcher thread to be created
  kAnswered,    // `result` holds the answer
  kAbandoned,   // the shell is ending, and no answer will come
};

struct alignas(64) Channel {
  bool advance(CallState from, CallState to) { return state.compare_exchange_strong(from, to); }

  // Ends the call, if it is still in state `from`.
  bool finish(CallState from, CallState to) {
    if (!advance(from, to)) return false;
    wake_all(state);
    return true;
  }

  std::atomic<CallState> state;  // the caller sleeps on it
  std::atomic<uint32_t> tid;     // of the caller; 0 while the channel is free
  std::atomic<uint32_t> served;  // 1 while a dispatcher thread listens to `doorbell`
  Doorbell doorbell;
  int32_t result;
  smq_phy_page header;  // where the argument header really is, whatever the message claims
  smq_invoke_msg message;
};
static_assert(offsetof(Channel, header) == 24 && offsetof(Channel, message) == 40 && sizeof(Channel) == 128);

// What the shell process knows about its own end, beyond its exit status.
enum class Fate : uint32_t { kNone, kCrashed, kFatalException, kOverran };

struct Switchboard {
  static constexpr uint32_t kChannels = 1024;

  std::span<Channel> used_channels() { return {channels.data(), std::min(used.load(), kChannels)}; }

  // Both sides change their own word before they read the other's, so one of them sees that a posted call has
  // lost its thread, or that the switchboard has closed.
  void ring_for(Channel& channel) { (channel.served != 0 ? channel.doorbell : main_doorbell).ring(); }

  // Refuses new calls, and abandons those that no thread has taken.
  void close() {
    closed = 1;
    wake_all(closed);
    abandon(CallState::kPosted);
    abandon(CallState::kHandedBack);
  }

  void abandon(CallState state) {
    for (Channel& channel : used_channels()) channel.finish(state, CallState::kAbandoned);
  }

  std::atomic<uint32_t> closed;
  std::atomic<Fate> fate;
  std::atomic<uint32_t> used;  // no channel from here on has ever had a caller
  Doorbell main_doorbell;
  smq_phy_page timeline;          // set before the launch; empty without one
  std::atomic<uint32_t> serving;  // 1 once the main thread has waited for a call
  std::array<Channel, kChannels> channels;
  Signals signals;
};
static_assert(offsetof(Switchboard, serving) == 32 && offsetof(Switchboard, channels) == 64);

}  // namespace kandrel::link
