// The interface dspqueue_rpc, and the start of the library.

#include <kandrel/skeleton_table.h>

#include "platform/base/scope.h"
#include "platform/kandrel_dspqueue/dspqueue.h"
#include "platform/kandrel_dspqueue/src/queue.h"
#include "platform/kandrel_process/memory_map.h"
#include "platform/mod_table/mod_table.h"
#include "port/drivers/dspsignal.h"

namespace kandrel {
namespace {

// The configuration entries of create_queue2. They are checked and not kept.
enum QueueConfig : uint32_t { kConfigNonZero, kConfigAnyValue };

// Null, after an error line, unless the handle is the table's. The line names a `method` that is given.
QueueTable* table_of(uint64_t h, const char* method = nullptr) {
  // Only the lower 32 bits of the handle are used as an address. It is compared with the table's
  // own address and never followed, so a wrong handle causes no access to memory.
  void* address = pointer_to(static_cast<uint32_t>(h));
  // The null test matters before the library has started: then the table pointer is null too, and
  // a zero handle would equal it.
  if (address != nullptr && address == process_queues && process_queues->magic == DSPQUEUE_PROCESS_MAGIC)
    return process_queues;
  if (method != nullptr) {
    LOG_ERROR("Error 0x%x: %s: Bad process queue handle %p", OBU_EBADARG, method, address);
  } else {
    LOG_ERROR("Bad process queue handle %p", address);
  }
  return nullptr;
}

Status release_mapping(int32_t fd) { return kandrel_buffer_ref(fd, -1, nullptr, nullptr, nullptr); }

// Takes a reference on the mapping behind `fd`. The memory is left empty when it has no address or no size.
Status take_mapping(int32_t fd, MutableBytes& memory) {
  // On success the reference is held even if the memory turns out empty, so the caller has to
  // release it in that case as well.
  uint32_t address = 0;
  uint32_t size = 0;
  TRY(kandrel_buffer_ref(fd, +1, &address, &size, nullptr));
  if (address != 0) memory = {pointer_to<uint8_t>(address), size};
  return OBU_SUCCESS;
}

// The same, but a mapping without an address or a size is given back and refused.
Status hold_mapping(int32_t fd, MutableBytes& memory) {
  TRY(take_mapping(fd, memory));
  if (!memory.empty()) return OBU_SUCCESS;
  // The caller sees one status for both cases, a mapping that is not known and one that is of no
  // use, and holds no reference after either.
  release_mapping(fd);
  return OBU_ENOMAPPING;
}

// Drops one of the shell's holds under the table lock, and ends what that drop ends once the lock is let go:
// it may give a pending fd's pages back by a reverse call, and the application may call the table before it
// answers.
class [[nodiscard]] DroppedHold {
 public:
  DroppedHold() = default;
  DroppedHold(const DroppedHold&) = delete;
  DroppedHold& operator=(const DroppedHold&) = delete;
  // Does nothing unless drop() succeeded. The object must be declared before the lock guard, since
  // locals are destroyed in reverse order and this has to run after the unlock.
  ~DroppedHold() {
    if (dropped_) kandrel_buffer_let_go(fd_);
  }

  // The fd is noted only after the count has gone down, so a failed drop leaves nothing to finish.
  // One object remembers one fd, so it serves for a single drop.
  Status drop(int32_t fd) {
    TRY(kandrel_buffer_unref_locked(fd));
    fd_ = fd;
    dropped_ = true;
    return OBU_SUCCESS;
  }

