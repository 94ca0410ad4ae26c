// The invocation-queue driver: it hands the calls on the switchboard to dispatcher threads, and their answers
// back.
//
// Waiting for a call and answering it touch only the thread's own record and channel. The mutex guards the
// rest: threads that come and go, calls that are handed back, and the end of the process.

#include "port/drivers/invocation_queue.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>

#include "host/drivers/address_space.h"
#include "host/drivers/call_arguments.h"
#include "host/drivers/devices.h"
#include "host/drivers/link.h"
#include "port/vuro.h"

namespace kandrel::host {
namespace {

using link::CallState;
using link::Channel;

constexpr uint32_t kProcessGroupHandle = 1;
constexpr int32_t kCollected = -1;  // the status with which a thread is reported once more, after its end

struct Dispatcher {
  explicit Dispatcher(const link::PhysicalMemory& physical) : arguments(physical) {}

  std::atomic<uint32_t> id = 0;  // 0 while the record is vacant
  std::atomic<bool> woken = false;
  uint32_t tid = 0;  // of the application thread that it stands for
  link::Doorbell* doorbell = nullptr;
  link::Doorbell own_doorbell;  // for a thread without a channel
  Channel* channel = nullptr;
  Channel* held = nullptr;  // whose call it has taken and not yet answered
  bool held_has_header = false;
  bool ends_process = false;  // the held call is the one that asked for the exit
  CallArguments arguments;
  std::vector<Mapping> pinned;  // the pages of the held call's handles
};

// What a thread passes with its wait.
struct Destination {
  getmsg_record& record;
  std::span<uint8_t> local_buffer;
};

// The shell hands back every other message without looking at its arguments.
bool would_serve(const Dispatcher& thread, const smq_invoke_msg& message) {
  return message.tid == thread.tid || message.pid == 0 || message.handle == kProcessGroupHandle;
}

class InvocationQueue final : public Driver {
 public:
  int32_t invoke(const Call& call) override {
    switch (QueueMethod{call.method()}) {
      case QueueMethod::kGetMessage:
        return on_thread(call, &InvocationQueue::get_message);
      case QueueMethod::kRespond:
      case QueueMethod::kUpdatePollMemory:
        return on_thread(call, &InvocationQueue::respond);
      case QueueMethod::kEarlyResponse:
      case QueueMethod::kEarlySignal:
        return on_thread(call, &InvocationQueue::announce_answer);
      case QueueMethod::kRequeue:
        return on_thread(call, &InvocationQueue::hand_back);
      case QueueMethod::kDispatchError:
        return on_thread(call, &InvocationQueue::dispatch_failed);
      case QueueMethod::kProcessInit:
        return add_main_thread(call);
      case QueueMethod::kThreadInit:
        return add_thread(call);
      case QueueMethod::kWakeThread:
        return wake(call.word(0));
      case QueueMethod::kThreadStatus:
        return creation_ended(call.word(0), call.signed_word(1));
      case QueueMethod::kThreadExit:
        return remove_thread(call.word(0), call.signed_word(1));
      case QueueMethod::kProcessExit:
        return begin_exit();
      case QueueMethod::kException:
        return crashed();
      case QueueMethod::kThreadsExit:
        return call.word(0) == kThreadsExitMode ? OBU_SUCCESS : OBU_EBADARG;
      case QueueMethod::kListenerUsable:
      case QueueMethod::kEnableNotifications:
        return board_.closed != 0 ? OBU_EEXITING : OBU_SUCCESS;
      case QueueMethod::kAddPages:
        return add_pages(call);
      case QueueMethod::kRemovePages:
        return remove_pages(call);
      case QueueMethod::kRemoteMap:
        return map_remotely(call);
      case QueueMethod::kRemoteUnmap:
        return unmap_remotely(call);
      case QueueMethod::kRemoteProtect:
        return protect_remotely(call);
      default:
        return OBU_EREFUSED;
    }
  }

  // Ends every wait, unless the process has crashed: then the main thread must not tear it down under the
  // exception handler.
  void release_threads() {
    const std::lock_guard guard(mutex_);
    board_.close();
    if (crashed_) return;
    released_ = true;
    for (Dispatcher& thread : threads_) {
      if (thread.id != 0) thread.doorbell->ring();
    }
  }

