#include "threads.h"

#include <kandrel/process.h>
#include <kandrel/skeleton.h>
#include <vuro/vuro.h>

static int32_t describe(uint32_t sc, const remote_arg* pra) {
  if (sc != REMOTE_SC(kThreadsDescribe, 0, 1, 0, 0) || pra[0].buf.len != sizeof(ThreadFacts))
    return OBU_EBADARG;
  ThreadFacts facts = {.id = vuro_thread_get_id()};
  vuro_thread_get_name(facts.name, sizeof facts.name);

  vuro_thread_attr_t attributes;
  vuro_thread_attr_get(facts.id, &attributes);
  facts.priority = attributes.priority;
  facts.stack_size = attributes.stack_size;

  session_request_record request = {.type = ZEB_SESSION_PRIORITY_RANGE};
  facts.range_result = (uint32_t)ZEB_session_request(&request);
  facts.ceiling = request.priorities.ceiling;
  facts.floor = request.priorities.floor;
  __builtin_memcpy(pra[0].buf.pv, &facts, sizeof facts);
  return OBU_SUCCESS;
}

static int32_t set_priority(uint32_t sc, remote_arg* pra) {
  uint32_t priority = 0;
  const skel_param params[] = {SKEL_IN(priority)};
  return SKEL_CALL(sc, pra, params, vuro_thread_set_priority(vuro_thread_get_id(), priority));
}

SKEL_VERSION(threads_skel_handle_invoke);

int32_t threads_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra) {
  (void)h;
  if (sc == REMOTE_SC_OPEN || sc == REMOTE_SC_CLOSE) return OBU_SUCCESS;
  switch (REMOTE_SC_METHOD(sc)) {
    case kThreadsDescribe:
      return describe(sc, pra);
    case kThreadsSetPriority:
      return set_priority(sc, pra);
    default:
      return OBU_EREFUSED;
  }
}
