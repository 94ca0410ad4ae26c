#include "platform/dspsignal/dspsignal.h"

#include <kandrel/portal.h>
#include <vuro/mq.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/base/mutex.h"
#include "platform/base/scope.h"
#include "platform/base/thread.h"
#include "platform/dspsignal/checks.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/std/format.h"
#include "port/drivers/dspsignal.h"

#define TRACE_AT(name, format, ...) \
  TRACE_MEDIUM("%s: %llu: " format, name, vuro_sysclock_get_hw_ticks(), __VA_ARGS__)

namespace kandrel {
namespace {

constexpr uint32_t kSignalsPerPage = 256;
constexpr uint32_t MQ_THREAD_STACK_SIZE = 4096;
constexpr uint16_t kReaderPriority = 64;
constexpr uint32_t kShortestWaitUs = 100;

struct Signal {
  Mutex wait_lock;
  vuro_signal_t bits{};
  bool in_use = false;
};

using SignalPage = std::array<Signal, kSignalsPerPage>;

struct Session {
  std::array<SignalPage*, DSPSIGNAL_NUM_SIGNALS / kSignalsPerPage> pages{};  // never freed
  int32_t driver_handle = 0;
  vuro_mq_t mq = 0;
  vuro_thread_t mq_thread = 0;
  StackPoolPtr<void> mq_thread_stack;
  Mutex create_lock;
  Mutex signals_lock;  // guards `pages` and every `in_use`
};

constinit Mutex signals_mutex;
constinit Session* dspsignal_signals = nullptr;

// Null unless the id, which must be valid, is in use.
Signal* find_signal_locked(Session& session, uint32_t id) {
  SignalPage* page = session.pages[id / kSignalsPerPage];
  Signal* signal = page != nullptr ? &(*page)[id % kSignalsPerPage] : nullptr;
  return signal != nullptr && signal->in_use ? signal : nullptr;
}

// Runs `action` under the signals lock. False when the id is not in use.
template <typename Action>
bool with_signal(Session& session, uint32_t id, Action action) {
  const std::lock_guard guard(session.signals_lock);
  Signal* signal = find_signal_locked(session, id);
  if (signal != nullptr) action(*signal);
  return signal != nullptr;
}

void dspsignal_mq_thread(void* argument) {
  Session& session = *static_cast<Session*>(argument);
  const auto raise = [](Signal& signal) { vuro_signal_set(&signal.bits, SIGNAL_BIT_SIGNAL); };
  int result = VURO_OK;
  for (;;) {
    TRACE_AT(__func__, "Reading from MQ %d", session.mq);
    std::array<uint8_t, port::kDspsignalLongestMessage> message;
    size_t length = 0;
    result = vuro_mq_recv(session.mq, message.data(), message.size(), &length);
    if (result != VURO_OK) break;
    uint32_t id = 0;
    if (length != sizeof id) {
      LOG_ERROR("%s: Received a signal message of %u bytes", __func__, length);
      continue;
    }
    std::memcpy(&id, message.data(), sizeof id);
    TRACE_AT(__func__, "Got signal %u", id);
    if (id >= DSPSIGNAL_NUM_SIGNALS) {
      LOG_ERROR("%s: Received bad signal %u", __func__, id);
    } else if (!with_signal(session, id, raise)) {
      LOG_ERROR("%s: Received unused signal %u", __func__, id);
    }
  }
  if (result == VURO_ECLOSED) {
    TRACE_HIGH("%s: MQ closed, reader thread exiting", __func__);
    return;
  }
  LOG_ERROR("%s: vuro_mq_recv failed with %d", __func__, result);
  vuro_thread_exit(LOG_IF_FAILED(result, "Error 0x%x: %s failed", __func__));
}

Status start_reader(Session& session) {
  session.mq_thread_stack.reset(__wrap_malloc(MQ_THREAD_STACK_SIZE));
  VERIFY(session.mq_thread_stack, OBU_ENOMEM,
         "(dspsignal_signals->mq_thread_stack = malloc(MQ_THREAD_STACK_SIZE)) != NULL");
  const ThreadOptions options{.priority = kReaderPriority,
                              .stack = session.mq_thread_stack.get(),
                              .stack_size = MQ_THREAD_STACK_SIZE};
  const int result = start_thread(session.mq_thread, options, dspsignal_mq_thread, &session);
  if (result == VURO_OK) return OBU_SUCCESS;
  LOG_ERROR("%s: Unable to MQ thread: Error 0x%x", "get_signals", result);
  return OBU_ETHREADCREATE;
}

Status create_session() {
  auto session = make_stack_pool<Session>();
  VERIFY(session, OBU_ENOMEM, "(dspsignal_signals = calloc(1, sizeof(*dspsignal_signals))) != NULL");
  TRACE_HIGH("Initialize dspsignal session %p", session.get());

  session->driver_handle = u2g_client_open(port::kDspsignalDevice);
  VERIFY(session->driver_handle > 0, OBU_EREFUSED,
         "(dspsignal_signals->driver_handle = u2g_client_open(ZOX_DSPSIGNAL_NAME)) > 0");
  ScopeExit close_driver([&] { u2g_client_close(session->driver_handle); });

  char name[VURO_MQ_NAME_SIZE];
  std_strlprintf(name, sizeof name, port::kDspsignalQueueFormat, vuro_process_get_id());
  TRACE_HIGH("Opening signal MQ \"%s\"", name);
  VERIFY_CALL(vuro_mq_open(&session->mq, name, VURO_MQ_OPEN_FLAGS(VURO_MQ_SCOPE_REMOTE)),
              "(nErr = vuro_mq_open(&dspsignal_signals->mq, mqname, mqflags)) == 0");
  ScopeExit close_queue([&] { vuro_mq_close(session->mq); });
  TRACE_HIGH("Signal MQ open: %u", session->mq);

  TRY(start_reader(*session));
  close_queue.dismiss();
  close_driver.dismiss();
  dspsignal_signals = session.release();
  return OBU_SUCCESS;
}

Status get_signals(Session*& session) {
  const std::lock_guard guard(signals_mutex);
  if (dspsignal_signals == nullptr) TRY(LOG_IF_FAILED(create_session(), "Error 0x%x: %s failed", __func__));
  session = dspsignal_signals;
  return OBU_SUCCESS;
}

// How every call begins.
template <typename Action>
Status with_session(uint32_t domain, uint32_t id, Action action) {
  VERIFY(domain == DSPSIGNAL_DOMAIN_CPU, OBU_EBADARG, "(domain == DSPSIGNAL_DOMAIN_CPU)");
  VERIFY(id < DSPSIGNAL_NUM_SIGNALS, OBU_EBADARG, "id < DSPSIGNAL_NUM_SIGNALS");
  Session* session = nullptr;
  VERIFY_CALL(get_signals(session), "(nErr = get_signals(&ds)) == 0");
  return action(*session);
}

// The same for a call on a signal that is in use.
template <typename Action>
Status use_signal(const char* caller, const char* verb, uint32_t domain, uint32_t id, Action action) {
  return with_session(domain, id, [&](Session& session) {
    if (with_signal(session, id, [&](Signal& signal) { action(session, signal); })) return OBU_SUCCESS;
    LOG_ERROR("%s: Attempt to %s unused signal %u", caller, verb, id);
    return DSPSIGNAL_EUNUSED;
  });
}

Status reported(Status status, const char* caller, uint32_t domain, uint32_t id) {
  return LOG_IF_FAILED(status, "Error 0x%x: %s failed (domain %d, ID %u)", caller, domain, id);
}

Status claim(Session& session, uint32_t id) {
  const std::lock_guard creating(session.create_lock);
  SignalPage*& slot = session.pages[id / kSignalsPerPage];
  SignalPage* page = slot != nullptr ? slot : make_stack_pool<SignalPage>().release();
  if (page == nullptr) return OBU_ENOMEM;

  const std::lock_guard guard(session.signals_lock);
  slot = page;
  Signal& signal = (*page)[id % kSignalsPerPage];
  if (signal.in_use) return OBU_EIDINUSE;
  vuro_signal_clear(&signal.bits, kSignalBits);
  signal.in_use = true;
  return OBU_SUCCESS;
}

Status wait_on(Signal& signal, uint32_t id, uint32_t timeout_us) {
  constexpr char kCaller[] = "dspsignal_wait";
  const std::lock_guard guard(signal.wait_lock);
  if (timeout_us == DSPSIGNAL_TIMEOUT_NONE) {
    TRACE_AT(kCaller, "Wait for signal %u", id);
  } else {
    TRACE_AT(kCaller, "Wait for signal %u timeout %u", id, timeout_us);
  }
  uint32_t bits = 0;
  const int result = wait_for_signal_bits(signal.bits, timeout_us, bits);
  if ((bits & SIGNAL_BIT_SIGNAL) != 0) {
    TRACE_AT(kCaller, "Signal %u completed", id);
    vuro_signal_clear(&signal.bits, SIGNAL_BIT_SIGNAL);
    return OBU_SUCCESS;
  }
  if ((bits & SIGNAL_BIT_CANCEL) != 0) {
    TRACE_AT(kCaller, "Signal %u canceled", id);
    return DSPSIGNAL_ECANCELLED;
  }
  if (result == VURO_ETIMEDOUT) {
    TRACE_AT(kCaller, "Signal %u timed out", id);
    return DSPSIGNAL_ETIMEDOUT;
  }
  if (result != VURO_OK) {
    LOG_ERROR("%s: vuro_signal_wait_timed failed with %d", kCaller, result);
    return OBU_EWAITBROKEN;
  }
  return LOG_IF_FAILED(
      OBU_EBADARG,
      "Error 0x%x: %s Signal %u completed with unexpected VuRO signal %u, state %u (Vuro error: 0x%x)",
      kCaller, id, bits, signal.in_use, result);
}

}  // namespace

int wait_for_signal_bits(vuro_signal_t& signal, uint32_t timeout_us, uint32_t& bits) {
  if (timeout_us != DSPSIGNAL_TIMEOUT_NONE)
    return vuro_signal_wait_timed(&signal, kSignalBits, &bits, std::max(timeout_us, kShortestWaitUs));
  bits = vuro_signal_wait(&signal, kSignalBits);
  return VURO_OK;
}

Status dspsignal_create(uint32_t domain, uint32_t id, uint32_t flags) {
  const Status status = with_session(domain, id, [=](Session& session) { return claim(session, id); });
  if (status == OBU_SUCCESS) TRACE_HIGH("%s: Signal %u created", __func__, id);
  if (status == OBU_EIDINUSE) LOG_ERROR("%s: Attempt to create signal %u already in use", __func__, id);
  return LOG_IF_FAILED(status, "Error 0x%x: %s failed (domain %d, ID %u, flags 0x%x)", __func__, domain, id,
                       flags);
}

Status dspsignal_destroy(uint32_t domain, uint32_t id) {
  const Status status = use_signal(__func__, "destroy", domain, id, [](Session&, Signal& signal) {
    vuro_signal_set(&signal.bits, SIGNAL_BIT_CANCEL);
    signal.in_use = false;
  });
  if (status == OBU_SUCCESS) TRACE_HIGH("%s: Signal %u destroyed", __func__, id);
  return reported(status, __func__, domain, id);
}

Status dspsignal_signal(uint32_t domain, uint32_t id) {
  int sent = VURO_OK;
  const Status status = use_signal(__func__, "signal", domain, id, [&](Session& session, Signal&) {
    TRACE_AT("dspsignal_signal", "Send signal %u", id);
    sent = vuro_mq_send(session.mq, &id, sizeof id);
  });
  TRY(reported(status, __func__, domain, id));
  TRY(reported(LOG_IF_FAILED(sent, "vuro_mq_send failed with %d"), __func__, domain, id));
  TRACE_AT(__func__, "Signal %u sent", id);
  return OBU_SUCCESS;
}

Status dspsignal_wait(uint32_t domain, uint32_t id, uint32_t timeout_us) {
  Signal* found = nullptr;
  Status status =
      use_signal(__func__, "wait for", domain, id, [&](Session&, Signal& signal) { found = &signal; });
  if (found != nullptr) status = wait_on(*found, id, timeout_us);
  if (status == DSPSIGNAL_ECANCELLED || status == DSPSIGNAL_ETIMEDOUT) return status;
  return LOG_IF_FAILED(status, "Error 0x%x: %s failed (domain %d, ID %u, timeout %u)", __func__, domain, id,
                       timeout_us);
}

Status dspsignal_cancel_wait(uint32_t domain, uint32_t id) {
  const auto cancel = [](Session&, Signal& signal) { vuro_signal_set(&signal.bits, SIGNAL_BIT_CANCEL); };
  return reported(use_signal(__func__, "cancel wait for", domain, id, cancel), __func__, domain, id);
}

}  // namespace kandrel