 private:
  int32_t on_thread(const Call& call, int32_t (InvocationQueue::*method)(Dispatcher&, const Call&)) {
    Dispatcher* thread = find(call.word(0));
    return thread != nullptr ? (this->*method)(*thread, call) : OBU_ENOTHREAD;
  }

  // A thread nearly always asks for itself.
  Dispatcher* find(uint32_t id) {
    static constinit thread_local Dispatcher* last = nullptr;
    if (id == 0) return nullptr;
    if (last != nullptr && last->id == id) return last;
    const std::lock_guard guard(mutex_);
    return last = record_of(id);
  }

  Dispatcher* record_of(uint32_t id) {
    for (Dispatcher& thread : threads_) {
      if (thread.id == id) return &thread;
    }
    return nullptr;
  }

  Channel* channel_of(uint32_t tid) {
    for (Channel& channel : board_.used_channels()) {
      if (channel.tid == tid) return &channel;
    }
    return nullptr;
  }

  int32_t get_message(Dispatcher& thread, const Call& call) {
    auto* record = call.pointer<getmsg_record>(1);
    auto* local_buffer = call.pointer<uint8_t>(2);
    if (record == nullptr || local_buffer == nullptr) return OBU_EBADARG;
    if (&thread == main_) board_.serving = 1;
    // Its answer did not get through, and no other will come.
    if (thread.held != nullptr) answer(thread, OBU_ENORECORD);

    for (;;) {
      const uint32_t rings = thread.doorbell->rings();
      if (released_) return OBU_EEXITING;
      if (thread.woken && thread.woken.exchange(false)) return OBU_SUCCESS;
      if (!take_call(thread)) {
        thread.doorbell->wait(rings);
        continue;
      }
      const int32_t result = &thread == main_ && claims_another_id(*thread.held)
                                 ? OBU_EIDINUSE
                                 : deliver(thread, {*record, {local_buffer, call.word(3)}});
      if (result == OBU_SUCCESS) return result;
      if (result == OBU_ESMALLBUF && &thread != main_) {
        put_back(*std::exchange(thread.held, nullptr), CallState::kPosted);
        return result;
      }
      answer(thread, result);
    }
  }

  bool take_call(Dispatcher& thread) {
    if (&thread != main_) return thread.channel != nullptr && take(thread, *thread.channel);
    // In turn, so that a busy caller cannot keep the others waiting.
    const auto channels = board_.used_channels();
    for (size_t tried = 0; tried < channels.size(); ++tried) {
      Channel& channel = channels[next_turn_++ % channels.size()];
      if (channel.served == 0 && take(thread, channel)) return true;
    }
    return false;
  }

  // A thread for this channel's caller would be made for the other one, and find nothing to serve.
  bool claims_another_id(const Channel& channel) {
    const uint32_t tid = channel.tid;
    const auto channels = board_.used_channels();
    return tid != 0 && std::any_of(channels.begin(), channels.end(), [&](const Channel& other) {
             return &other != &channel && other.tid == tid;
           });
  }

  static bool take(Dispatcher& thread, Channel& channel) {
    if (channel.state != CallState::kPosted || !channel.advance(CallState::kPosted, CallState::kTaken))
      return false;
    thread.held = &channel;
    return true;
  }

  void put_back(Channel& channel, CallState state) {
    channel.advance(CallState::kTaken, state);
    if (board_.closed != 0) channel.finish(state, CallState::kAbandoned);
  }

  static int32_t deliver(Dispatcher& thread, Destination to) {
    const Channel& channel = *thread.held;
    to.record = {.msg = channel.message};
    to.record.msg.tid = channel.tid;
    thread.held_has_header = to.record.msg.page.addr != 0 && would_serve(thread, to.record.msg);
    if (thread.held_has_header) {
      if (const int32_t taken = thread.arguments.take(to.record.msg, channel.header); taken != OBU_SUCCESS)
        return taken;
      to.record.written = thread.arguments.size_in(to.local_buffer);
      if (to.record.written > to.local_buffer.size()) return OBU_ESMALLBUF;
      if (!thread.arguments.write(to.local_buffer)) return OBU_EPAGE;
      to.record.hdr = thread.arguments.header();
      to.record.static_slots = thread.arguments.static_slots();
      to.record.static_ranges = static_cast<int16_t>(to.record.static_slots);
      thread.pinned = thread.arguments.handle_pages();
      address_space().pin(thread.pinned);
    }
    to.record.valid = 1;
    return OBU_SUCCESS;
  }

