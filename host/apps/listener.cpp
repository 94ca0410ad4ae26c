#include "host/apps/listener.h"

#include <kandrel/remote.h>

#include <future>

#include "host/apps/builtin_methods.h"
#include "host/apps/module.h"
#include "host/apps/reverse_streams.h"
#include "port/apps/listener.h"

namespace kandrel::apps {
namespace {

constexpr size_t kUsualStreamSize = 8 << 10;
constexpr std::chrono::seconds kTimeToClose{2};
constexpr std::chrono::milliseconds kGlance{1};

// The scalars of the method that answers one request and fetches the next.
struct Exchange {
  struct {
    uint32_t ctx;
    int32_t result;
    uint32_t length;
    uint32_t capacity;
  } answer;
  struct {
    uint32_t ctx;
    uint32_t handle;
    uint32_t sc;
    uint32_t length;
  } request;
};

SharedBuffer allocate(PagePool& pool, size_t size) {
  auto buffer = pool.allocate(size);
  if (!buffer) throw Error(OBU_ENOMEM, "physical memory has no room for a reverse call");
  return std::move(*buffer);
}

// Shared memory for one stream at a time. The usual one takes no allocation, so a shell that has used up all
// memory can still give some back.
class StreamRoom {
 public:
  explicit StreamRoom(PagePool& pool) : pool_(pool), usual_(allocate(pool, kUsualStreamSize)) {}

  std::span<uint8_t> usual() const { return usual_.as(); }

  std::span<uint8_t> take(size_t size) {
    large_ = {};
    if (size <= usual_.size()) return usual().first(size);
    large_ = allocate(pool_, size);
    return large_.as();
  }

 private:
  PagePool& pool_;
  SharedBuffer usual_;
  SharedBuffer large_;
};

class Conversation {
 public:
  Conversation(const std::shared_ptr<Connection>& connection, Services& services)
      : connection_(connection),
        shell_(connection, listener::kHandle),
        services_(services),
        scalars_(allocate(connection->pool(), sizeof(Exchange))),
        requests_(connection->pool()),
        answers_(connection->pool()) {}

  void run(std::promise<void> first_in_line) {
    listen(first_in_line);
    end_deserted_shell();
  }

 private:
  // The first call is to the listener interface, which makes the shell give this thread a listener's
  // dispatcher.
  void listen(std::promise<void>& first_in_line) {
    connection_->caller();
    {
      const auto others_wait = connection_->keep_new_callers_out();
      first_in_line.set_value();
      if (!shell_.invoke(listener::kInit).ok()) return;
      announce();
    }
    for (;;) {
      const Result fetched = exchange();
      if (fetched.ok()) {
        serve();
      } else if (fetched == OBU_ENORECORD && scalars().answer.ctx != 0) {
        set_answer(0, OBU_SUCCESS, {});  // its caller has left
      } else if (fetched != OBU_EEXITING && !answer_.empty()) {
        set_answer(scalars().answer.ctx, fetched, {});  // the outputs did not get through
      } else {
        return;
      }
    }
  }

  // A shell that goes on without its listener would wait for ever in its next reverse call, and the
  // application with it. One that is ending anyway, perhaps with a crash to report, is left to do that.
  void end_deserted_shell() const {
    const auto& closed = connection_->control().switchboard().closed;
    const auto limit = std::chrono::steady_clock::now() + kTimeToClose;
    while (closed == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(kGlance);
    if (closed == 0) Interface(connection_, current_process::kHandle).invoke(current_process::kExit);
  }

  Exchange& scalars() const { return scalars_.as<Exchange>().front(); }

  void announce() const {
    const ControlAnswer opened = open_handle(connection_, default_listener::kName);
    if (!opened.outcome().ok()) return;
    Interface(connection_, opened.handle).invoke(default_listener::kRegister);
    close_handle(connection_, opened.handle);
  }

  Result exchange() {
    scalars().answer.capacity = kUsualStreamSize;
    return shell_.invoke(listener::kNext,
                         {in(scalars().answer), in(answer_), out(scalars().request), out(requests_.usual())});
  }

  void set_answer(uint32_t ctx, Result result, std::span<const uint8_t> stream) {
    answer_ = result.ok() ? stream : std::span<const uint8_t>();
    scalars().answer = {ctx, result.code(), static_cast<uint32_t>(answer_.size())};
  }

  void serve() {
    const auto request = scalars().request;
    call_.caller = request.ctx;
    call_.handle = request.handle;
    call_.sc = request.sc;
    try {
      const auto capacities = read_request(whole_request(request.ctx, request.length), call_);
      const auto answer = answers_.take(answer_length(capacities));
      lay_out_answer(capacities, answer, call_);
      set_answer(request.ctx, services_.serve(call_), answer);
    } catch (const Error& error) {
      set_answer(request.ctx, error.result(), {});
    }
    requests_.take(0);
  }

  std::span<const uint8_t> whole_request(uint32_t ctx, uint32_t length) {
    const auto stream = requests_.take(length);
    if (length <= kUsualStreamSize) return stream;
    std::memcpy(stream.data(), requests_.usual().data(), kUsualStreamSize);
    shell_
        .call(listener::kGetStream, ctx, uint32_t{kUsualStreamSize}, out(stream.subspan(kUsualStreamSize)),
              out(length))
        .check("fetching the rest of a reverse call");
    return stream;
  }

  std::shared_ptr<Connection> connection_;
  Interface shell_;
  Services& services_;
  SharedBuffer scalars_;
  StreamRoom requests_;
  StreamRoom answers_;
  std::span<const uint8_t> answer_;
  ReverseCall call_;
};

}  // namespace

Listener::Listener(const std::shared_ptr<Connection>& connection, Services& services) {
  std::promise<void> first_in_line;
  const auto ready = first_in_line.get_future();
  thread_ = std::jthread(&Conversation::run, std::make_unique<Conversation>(connection, services),
                         std::move(first_in_line));
  id_ = thread_.get_id();
  ready.wait();
}

void Listener::finish() {
  if (is_current()) return;
  const std::lock_guard guard(mutex_);
  if (thread_.joinable()) thread_.join();
}

}  // namespace kandrel::apps
