#include "platform/zox_portal/src/mbclient.h"

#include <algorithm>

#include "platform/base/scope.h"
#include "platform/base/thread.h"
#include "platform/std/format.h"
#include "platform/zox_portal/src/portal_log.h"

namespace kandrel {
namespace {

using mailbox::Type;

constexpr uint32_t kProcessIdBits = 0xffffff;
constexpr uint16_t kReceiverPriority = 64;
constexpr uint32_t kReceiverStackSize = 8 * kKiB;
constexpr size_t kFirstReadSize = 280;

template <typename Record>
Bytes bytes_of(const Record& record) {
  return {reinterpret_cast<const uint8_t*>(&record), sizeof record};
}

// The start of a message from the server.
struct Incoming {
  Bytes bytes;
  size_t pending;

  // Empty unless the message is exactly this record.
  template <typename Message>
  [[nodiscard]] std::optional<Message> as() const {
    return bytes.size() == sizeof(Message) && pending == 0 ? read_at<Message>(bytes, 0) : std::nullopt;
  }
};

void set_and_wake(std::atomic<uint32_t>& word) {
  word = 1;
  vuro_futex_wake(&word, 1);
}

void complete(MailboxWaiter& waiter, int32_t result) {
  waiter.unlink();
  waiter.result = result;
  set_and_wake(waiter.done);
}

void fail_waiters(mbclient& client, int32_t result) {
  const std::lock_guard guard(client.lock);
  for (MailboxWaiter& waiter : client.waiters) complete(waiter, result);
}

bool deliver(mbclient& client, const mailbox::Reply& reply) {
  const std::lock_guard guard(client.lock);
  MailboxWaiter* const waiter =
      client.waiters.find_if([&](const MailboxWaiter& w) { return address_of(&w) == reply.cookie; });
  if (waiter == nullptr) return false;
  waiter->data = reply.data;
  complete(*waiter, reply.result);
  return true;
}

Status serve_reply(mbclient& client, const Incoming& message) {
  const auto reply = message.as<mailbox::Reply>();
  REQUIRE(reply, OBU_ENOTFOUND);
  REQUIRE(deliver(client, *reply), OBU_ENOTHREAD);
  return OBU_SUCCESS;
}

Status serve_wake(const Incoming& message) {
  const auto wake = message.as<mailbox::Wake>();
  REQUIRE(wake, OBU_ENOTFOUND);
  set_and_wake(*pointer_to<std::atomic<uint32_t>>(wake->address));
  return OBU_SUCCESS;
}

// What did not fit into the first read goes straight to its place.
Status serve_write(mbclient& client, const Incoming& message) {
  const auto write = read_at<mailbox::Write>(message.bytes, 0);
  REQUIRE(write, OBU_ENOTFOUND);
  const MutableBytes target(pointer_to<uint8_t>(write->address), write->length);
  const size_t first = std::min(target.size(), message.bytes.size() - sizeof *write);
  std::copy_n(message.bytes.begin() + sizeof *write, first, target.begin());

  const MutableBytes rest = target.subspan(first);
  REQUIRE(rest.empty() == (message.pending == 0), OBU_ENOTFOUND);
  if (rest.empty()) return OBU_SUCCESS;
  PipeRead read;
  TRY(mbpipe_read(*client.pipe, rest, read));
  REQUIRE(read.length == rest.size() && read.pending == 0, OBU_ENOTFOUND);
  return OBU_SUCCESS;
}

Status serve_read(mbclient& client, const Incoming& message) {
  const auto request = message.as<mailbox::ReadRequest>();
  REQUIRE(request, OBU_ENOTFOUND);
  const mailbox::ReadAnswer answer{.cookie = request->cookie};
  return mbpipe_writev(*client.pipe,
                       {bytes_of(answer), {pointer_to<const uint8_t>(request->address), request->length}});
}

Status serve(mbclient& client, Type type, const Incoming& message) {
  switch (type) {
    case Type::kReply:
      return serve_reply(client, message);
    case Type::kWake:
      return serve_wake(message);
    case Type::kWrite:
      return serve_write(client, message);
    case Type::kReadRequest:
      return serve_read(client, message);
    default:
      return OBU_EEXITING;
  }
}

// Succeeds only at the end of a suspend.
Status serve_until_suspended(mbclient& client) {
  std::array<uint8_t, kFirstReadSize> buffer;
  for (PipeRead read;;) {
    TRY(mbpipe_read(*client.pipe, buffer, read));
    const Type type{buffer[0]};
    if (type == Type::kSuspend) return OBU_SUCCESS;
    TRY(serve(client, type, {Bytes(buffer).first(read.length), read.pending}));
  }
}

void mbclient_thread(void* record) {
  auto& client = *static_cast<mbclient*>(record);
  if (serve_until_suspended(client) == OBU_SUCCESS) return fail_waiters(client, VURO_ECANCELLED);
  mbpipe_close(*client.pipe);
  fail_waiters(client, OBU_ENORECORD);
  LOG_RING_AND_APPS("mbclient %s, tidV 0x%x exiting!\n", client.receiver_name, vuro_thread_get_id());
  if (client.exit_hook != nullptr) client.exit_hook(client.exit_context);
}

Status launch_receiver(mbclient& client, uint32_t process) {
  if (!client.receiver_stack) client.receiver_stack.reset(__wrap_malloc(kReceiverStackSize));
  REQUIRE(client.receiver_stack, OBU_ENOMEM);
  std_snprintf(client.receiver_name, sizeof client.receiver_name, "%s%x_client",
               client.type == PipeType::kSecureDomain ? "spd_" : "", process);
  const ThreadOptions options{client.receiver_name, kReceiverPriority, client.receiver_stack.get(),
                              kReceiverStackSize};
  TRY(start_thread(client.receiver, options, mbclient_thread, &client));
  LOG_RING_AND_APPS("%s: launched %s with tidV 0x%x for pid 0x%x (stack 0x%p)\n", "mbclient_start",
                    client.receiver_name, client.receiver, process, options.stack);
  return OBU_SUCCESS;
}

void set_stopping(mbclient& client, bool stopping) {
  const std::lock_guard guard(client.lock);
  client.stopping = stopping;
}

// Tested under the lock, so that nobody starts to wait behind a suspend.
bool enlist(mbclient& client, MailboxWaiter& waiter) {
  const std::lock_guard guard(client.lock);
  if (client.stopping) return false;
  client.waiters.push_back(waiter);
  ++client.callers;
  return true;
}

void leave(mbclient& client, MailboxWaiter& waiter) {
  const std::lock_guard guard(client.lock);
  waiter.unlink();
  if (--client.callers == 0) client.last_caller_left.notify_all();
}

// A caller that has been woken still needs the lock.
void await_callers(mbclient& client) {
  const std::lock_guard guard(client.lock);
  while (client.callers != 0) client.last_caller_left.wait(client.lock);
}

}  // namespace

mbclient::~mbclient() {
  set_stopping(*this, true);
  fail_waiters(*this, OBU_ENORECORD);
  if (pipe) mbpipe_close(*pipe);
  mbclient_suspend(*this);
  await_callers(*this);
}

Status mbclient_create(uint32_t process, void (*exit_hook)(void*), void* context,
                       StackPoolPtr<mbclient>& client, PipeType type) {
  auto fresh = make_stack_pool<mbclient>();
  REQUIRE(fresh, OBU_ENOMEM);
  fresh->type = type;
  fresh->exit_hook = exit_hook;
  fresh->exit_context = context;
  char name[VURO_MQ_NAME_SIZE] = "spd_mq_1";
  if (type != PipeType::kSecureDomain) std_snprintf(name, sizeof name, "mq_%x", process & kProcessIdBits);
  TRY(mbpipe_connect({name, process, type}, fresh->pipe));
  TRY(mbclient_start(*fresh, process));
  client = std::move(fresh);
  return OBU_SUCCESS;
}

Status mbclient_start(mbclient& client, uint32_t process) {
  process &= kProcessIdBits;
  if (const Status status = client.receiver == 0 ? launch_receiver(client, process) : OBU_SUCCESS;
      status != OBU_SUCCESS) {
    LOG_PORTAL_FAILURE("Error 0x%x: %s failed for asid 0x%x\n", status, __func__, process);
    return status;
  }
  set_stopping(client, false);
  return OBU_SUCCESS;
}

Status mbclient_invoke(mbclient& client, int32_t handle, uint32_t method, std::span<const uint32_t> arguments,
                       int32_t& result, MutableBytes data) {
  MailboxWaiter waiter;
  REQUIRE(enlist(client, waiter), OBU_EEXITING);
  const ScopeExit on_return([&] { leave(client, waiter); });
  const mailbox::Request request{.cookie = address_of(&waiter), .handle = handle, .method = method};
  TRY(mbpipe_writev(
      *client.pipe,
      {bytes_of(request), {reinterpret_cast<const uint8_t*>(arguments.data()), arguments.size_bytes()}}));
  while (waiter.done == 0) vuro_futex_wait(&waiter.done, 0);

  result = waiter.result;
  std::fill(data.begin(), data.end(), 0);
  std::copy_n(waiter.data.begin(), std::min(data.size(), waiter.data.size()), data.begin());
  return OBU_SUCCESS;
}

void mbclient_suspend(mbclient& client) {
  if (client.receiver == 0) return;
  set_stopping(client, true);
  if (mbpipe_writev(*client.pipe, {bytes_of(Type::kSuspend)}) != OBU_SUCCESS) {
    LOG_RING_AND_APPS("unexpected error durring suspend\n");
    LOG_RUNTIME(int{ZEB_LOG_RUNTIME_ERROR} | ZEB_LOG_TO_APPS, "unexpected error durring suspend");
    mbpipe_close(*client.pipe);
  }
  vuro_thread_join(std::exchange(client.receiver, 0), nullptr);
}

}  // namespace kandrel