  int32_t respond(Dispatcher& thread, const Call& call) {
    if (thread.held == nullptr) return OBU_ENORECORD;
    const auto* header = call.pointer<const uint8_t>(2);
    if (header != nullptr && thread.held_has_header) thread.arguments.give_back(header);
    answer(thread, call.signed_word(1));
    return OBU_SUCCESS;
  }

  void answer(Dispatcher& thread, int32_t result) {
    address_space().unpin(std::exchange(thread.pinned, {}));
    end_call(*std::exchange(thread.held, nullptr), CallState::kTaken, result);
    if (std::exchange(thread.ends_process, false)) release_threads();
  }

  static bool end_call(Channel& channel, CallState state, int32_t result) {
    if (channel.state != state) return false;
    channel.result = result;
    return channel.finish(state, CallState::kAnswered);
  }

  // An early word only lets a real caller leave its sleep sooner. Ours has nothing to gain by that, and
  // sleeps until the answer.
  int32_t announce_answer(Dispatcher& thread, const Call& /*call*/) {
    return thread.held != nullptr ? OBU_SUCCESS : OBU_ENORECORD;
  }

  int32_t hand_back(Dispatcher& thread, const Call& /*call*/) {
    if (thread.held == nullptr) return OBU_ENORECORD;
    const std::lock_guard guard(mutex_);
    leave_channel(thread);  // if it has one, that has passed to another caller
    Channel& channel = *std::exchange(thread.held, nullptr);
    // The caller's thread may have been announced while this one held the call. It serves the channel now,
    // and only a posted call reaches it.
    if (channel.served == 0) {
      put_back(channel, CallState::kHandedBack);
    } else {
      put_back(channel, CallState::kPosted);
      board_.ring_for(channel);
    }
    return OBU_SUCCESS;
  }

  // The thread keeps its channel until it has ended, so what it still reports cannot hit the caller's next
  // call.
  int32_t dispatch_failed(Dispatcher& thread, const Call& call) {
    if (thread.held != nullptr || (&thread != main_ && take_call(thread)))
      answer(thread, call.signed_word(1));
    if (&thread == main_) board_.close();
    return OBU_SUCCESS;
  }

  // Null for a thread that is known already. The caller holds the mutex.
  Dispatcher* add_record(uint32_t id, uint32_t tid) {
    if (record_of(id) != nullptr) return nullptr;
    Dispatcher* thread = record_of(0);
    if (thread == nullptr) thread = &threads_.emplace_back(shell_link().physical);
    thread->tid = tid;
    thread->doorbell = &thread->own_doorbell;
    thread->woken = early_wakes_.erase(id) != 0;
    thread->id = id;
    return thread;
  }

  int32_t add_main_thread(const Call& call) {
    auto* name = call.pointer<char>(1);
    auto* hlos_pid = call.pointer<uint32_t>(6);
    if (call.word(0) == 0 || name == nullptr || hlos_pid == nullptr || !call.input<thread_info>(3) ||
        !call.input<std::array<uint32_t, 3>>(4)) {
      return OBU_EBADARG;
    }
    const std::lock_guard guard(mutex_);
    Dispatcher* thread = main_ == nullptr ? add_record(call.word(0), 0) : nullptr;
    if (thread == nullptr) return OBU_EEXISTS;
    thread->doorbell = &board_.main_doorbell;
    main_ = thread;
    name[settings().process_name.copy(name, kProcessNameSize - 1)] = '\0';
    if (*hlos_pid == 0) *hlos_pid = settings().application_pid;
    return OBU_SUCCESS;
  }

