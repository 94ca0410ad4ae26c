#include "queues.h"

#include <kandrel/dspqueue.h>
#include <kandrel/mmap.h>
#include <kandrel/skeleton_table.h>
#include <vuro/vuro.h>

#include <atomic>
#include <cstring>

namespace {

using namespace kandrel::skel;

constexpr uint32_t kForever = DSPQUEUE_TIMEOUT_NONE;

dspqueue_t imported;
vuro_sem_t callback_ran;
int32_t callback_result;

int32_t write_to(dspqueue_t queue, uint32_t timeout, const dspqueue_buffer* buffers, uint32_t count,
                 const uint8_t* message, uint32_t length) {
  if (timeout == kQueuesNoBlock) return dspqueue_write_noblock(queue, 0, count, buffers, length, message);
  return dspqueue_write(queue, 0, count, buffers, length, message, timeout);
}

int32_t read_from(dspqueue_t queue, uint32_t timeout, dspqueue_buffer* buffers, uint32_t* count,
                  uint8_t* message, uint32_t* length) {
  if (timeout == kQueuesNoBlock)
    return dspqueue_read_noblock(queue, nullptr, *count, count, buffers, *length, length, message);
  return dspqueue_read(queue, nullptr, *count, count, buffers, *length, length, message, timeout);
}

// Each buffer goes back with its first byte as its flags' top byte, and without the reference that it
// brought.
int32_t echo_one(dspqueue_t queue, uint32_t timeout) {
  dspqueue_buffer buffers[4];
  uint8_t message[256];
  uint32_t count = 4;
  uint32_t length = sizeof message;
  if (const int32_t result = read_from(queue, timeout, buffers, &count, message, &length)) return result;
  for (dspqueue_buffer& buffer : std::span(buffers, count)) {
    const uint32_t first = *reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(buffer.ptr));
    buffer.flags = first << 24 | DSPQUEUE_BUFFER_FLAG_DEREF;
  }
  return write_to(queue, kForever, buffers, count, message, length);
}

// Answers once for both callbacks: the failure, if either has one.
void close_other(dspqueue_t queue, int /*error*/, void* /*context*/) {
  static std::atomic<uint32_t> arrivals;
  static std::atomic<uint32_t> departures;
  static dspqueue_t queues[2];
  static vuro_sem_t arrived[2];
  const uint32_t own = arrivals++;
  queues[own] = queue;
  vuro_sem_add(&arrived[own], 1);
  vuro_sem_down(&arrived[1 - own]);
  if (const int32_t result = dspqueue_close(queues[1 - own])) callback_result = result;
  if (++departures == 2) vuro_sem_add(&callback_ran, 1);
}

void on_packet(dspqueue_t queue, int error, void* context) {
  const auto action = reinterpret_cast<uintptr_t>(context);
  while (action == kCallbackEchoes && echo_one(queue, kQueuesNoBlock) == OBU_SUCCESS) continue;
  callback_result = action == kCallbackCloses ? dspqueue_close(queue) : error;
  vuro_sem_add(&callback_ran, 1);
}

int32_t import_queue(uint64_t id, uint32_t action) {
  if (action == kCallbackClosesOther) return dspqueue_import(id, close_other, nullptr, nullptr, &imported);
  return dspqueue_import(id, action != kNoCallback ? on_packet : nullptr, nullptr,
                         reinterpret_cast<void*>(action), &imported);
}

int32_t close_queue() { return dspqueue_close(imported); }

int32_t write_packet(uint32_t timeout, const dspqueue_buffer* buffers, uint32_t count, const uint8_t* message,
                     uint32_t length) {
  return write_to(imported, timeout, buffers, count, message, length);
}

int32_t read_packet(uint32_t timeout, dspqueue_buffer* buffers, uint32_t count, uint8_t* message,
                    uint32_t room, uint32_t* length) {
  *length = room;
  return read_from(imported, timeout, count != 0 ? buffers : nullptr, &count, message, length);
}

int32_t peek_packet(uint32_t timeout, uint32_t* flags, uint32_t* length) {
  return dspqueue_peek(imported, flags, nullptr, length, timeout);
}

int32_t get_stat(uint32_t statistic, uint64_t* value) {
  return dspqueue_get_stat(imported, statistic, value);
}

int32_t await_callback() {
  vuro_sem_down(&callback_ran);
  return callback_result;
}

int32_t echo(uint32_t count) {
  int32_t result = OBU_SUCCESS;
  while (count-- != 0 && result == OBU_SUCCESS) result = echo_one(imported, kForever);
  return result;
}

int32_t drain(uint32_t count) {
  uint8_t message[64];
  int32_t result = OBU_SUCCESS;
  while (count-- != 0 && result == OBU_SUCCESS)
    result =
        dspqueue_read(imported, nullptr, 0, nullptr, nullptr, sizeof message, nullptr, message, kForever);
  return result;
}

int32_t write_wakeup(uint32_t delay, uint32_t flags) {
  return dspqueue_write_early_wakeup_noblock(imported, delay, flags);
}

