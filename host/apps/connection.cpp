#include "host/apps/connection.h"

#include <algorithm>

#include "host/apps/builtin_methods.h"

namespace kandrel::apps {
namespace {

using link::CallState;

constexpr uint32_t kMethodShift = 24;
constexpr uint32_t kLastMethod = 31;
constexpr uint32_t kContextFlagBits = 8;

}  // namespace

Result Caller::invoke(uint32_t handle, uint32_t method, Arguments arguments, const Tamper& tamper,
                      std::vector<uint8_t>* returned_header) {
  if (board_.closed != 0) return OBU_EEXITING;
  if (method > kLastMethod) return OBU_EBADARG;
  if (const Result prepared = staging_.prepare(arguments, options.form); !prepared.ok()) return prepared;

  const auto header = staging_.header();
  channel_.message = message_for(handle, method);
  channel_.header = {header.empty() ? link::PhysicalMemory::address_at(0) : staging_.header_address(),
                     header.size()};
  const uint32_t own_id = channel_.tid;
  uint32_t claimed_id = own_id;
  if (tamper) tamper({channel_.message, header, channel_.header, claimed_id});
  channel_.tid = claimed_id;
  const bool answered = exchange();
  channel_.tid = own_id;
  if (!answered) return OBU_EEXITING;

  staging_.copy_outputs_back();
  if (returned_header != nullptr) returned_header->assign(header.begin(), header.end());
  staging_.trim();
  return channel_.result;
}

smq_invoke_msg Caller::message_for(uint32_t handle, uint32_t method) {
  smq_invoke_msg message{.form = options.form, .pid = pid_, .tid = channel_.tid};
  message.ctx = ++calls_ << kContextFlagBits | (options.polls ? kContextPolls : 0);
  message.handle = handle;
  message.sc = method << kMethodShift | staging_.counts();
  message.group = options.group;
  if (!staging_.header().empty())
    message.page = {staging_.header_address(), whole_pages(staging_.header().size())};
  return message;
}

// Posts the call and sleeps until it has ended. False when it was abandoned.
bool Caller::exchange() {
  channel_.state = CallState::kPosted;
  if (board_.closed != 0) channel_.advance(CallState::kPosted, CallState::kAbandoned);
  board_.ring_for(channel_);
  for (;;) {
    const CallState state = channel_.state;
    if (state == CallState::kAnswered || state == CallState::kAbandoned) return state == CallState::kAnswered;
    link::wait_while(channel_.state, state);
  }
}

// One thread's callers, one for each shell that it has called.
class Connection::ThreadCallers {
 public:
  static ThreadCallers& mine() {
    static thread_local ThreadCallers callers;
    return callers;
  }

  ~ThreadCallers() {
    for (const Entry& entry : std::exchange(entries_, {})) {
      if (const auto connection = entry.owner.lock()) connection->remove_caller(*entry.caller);
    }
  }

  Caller* find(const Connection* connection) const {
    for (const Entry& entry : entries_) {
      if (entry.connection == connection && !entry.owner.expired()) return entry.caller;
    }
    return nullptr;
  }

  void add(Connection& connection, Caller& caller) {
    entries_.push_back({&connection, connection.weak_from_this(), &caller});
  }

  void forget(const Connection* connection) {
    std::erase_if(entries_, [=](const Entry& entry) {
      return entry.connection == connection || entry.owner.expired();
    });
  }

 private:
  struct Entry {
    const Connection* connection;
    std::weak_ptr<Connection> owner;
    Caller* caller;
  };

  std::vector<Entry> entries_;
};

Connection::Connection(std::span<const uint8_t> settings, size_t physical_memory_size, uint32_t pid)
    : control_(settings), pool_(std::make_shared<PagePool>(physical_memory_size)), pid_(pid) {}

Caller& Connection::caller() {
  Caller* known = ThreadCallers::mine().find(this);
  return known != nullptr ? *known : add_caller(gettid());
}

void Connection::set_thread_options(ThreadOptions options) {
  if (options.id == 0) options.id = gettid();
  Caller* present = ThreadCallers::mine().find(this);
  if (present != nullptr && present->channel().tid != options.id) {
    ThreadCallers::mine().forget(this);
    remove_caller(*std::exchange(present, nullptr));
  }
  (present != nullptr ? *present : add_caller(options.id)).options = options;
}

Caller& Connection::add_caller(uint32_t tid) {
  link::Switchboard& board = control_.switchboard();
  const auto channel_of = [&](uint32_t owner) {
    return std::find_if(board.channels.begin(), board.channels.end(),
                        [owner](const link::Channel& channel) { return channel.tid == owner; });
  };
  const std::lock_guard guard(mutex_);
  if (channel_of(tid) != board.channels.end())
    throw Error(OBU_EIDINUSE, "another calling thread has this id");
  const auto channel = channel_of(0);
  if (channel == board.channels.end()) throw Error(OBU_ENOSLOT, "too many threads call this shell");

  channel->tid = tid;
  board.used = std::max<uint32_t>(board.used, channel - board.channels.begin() + 1);
  Caller& caller = callers_.emplace_back(board, *channel, pool_, pid_);
  ThreadCallers::mine().forget(this);
  ThreadCallers::mine().add(*this, caller);
  return caller;
}

void Connection::remove_caller(Caller& caller) {
  link::Channel& channel = caller.channel();
  if (channel.served != 0) caller.invoke(current_process::kHandle, current_process::kThreadExit, {});
  const std::lock_guard guard(mutex_);
  callers_.remove_if([&](const Caller& other) { return &other == &caller; });
  channel.tid = 0;
}

void Connection::shell_ended() const {
  control_.switchboard().close();
  control_.switchboard().abandon(CallState::kTaken);
  // The shell may have died between giving an answer and waking its caller.
  for (const link::Channel& channel : control_.switchboard().used_channels()) link::wake_all(channel.state);
  for (link::QuietBell& bell : control_.switchboard().signals.to_application()) bell.rouse();
}

}  // namespace kandrel::apps
