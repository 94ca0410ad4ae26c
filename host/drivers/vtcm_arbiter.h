// The policy of the VTCM manager's stand-in: who holds VTCM, the coprocessor and the turn of the serialised
// contexts, who gets them next, and who is asked to give way. It takes no lock; the driver does.
//
// Waiters are served by priority, then in order of arrival, and nobody overtakes a waiter for something that
// it lacks. A waiter disturbs only less urgent holders: one with a backup buffer is preempted, one with a
// release callback is told, and any other can only ask whether it is wanted.
#pragma once

#include <condition_variable>
#include <list>
#include <set>

#include "host/drivers/extents.h"
#include "host/link/memory.h"
#include "host/vuro/mq_control.h"
#include "port/drivers/vtcm_manager.h"

namespace kandrel::host {

inline constexpr uint32_t kVtcmSize = 8 << 20;
inline constexpr char kVtcmCallbackQueue[] = "vtcm_cmd";

struct VtcmContext {
  // From kHolding on, it has its resources.
  enum class State { kIdle, kPreempted, kHolding, kAskedToStop, kBackingUp, kRestoring };

  uint32_t id = 0;
  compute_resource_attr attr{};
  uint32_t priority = 0;
  uint32_t alignment = 0;
  Extent block;           // the offset counts while it holds
  uintptr_t address = 0;  // where it sees the block

  State state = State::kIdle;
  uint64_t preempted_at = 0;  // in the order of arrivals
  bool locked = false;        // the coprocessor is its own whenever it holds
  bool may_be_disturbed = false;
  bool backup_failed = false;
  bool wanted = false;
  bool told = false;

  bool holds() const { return state >= State::kHolding; }
};

struct VtcmRequest {
  enum class Kind { kResources, kCoprocessor };

  VtcmRequest(VtcmContext& asker, Kind what, bool waits, uint64_t number)
      : context(&asker), kind(what), patient(waits), arrival(number) {}

  VtcmContext* context;
  Kind kind;
  bool patient;  // one that will not wait disturbs nobody
  uint64_t arrival;
  bool granted = false;  // its context is left in peace until the request is removed
  uint64_t name = 0;
  std::optional<KernelQueue> queue;
};

class VtcmArbiter {
 public:
  // Null when the table is full.
  VtcmContext* add(const VtcmContext& context);
  VtcmContext* find(uint32_t id);
  void remove(VtcmContext& context);

  // Grants it at once if it can.
  VtcmRequest& request(VtcmContext& context, VtcmRequest::Kind kind, bool patient);
  // Gives it a queue, on which it will hear of its grant.
  void enqueue(VtcmRequest& request);
  VtcmRequest* find_queued(uint64_t name);
  bool has_request(const VtcmContext& context) const;
  void remove(const VtcmRequest& request);

  // Whether a waiter that is at least as urgent would go before it.
  bool has_rival(const VtcmContext& context) const;
  bool anybody_gives_way() const;
  void give_back(VtcmContext& context);

  // The process's answers to commands. False when none was due. A back-up is answered by the id alone, since
  // its context may have gone meanwhile.
  bool stopped(VtcmContext& context);
  bool backed_up(uint32_t id, bool success);
  bool restored(VtcmContext& context);

  // Makes the grants and sends the commands that are due. Call it after a change.
  void settle();

  Extent largest_free_block() const;
  bool empty() const { return contexts_.empty() && requests_.empty(); }
  void send(const port::vtcm_callback_message& message) const { commands_.post(message); }
  std::condition_variable& grants() { return grants_; }

  static constexpr uint32_t kFirstId = 0x10000;
  static constexpr uint32_t kIdSpacing = 0x100;

 private:
  struct Resources {
    bool vtcm = false;
    bool turn = false;
    bool coprocessor = false;
  };

  struct Waiter {
    VtcmContext* context;
    VtcmRequest* request;  // null for a preempted context
    uint64_t arrival;
  };

  std::vector<Waiter> waiters();
  static Resources needs_of(const Waiter& waiter);
  void serve(const Waiter& waiter, Resources& contested);
  void grant(const Waiter& waiter, const Resources& needs, Extent place);
  void make_room(const VtcmContext& waiter);
  void disturb(VtcmContext& holder, const VtcmContext& waiter);
  void send_region(port::VtcmCommand command, const VtcmContext& context, uint32_t size) const;
  void back_up(VtcmContext& context);
  void take_block_away(const VtcmContext& context);
  Blocks taken_blocks() const;

  template <typename Predicate>
  VtcmContext* find_holder(Predicate chosen);

  link::SharedMemory vtcm_{"vtcm", kVtcmSize};
  KernelQueue commands_{kVtcmCallbackQueue, sizeof(port::vtcm_callback_message)};
  std::map<uint32_t, VtcmContext> contexts_;
  std::list<VtcmRequest> requests_;
  // Of the contexts whose back-up command has no answer yet. Each has one at a time, and its id may pass to a
  // new context before the answer comes.
  std::set<uint32_t> unanswered_backups_;
  std::condition_variable grants_;  // for the requests that wait in the driver, without a queue
  uint64_t arrivals_ = 0;
};

}  // namespace kandrel::host