int32_t serve_holding(uint64_t /*handle*/) {
  for (;;) {
    dspqueue_buffer buffers[4];
    uint8_t message[64];
    uint32_t count = 4;
    uint32_t length = sizeof message;
    const int32_t result = read_from(imported, kForever, buffers, &count, message, &length);
    if (result == OBU_SUCCESS && count == 0) return OBU_SUCCESS;
    const int32_t written =
        write_to(imported, kForever, nullptr, 0, reinterpret_cast<const uint8_t*>(&result), sizeof result);
    if (written != OBU_SUCCESS) return written;
  }
}

int32_t map_handle(uint64_t /*handle*/, int32_t fd, uint32_t length, uint32_t* address) {
  void* mapped = ZEB_mmap2(nullptr, length, ZEB_PROT_READ | ZEB_PROT_WRITE, 0, fd, 0);
  if (mapped == ZEB_MAP_FAILED) return OBU_EBADARG;
  *address = reinterpret_cast<uintptr_t>(mapped);
  return OBU_SUCCESS;
}

int32_t unmap(uint32_t address, uint32_t length) {
  return ZEB_munmap2(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), length);
}

int32_t read_memory(uint32_t address, uint8_t* bytes, uint32_t length) {
  std::memcpy(bytes, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), length);
  return OBU_SUCCESS;
}

// The DEREF is undone once the last buffer fails, after the shell has looked up every buffer between. The
// first packet tells the application that the writes have begun.
int32_t write_failing(int32_t fd) {
  dspqueue_buffer buffers[DSPQUEUE_MAX_BUFFERS] = {};
  for (dspqueue_buffer& buffer : buffers) buffer.fd = fd;
  buffers[0].flags = DSPQUEUE_BUFFER_FLAG_DEREF;
  buffers[DSPQUEUE_MAX_BUFFERS - 1].fd = 99;
  const uint8_t begun = 1;
  if (const int32_t result = dspqueue_write_noblock(imported, 0, 0, nullptr, sizeof begun, &begun))
    return result;
  uint8_t message[8];
  uint32_t length = 0;
  while (dspqueue_peek_noblock(imported, nullptr, nullptr, &length) == DSPQUEUE_EWOULDBLOCK) {
    const int32_t result = dspqueue_write_noblock(imported, 0, DSPQUEUE_MAX_BUFFERS, buffers, 0, nullptr);
    if (result != static_cast<int32_t>(0x80000448)) return result;
  }
  return dspqueue_read_noblock(imported, nullptr, 0, nullptr, nullptr, sizeof message, &length, message);
}

// Two of these on two queues, one with a REF and one with a DEREF, change the fd's references between each
// other's changes and undos.
int32_t write_failing_on(uint64_t id, int32_t fd, uint32_t flags, uint32_t count) {
  dspqueue_t queue = nullptr;
  if (const int32_t result = dspqueue_import(id, nullptr, nullptr, nullptr, &queue)) return result;
  dspqueue_buffer buffers[DSPQUEUE_MAX_BUFFERS] = {};
  for (dspqueue_buffer& buffer : buffers) buffer.fd = fd;
  buffers[0].flags = flags;
  buffers[DSPQUEUE_MAX_BUFFERS - 1].fd = 99;
  int32_t answer = OBU_SUCCESS;
  while (count-- != 0 && answer == OBU_SUCCESS) {
    const int32_t result = dspqueue_write_noblock(queue, 0, DSPQUEUE_MAX_BUFFERS, buffers, 0, nullptr);
    if (result != static_cast<int32_t>(0x80000448) && result != static_cast<int32_t>(0x8000040d)) {
      answer = result;
    }
  }
  const int32_t closed = dspqueue_close(queue);
  return answer != OBU_SUCCESS ? answer : closed;
}

constexpr Method kMethods[] = {
    open_without_handle,
    close_without_handle,
    method<import_queue, In<uint64_t>, In<uint32_t>>,
    method<close_queue>,
    method<write_packet, In<uint32_t>, InSequence<dspqueue_buffer>, InSequence<uint8_t>>,
    method<read_packet, In<uint32_t>, OutSequence<dspqueue_buffer>, OutSequence<uint8_t>, Out<uint32_t>>,
    method<peek_packet, In<uint32_t>, Out<uint32_t>, Out<uint32_t>>,
    method<get_stat, In<uint32_t>, Out<uint64_t>>,
    method<await_callback>,
    method<echo, In<uint32_t>>,
    method<drain, In<uint32_t>>,
    method<write_wakeup, In<uint32_t>, In<uint32_t>>,
    method<serve_holding, InHandle>,
    method<map_handle, InHandle, In<int32_t>, In<uint32_t>, Out<uint32_t>>,
    method<unmap, In<uint32_t>, In<uint32_t>>,
    method<read_memory, In<uint32_t>, OutSequence<uint8_t>>,
    method<write_failing, In<int32_t>>,
    method<write_failing_on, In<uint64_t>, In<int32_t>, In<uint32_t>, In<uint32_t>>,
};

}  // namespace

SKEL_VERSION(queues_skel_handle_invoke);

extern "C" int32_t queues_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra) {
  return dispatch(kMethods, h, sc, pra);
}
