#include "mappings.h"

#include <kandrel/apps_mem.h>
#include <kandrel/mmap.h>
#include <kandrel/process.h>
#include <kandrel/remote.h>
#include <kandrel/skeleton.h>
#include <kandrel/status.h>
#include <vuro/vuro.h>

static int32_t echo(uint32_t word, uint32_t* answer) {
  uint32_t handle = 0;
  remote_arg arguments[] = {{.buf = {&word, sizeof word}}, {.buf = {answer, sizeof *answer}}};
  int32_t result = remote_handle_open("echo", &handle);
  if (result != OBU_SUCCESS) return result;
  result = remote_handle_invoke(handle, REMOTE_SC(0, 1, 1, 0, 0), arguments);
  remote_handle_close(handle);
  return result;
}

typedef struct {
  int fd;
  uint64_t physical;
  int32_t result;
} Getter;

static void get(void* argument) {
  Getter* getter = argument;
  getter->result = ZEB_mmap_get(getter->fd, 0, &getter->physical);
}

static int32_t get_twice(int fd, GetTwiceAnswer* answer) {
  static _Alignas(8) char stack[4096];
  Getter getters[2] = {{.fd = fd}, {.fd = fd}};
  vuro_thread_attr_t attr;
  vuro_thread_t thread = 0;
  vuro_thread_attr_init(&attr, "getter");
  attr.stack_address = stack;
  attr.stack_size = sizeof stack;
  if (vuro_thread_create(&thread, &attr, get, &getters[0]) != VURO_OK) return OBU_ETHREADCREATE;
  get(&getters[1]);
  vuro_thread_join(thread, 0);
  for (int i = 0; i < 2; ++i) {
    answer->physical[i] = getters[i].physical;
    answer->gets[i] = getters[i].result;
  }
  answer->puts[0] = ZEB_mmap_put(fd);
  const int32_t result = echo(0, &answer->after_first_put);
  answer->puts[1] = ZEB_mmap_put(fd);
  answer->puts[2] = ZEB_mmap_put(fd);
  return result;
}

static int32_t run(uint32_t method, const uint32_t* in, uint32_t* out) {
  const int32_t fd = (int32_t)in[0];
  const int32_t length = (int32_t)in[1];
  uint64_t vapps = 0;
  uint64_t address = UINT64_MAX;
  ZEB_userpd_params parameter = {.id = (uint8_t)in[0]};
  int32_t result = OBU_EREFUSED;
  switch (method) {
    case kMappingsGet:
      return ZEB_mmap_get(fd, (void**)out, 0);
    case kMappingsPut:
      return ZEB_mmap_put(fd);
    case kMappingsSwap:
      out[0] = __atomic_exchange_n((uint32_t*)in[0], in[1], __ATOMIC_SEQ_CST);
      return OBU_SUCCESS;
    case kMappingsRequest:
      result = ZEB_apps_mem_request(in[0], in[1], (int*)out, &address);
      out[1] = (uint32_t)address;
      return result;
    case kMappingsRelease:
      return ZEB_apps_mem_release(fd);
    case kMappingsBorrow:
      return apps_mem_request_map(0, 0, in[0], 0, length, &out[1], &out[0]);
    case kMappingsGiveBack:
      return apps_mem_request_unmap(in[0], length);
    case kMappingsShare:
      result = apps_mem_share_map(fd, length, &vapps, &address);
      out[0] = (uint32_t)address;
      return result;
    case kMappingsUnshare:
      return apps_mem_share_unmap(in[0], length);
    case kMappingsParameter:
      result = ZEB_get_userpd_params(&parameter);
      out[0] = parameter.value;
      return result;
    case kMappingsEarlySignal:
      return ZEB_send_early_signal(vuro_thread_get_id(), in[0]);
    case kMappingsEcho:
      return echo(in[0], out);
    default:
      return result;
  }
}

SKEL_VERSION(mappings_skel_handle_invoke);

int32_t mappings_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra) {
  enum { kWords = 3 * sizeof(uint32_t) };
  (void)h;
  if (sc == REMOTE_SC_OPEN || sc == REMOTE_SC_CLOSE) return OBU_SUCCESS;
  if (sc == REMOTE_SC(kMappingsGetTwice, 0, 1, 1, 0) && pra[0].buf.len == sizeof(GetTwiceAnswer))
    return get_twice(pra[1].dma.fd, pra[0].buf.pv);
  const uint32_t method = REMOTE_SC_METHOD(sc);
  if (sc != REMOTE_SC(method, 1, 1, 0, 0) || pra[0].buf.len != kWords || pra[1].buf.len != kWords)
    return OBU_EBADARG;
  return run(method, pra[0].buf.pv, pra[1].buf.pv);
}