  int32_t add_thread(const Call& call) {
    if (call.word(0) == 0 || call.word(1) == 0 || !call.input<thread_info>(3)) return OBU_EBADARG;
    const std::lock_guard guard(mutex_);
    Dispatcher* thread = add_record(call.word(0), call.word(1));
    if (thread == nullptr) return OBU_EEXISTS;
    // A call handed back while its caller's thread was being announced brings a second thread, which would
    // have nothing to serve. Refused, it ends and is collected; its record takes the report of its end.
    Channel* channel = channel_of(thread->tid);
    if (channel == nullptr) return OBU_ENOTFOUND;
    if (channel->served != 0) return OBU_EEXISTS;
    thread->channel = channel;
    thread->doorbell = &channel->doorbell;
    channel->served = 1;
    channel->advance(CallState::kHandedBack, CallState::kPosted);
    fail_orphans();
    return OBU_SUCCESS;
  }

  void leave_channel(Dispatcher& thread) {
    Channel* channel = std::exchange(thread.channel, nullptr);
    if (channel == nullptr) return;
    thread.doorbell = &thread.own_doorbell;
    channel->served = 0;
    if (channel->state == CallState::kPosted) board_.ring_for(*channel);
  }

  int32_t wake(uint32_t id) {
    if (id == 0) return OBU_ENOTHREAD;
    const std::lock_guard guard(mutex_);
    if (Dispatcher* thread = record_of(id)) {
      thread->woken = true;
      thread->doorbell->ring();
    } else {
      early_wakes_.insert(id);
    }
    return OBU_SUCCESS;
  }

  int32_t creation_ended(uint32_t tid, int32_t status) {
    const std::lock_guard guard(mutex_);
    Channel* channel = channel_of(tid);
    if (status != OBU_SUCCESS && channel != nullptr) end_call(*channel, CallState::kHandedBack, status);
    fail_orphans();
    return OBU_SUCCESS;
  }

  // A thread that ends unannounced does not say whom it was for. Its caller is known once only as many calls
  // still wait for a thread as threads have ended that way.
  void fail_orphans() {
    if (unannounced_ends_ == 0) return;
    uint32_t waiting = 0;
    for (const Channel& channel : board_.used_channels()) waiting += channel.state == CallState::kHandedBack;
    if (waiting > unannounced_ends_) return;
    for (Channel& channel : board_.used_channels())
      end_call(channel, CallState::kHandedBack, OBU_ETHREADCREATE);
    unannounced_ends_ = 0;
  }

  int32_t remove_thread(uint32_t id, int32_t status) {
    Dispatcher* thread = find(id);
    // By the second report the id may belong to a new thread. The main thread has only that report.
    if (status == kCollected && thread != main_) thread = nullptr;
    if (thread != nullptr && thread->held != nullptr) answer(*thread, OBU_EEXITING);

    const std::lock_guard guard(mutex_);
    early_wakes_.erase(id);
    if (thread != nullptr) {
      leave_channel(*thread);
      if (thread == main_) board_.close();
      thread->id = 0;
    } else if (status != kCollected) {
      ++unannounced_ends_;
      fail_orphans();
    }
    return OBU_SUCCESS;
  }

  // The call that asks for the exit is answered before the main thread starts to tear the process down.
  int32_t begin_exit() {
    board_.close();
    Dispatcher* thread = find(vuro_thread_get_id());
    if (thread != nullptr && thread->held != nullptr) {
      thread->ends_process = true;
    } else {
      release_threads();
    }
    return OBU_SUCCESS;
  }

  // Takes no lock: the faulting thread may hold it.
  int32_t crashed() {
    crashed_ = true;
    board_.fate = link::Fate::kCrashed;
    board_.close();
    board_.abandon(CallState::kTaken);
    return OBU_SUCCESS;
  }

  link::Switchboard& board_ = shell_link().control.switchboard();
  std::atomic<Dispatcher*> main_ = nullptr;
  std::atomic<bool> released_ = false;
  std::atomic<bool> crashed_ = false;
  uint32_t next_turn_ = 0;  // the main thread's

  std::mutex mutex_;
  std::deque<Dispatcher> threads_;  // a record is reused, but never moves
  std::set<uint32_t> early_wakes_;  // of threads that are not announced
  uint32_t unannounced_ends_ = 0;
};

}  // namespace

Driver& invocation_queue_driver() { return instance_of<InvocationQueue>(); }

void application_gone() { instance_of<InvocationQueue>().release_threads(); }

}  // namespace kandrel::host