 private:
  int32_t fd_ = 0;
  bool dropped_ = false;
};

// Each open yields the same handle, the address of the process's one table; no count of sessions
// is kept.
Status dspqueue_rpc_open(const char* /*uri*/, uint64_t* h) {
  if (process_queues == nullptr) {
    LOG_ERROR("process_queues not initialized");
    return OBU_EREFUSED;
  }
  *h = address_of(process_queues);
  return OBU_SUCCESS;
}

// Refused while queues exist, because they write their counters into the state. Closing again once
// the state is released succeeds and changes nothing.
Status release_state(QueueTable& table) {
  DroppedHold state;  // outlives the lock
  const std::lock_guard guard(table.lock);
  if (table.num_queues != 0) {
    LOG_ERROR("Attempting to close session %p with queues present", &table);
    return OBU_EBADARG;
  }
  if (table.state == nullptr) return OBU_SUCCESS;
  TRACE_HIGH("Releasing state structure fd %d", table.state_fd);
  // The table forgets the state only after the drop has succeeded; on failure it keeps both the
  // pointer and the hold.
  VERIFY_CALL(state.drop(table.state_fd),
              "OBU_SUCCESS == (nErr = kandrel_buffer_ref(pq->state_fd, -1, NULL, NULL, NULL))");
  table.state = nullptr;
  table.state_fd = 0;
  return OBU_SUCCESS;
}

Status dspqueue_rpc_close(uint64_t h) {
  QueueTable* table = table_of(h);
  if (table == nullptr) return OBU_EBADARG;
  return LOG_IF_FAILED(release_state(*table), "Error 0x%x: %s failed (handle 0x%llx)", __func__, h);
}

// The table has one state at a time, so another is accepted only after a close has released the
// first.
Status adopt_state(QueueTable& table, int32_t fd) {
  const std::lock_guard guard(table.lock);
  VERIFY(table.state == nullptr, OBU_EBADARG, "pq->state == NULL");
  MutableBytes memory;
  const Status taken = take_mapping(fd, memory);
  if (taken == OBU_ENOMAPPING) {
    LOG_ERROR("No mapping found for process state fd %d: 0x%x", fd, taken);
  } else if (taken != OBU_SUCCESS || memory.empty()) {
    LOG_ERROR("No mapping found for process state fd %d", fd);
  }
  TRY(taken);
  // Set up as soon as the reference is held, so that each refusal below gives it back.
  ScopeExit undo([=] { release_mapping(fd); });
  if (memory.empty()) return OBU_ENOMAPPING;
  if (memory.size() < sizeof(dspqueue_process_state)) {
    LOG_ERROR("Bad state structure size %u (expected %u)", memory.size(), sizeof(dspqueue_process_state));
    return OBU_ESIZE;
  }
  VERIFY(is_aligned(address_of(memory.data()), alignof(dspqueue_process_state)), OBU_EBADARG,
         "the state is aligned");
  // From here the reference belongs to the table, and release_state() is what gives it back.
  undo.dismiss();
  table.state = reinterpret_cast<dspqueue_process_state*>(memory.data());
  table.state_fd = fd;
  LOG_HIGH("Queue state structure initialized: fd %d, mapped at %p, handle %p", fd, table.state, &table);
  return OBU_SUCCESS;
}

Status dspqueue_rpc_init_process_state(uint64_t h, int32_t fd) {
  QueueTable* table = table_of(h, __func__);
  if (table == nullptr) return OBU_EBADARG;
  return LOG_IF_FAILED(adopt_state(*table, fd), "Error 0x%x: %s failed (handle 0x%llx, process_state_fd %d)",
                       __func__, h, fd);
}

// The skeleton has seen to it that both sequences are there, but not that they are aligned.
Status check_configs(uint32_t count, const void* enums, uint32_t enums_len, const void* values,
                     uint32_t values_len) {
  // Both lengths must equal the count, so the loop below can use the count alone as its bound.
  VERIFY(count == enums_len, OBU_EBADARG, "num_configs == config_enums_len");
  VERIFY(count == values_len, OBU_EBADARG, "num_configs == config_values_len");
  const Bytes kinds(static_cast<const uint8_t*>(enums), count * sizeof(uint32_t));
  const Bytes numbers(static_cast<const uint8_t*>(values), count * sizeof(uint64_t));
  // Kinds {1, 0} with values {0, 7} pass, since kind 1 takes any value. Values {0, 0} fail at the
  // second entry, and so does any kind other than 0 and 1.
  for (uint32_t index = 0; index < count; ++index) {
    const auto kind = read_at<uint32_t>(kinds, index * sizeof(uint32_t));
    if (kind == kConfigAnyValue) continue;
    if (kind != kConfigNonZero) return OBU_EBADARG;
    VERIFY(read_at<uint64_t>(numbers, index * sizeof(uint64_t)) != 0, OBU_EBADARG,
           "config_values[config_idx] > 0");
  }
  return OBU_SUCCESS;
}

Status add_queue(QueueTable& table, uint32_t id, int32_t fd, uint32_t count) {
  // Held from the check of the slot until it is filled, so two calls cannot both claim the same
  // id.
  const std::lock_guard guard(table.lock);
  VERIFY(table.state != nullptr, OBU_EBADARG, "pq->state != NULL");
  VERIFY(id < DSPQUEUE_MAX_PROCESS_QUEUES, OBU_EBADARG, "id < DSPQUEUE_MAX_PROCESS_QUEUES");
  VERIFY(table.queues[id] == nullptr, OBU_EBADARG, "pq->queues[id] == NULL");
  // The smart pointer frees the record on each early return below, until the table takes it over.
  auto queue = make_stack_pool<dspqueue_record>();
  VERIFY(queue, OBU_ENOMEM, "(q = calloc(1, sizeof(*q))) != NULL");
  queue->id = id;
  queue->owner = &table;
  queue->user_queue_fd = fd;
  TRACE_HIGH("DSP queue allocated at %p", queue.get());

  if (const Status held = hold_mapping(fd, queue->memory); held != OBU_SUCCESS) {
    LOG_ERROR("Couldn't find mapping for queue fd %d: 0x%x", fd, held);
    return held;
  }
  ScopeExit undo([=] { release_mapping(fd); });
  // OBU_EREFUSED for a header of a newer kind passes through here to the caller, with the mapping
  // released on the way.
  TRY(adopt_header(*queue, count));
  // The table entry now stands for the reference, and remove_queue() drops it.
  undo.dismiss();

  ++table.num_queues;
  table.queues[id] = queue.release();
  // The highest slot in use, which bounds the scan in dspqueue_rpc_signal().
  table.max_queue = std::max(table.max_queue, id);
  // The shell's own counters for this slot start again from zero like those of the new record, in
  // case an earlier queue with the same id left its values there.
  store_visibly(table.state->req_space_count[id], 0);
  store_visibly(table.state->resp_packet_count[id], 0);
  return OBU_SUCCESS;
}

Status dspqueue_rpc_create_queue2(uint64_t h, uint32_t id, int32_t fd, uint32_t count, uint64_t* queue_id,
                                  uint32_t num_configs, const uint32_t* enums, uint32_t enums_len,
                                  const uint64_t* values, uint32_t values_len) {
  // The configuration is checked before the handle, so a bad entry is refused without touching the
  // table.
  Status status = check_configs(num_configs, enums, enums_len, values, values_len);
  if (status == OBU_SUCCESS) {
    QueueTable* table = table_of(h, __func__);
    if (table == nullptr) return OBU_EBADARG;
    status = add_queue(*table, id, fd, count);
  }
  // An application that gets this tries an older header, so it is no error.
  if (status == OBU_EREFUSED) return status;
  // Written only on success. The process id is made unsigned before it is widened, and the slot
  // fills the lower half, as check_queue_id() expects: process 5 with id 3 gives 0x500000003.
  if (status == OBU_SUCCESS) *queue_id = uint64_t{static_cast<uint32_t>(vuro_process_get_id())} << 32 | id;
  return LOG_IF_FAILED(status, "Error 0x%x: %s failed (handle 0x%llx, id 0x%x, fd %d, count %u)", __func__, h,
                       id, fd, count);
}

Status dspqueue_rpc_create_queue(uint64_t h, uint32_t id, int32_t fd, uint32_t count, uint64_t* queue_id) {
  // With a count of zero the configuration check passes at once and never reads the null pointers.
  return dspqueue_rpc_create_queue2(h, id, fd, count, queue_id, 0, nullptr, 0, nullptr, 0);
}

// Every check comes before the first change, so a refused call leaves the queue usable. The order
// after that matters: cache, reference, then the table entry.
Status remove_queue(QueueTable& table, uint64_t queue_id) {
  DroppedHold memory;  // outlives the lock
  const std::lock_guard guard(table.lock);
  dspqueue_record* queue = nullptr;
  TRY(find_queue(table, queue_id, OBU_EBADARG, queue));
  // An imported queue may be in use by calls that do not hold the table lock, so its record must
  // not be freed yet.
  if (queue->imported) {
    LOG_ERROR("Attempting to destroy queue 0x%08X while still open", address_of(queue));
    return OBU_EBADARG;
  }
  TRY(check_not_stale(*queue, OBU_EBADARG));
  TRACE_HIGH("Releasing queue: fd %d, mapped at %p, handle %p, count %u", queue->user_queue_fd,
             queue->memory.data(), queue, queue->queue_count);
  // Must come before the drop, while the mapping is still held: lines left in the cache could
  // otherwise be written back after the memory has gone.
  maintain_cache(queue->memory.data(), queue->memory.size(), VURO_CACHE_CLEAN_INVALIDATE);
  // If the drop fails, the entry is still in the table and the queue remains as it was.
  VERIFY_CALL(memory.drop(queue->user_queue_fd),
              "OBU_SUCCESS == (nErr = kandrel_buffer_ref(q->user_queue_fd, -1, NULL, NULL, NULL))");

  // Empties the slot and takes ownership in one step; the record is freed on return, before the
  // guard releases the table lock.
  const StackPoolPtr<dspqueue_record> removed(std::exchange(table.queues[queue->id], nullptr));
  // The bound then moves down past empty slots: with queues 0, 2 and 5, removing 5 leaves it at 2,
  // and with none left it ends at 0.
  --table.num_queues;
  while (table.max_queue != 0 && table.queues[table.max_queue] == nullptr) --table.max_queue;
  return OBU_SUCCESS;
}

Status dspqueue_rpc_destroy_queue(uint64_t h, uint64_t queue_id) {
  QueueTable* table = table_of(h, __func__);
  if (table == nullptr) return OBU_EBADARG;
  return LOG_IF_FAILED(remove_queue(*table, queue_id), "Error 0x%x: %s failed (handle 0x%llx, id 0x%llx)",
                       __func__, h, queue_id);
}

// The answer holds for the moment of the call only, as the flag can change once the lock is
// released.
Status read_imported(QueueTable& table, uint64_t queue_id, uint32_t& imported) {
  const std::lock_guard guard(table.lock);
  TRY(check_queue_id(queue_id, OBU_EBADARG));
  const dspqueue_record* queue = table.queues[static_cast<uint32_t>(queue_id)];
  VERIFY(queue != nullptr, OBU_EBADARG, "pq->queues[id] != NULL");
  imported = queue->imported ? 1 : 0;
  return OBU_SUCCESS;
}

Status dspqueue_rpc_is_imported(uint64_t h, uint64_t queue_id, uint32_t* imported) {
  QueueTable* table = table_of(h, __func__);
  if (table == nullptr) return OBU_EBADARG;
  return LOG_IF_FAILED(read_imported(*table, queue_id, *imported), "Error 0x%x: %s failed (queue_id 0x%llx)",
                       __func__, queue_id);
}

Status dspqueue_rpc_wait_signal(uint64_t h, uint32_t* signal) {
  QueueTable* table = table_of(h);
  if (table == nullptr) return OBU_EBADARG;
  TRACE_QUEUE(__func__, "Wait signal");
  // No lock is held while waiting, so the other calls on the table go on.
  const uint32_t bits = vuro_signal_wait(&table->event, kSignalBits);
  TRACE_QUEUE(__func__, "Return signal %u", bits);
  // News goes before a cancel. If both bits are set, only the news bit is cleared, and the cancel
  // bit stays to end the next wait at once.
  const bool has_news = (bits & SIGNAL_BIT_SIGNAL) != 0;
  vuro_signal_clear(&table->event, has_news ? SIGNAL_BIT_SIGNAL : SIGNAL_BIT_CANCEL);
  *signal = has_news ? kDspqueueNews : kDspqueueWaitCancelled;
  return OBU_SUCCESS;
}

Status dspqueue_rpc_cancel_wait_signal(uint64_t h) {
  QueueTable* table = table_of(h);
  if (table == nullptr) return OBU_EBADARG;
  TRACE_QUEUE(__func__, "Cancel wait signal");
  // The bit stays set until a wait clears it, so a cancel that arrives before the wait begins is
  // not lost.
  vuro_signal_set(&table->event, SIGNAL_BIT_CANCEL);
  return OBU_SUCCESS;
}

// Call with the queue's lock held, which guards `seen_count`.
void wake_if_changed(WaitSide& side, uint32_t index, const char* counter, uint32_t count) {
  // Any difference counts as news, not only a larger number, so a counter that wraps from
  // 0xFFFFFFFF to 0 still wakes the side.
  if (std::exchange(side.seen_count, count) == count) return;
  TRACE_QUEUE("dspqueue_rpc_signal", "Queue %u new %s %u", index, counter, count);
  vuro_signal_set(&side.signal, SIGNAL_BIT_SIGNAL);
}

// The application makes one call for all its queues and does not say which has changed; comparing
// counters finds the sides to wake.
Status dspqueue_rpc_signal(uint64_t h) {
  QueueTable* table = table_of(h);
  if (table == nullptr) return OBU_EBADARG;
  TRACE_QUEUE(__func__, "Signal");
  const std::lock_guard guard(table->lock);
  VERIFY(table->state != nullptr, OBU_EBADARG, "pq->state != NULL");
  const dspqueue_process_state& state = *table->state;
  // These are the two arrays that the application writes. Without the invalidation, the loop could
  // compare old values from the cache and miss a wakeup.
  maintain_cache(state.req_packet_count, sizeof state.req_packet_count, VURO_CACHE_INVALIDATE);
  maintain_cache(state.resp_space_count, sizeof state.resp_space_count, VURO_CACHE_INVALIDATE);
  // The bound is an index and is included. With no queues it is 0, and the empty slot 0 is
  // skipped.
  for (uint32_t index = 0; index <= table->max_queue; ++index) {
    dspqueue_record* queue = table->queues[index];
    if (queue == nullptr) continue;
    // The table lock is already held, which keeps to the order of table before queue.
    const std::lock_guard queue_guard(queue->lock);
    wake_if_changed(queue->reading, index, "req_packet_count", state.req_packet_count[index]);
    wake_if_changed(queue->writing, index, "resp_space_count", state.resp_space_count[index]);
  }
  return OBU_SUCCESS;
}

using skel::In;
using skel::Out;

// Entries after the first two list only the parameters that follow the handle, which dispatch
// receives separately. An InSequence supplies two parameters, a pointer and a length.
constexpr skel::Method kMethods[] = {
    skel::method<dspqueue_rpc_open, skel::InString, skel::OutHandle>,
    skel::method<dspqueue_rpc_close, skel::InHandle>,
    skel::method<dspqueue_rpc_init_process_state, In<int32_t>>,
    skel::method<dspqueue_rpc_create_queue, In<uint32_t>, In<int32_t>, In<uint32_t>, Out<uint64_t>>,
    skel::method<dspqueue_rpc_destroy_queue, In<uint64_t>>,
    skel::method<dspqueue_rpc_is_imported, In<uint64_t>, Out<uint32_t>>,
    skel::method<dspqueue_rpc_wait_signal, Out<uint32_t>>,
    skel::method<dspqueue_rpc_cancel_wait_signal>,
    skel::method<dspqueue_rpc_signal>,
    skel::retired<In<uint64_t>, Out<uint32_t>>,  // queue_monitor
    skel::method<dspqueue_rpc_create_queue2, In<uint32_t>, In<int32_t>, In<uint32_t>, Out<uint64_t>,
                 In<uint32_t>, skel::InSequence<uint32_t>, skel::InSequence<uint64_t>>,
};

int32_t dspqueue_rpc_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra) {
  return skel::dispatch(kMethods, h, sc, pra);
}

// The generation of skeleton that the entry is, as a library's own would say. A built-in entry is not
// checked against it.
[[maybe_unused]] constexpr uint32_t dspqueue_rpc_skel_handle_invoke_truv_version = 10047;

// The table stays: callback threads may still use it while the process ends.
void kandrel_dspqueue_deinit() { pl_lib_deinit(_pl_mod_table); }

// Builds the table and registers the interface, and publishes the table only when both have
// succeeded. Until then dspqueue_rpc_open() refuses with OBU_EREFUSED.
Status create_table() {
  auto table = make_stack_pool<QueueTable>();
  VERIFY(table, OBU_ENOMEM, "(process_queues = calloc(1, sizeof(*process_queues))) != NULL");
  // Set up before the module table is initialised, so a failure of either step below runs the
  // deinit.
  ScopeExit undo(kandrel_dspqueue_deinit);
  TRY(pl_lib_init(_pl_mod_table));
  TRY(mod_table_register_static_override1(dspqueue_rpc_skel_handle_invoke_uri,
                                          dspqueue_rpc_skel_handle_invoke));
  undo.dismiss();
  // Ownership ends here: the table is never freed, and its address serves as the handle for the
  // life of the process.
  process_queues = table.release();
  // Lets a thread blocked in dspqueue_rpc_wait_signal() return as cancelled when the application
  // ends.
  port::signal_when_application_ends(&process_queues->event, SIGNAL_BIT_CANCEL);
  return OBU_SUCCESS;
}

Status kandrel_dspqueue_init() { return LOG_IF_FAILED(create_table(), "Error 0x%x: %s failed", __func__); }

}  // namespace

// Hands both functions to the platform's library start and stop, so nothing here calls the init
// directly.
DEFINE_PLATFORM_LIB(kandrel_dspqueue, kandrel_dspqueue_init, kandrel_dspqueue_deinit)

}  // namespace kandrel
