/* Packet queues in memory that is shared with the application: it writes requests and the library responses,
 * with no remote call for each. The application creates a queue and passes its id to the library.
 *
 * Any thread may call. Output pointers may be NULL. A time-out is in microseconds. docs/queues.md is the
 * guide. */
#pragma once

#include <kandrel/status.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DSPQUEUE_EWOULDBLOCK 0x204        /* no packet, or no room, just now */
#define DSPQUEUE_ECLOSED 46               /* the queue was closed during the wait */
#define DSPQUEUE_ETIMEDOUT OBU_ENOTPOSTED /* the time is up */
#define DSPQUEUE_ECORRUPT OBU_ENOTFOUND   /* the shared memory is stale or damaged */

#define DSPQUEUE_TIMEOUT_NONE UINT32_MAX

enum { DSPQUEUE_MAX_BUFFERS = 64, DSPQUEUE_MAX_MESSAGE_SIZE = 65536 };

/* A write sets MESSAGE, BUFFERS and USER_READY itself, and passes on the rest of the low 16 bits. */
enum {
  DSPQUEUE_PACKET_FLAG_MESSAGE = 0x01,
  DSPQUEUE_PACKET_FLAG_BUFFERS = 0x02,
  DSPQUEUE_PACKET_FLAG_WAKEUP = 0x04,
  DSPQUEUE_PACKET_FLAG_USER_READY = 0x10
};

/* What the shell does with a buffer when it writes or reads the packet. */
enum {
  DSPQUEUE_BUFFER_FLAG_REF = 0x04,   /* the mapping gains a reference, which keeps it from being unmapped */
  DSPQUEUE_BUFFER_FLAG_DEREF = 0x08, /* it loses one; not together with REF */
  DSPQUEUE_BUFFER_FLAG_CLEAN_ON_SEND = 0x10,
  DSPQUEUE_BUFFER_FLAG_INVALIDATE_ON_SEND = 0x20,
  DSPQUEUE_BUFFER_FLAG_CLEAN_ON_RECEIVE = 0x40,
  DSPQUEUE_BUFFER_FLAG_INVALIDATE_ON_RECEIVE = 0x80
};

/* A part of a buffer that the application has mapped. */
typedef struct dspqueue_buffer {
  int32_t fd;
  uint32_t size; /* 0, with an offset of 0, is the whole mapping; a read fills it in */
  uint32_t offset;
  uint32_t flags;
  uint64_t ptr; /* a read stores the part's address in the low word */
} dspqueue_buffer;

enum {
  DSPQUEUE_STAT_READ_PACKETS = 1, /* requests that are queued */
  DSPQUEUE_STAT_READ_BYTES = 2,
  DSPQUEUE_STAT_WRITE_PACKETS = 3, /* responses that are queued */
  DSPQUEUE_STAT_WRITE_BYTES = 4,
  DSPQUEUE_STAT_WAKEUP_WAIT_TIME = 5, /* microseconds of polling since this was last asked */
  DSPQUEUE_STAT_WAKEUP_MISSES = 6,    /* polls that found nothing, likewise */
  DSPQUEUE_STAT_SIGNALLING = 7 /* 1000 through the signal driver, else 100 if only waiters are told, else 0 */
};

typedef struct dspqueue_record* dspqueue_t;
typedef void (*dspqueue_callback)(dspqueue_t queue, int error, void* context);

/* With a packet callback, a thread calls it whenever it sees that requests have been written: not once for
 * each, so the callback reads until DSPQUEUE_EWOULDBLOCK. Such a queue is read only with the _noblock calls.
 * The error callback is never called. OBU_EIDINUSE when imported already, OBU_EEXITING for an unknown id. */
int dspqueue_import(uint64_t queue_id, dspqueue_callback packet_callback, dspqueue_callback error_callback,
                    void* context, dspqueue_t* queue);

/* Ends the blocking calls with DSPQUEUE_ECLOSED, and waits for them and for the callback. From inside the
 * callback it answers OBU_ENOTHREAD and changes nothing. The queue can be imported again. */
int dspqueue_close(dspqueue_t queue);

/* OBU_EBADARG for a packet that is larger than the ring. One of more than half the ring may never fit. */
int dspqueue_write_noblock(dspqueue_t queue, uint32_t flags, uint32_t num_buffers,
                           const dspqueue_buffer* buffers, uint32_t message_length, const uint8_t* message);
int dspqueue_write(dspqueue_t queue, uint32_t flags, uint32_t num_buffers, const dspqueue_buffer* buffers,
                   uint32_t message_length, const uint8_t* message, uint32_t timeout_us);

/* Tells the reader that a packet will follow in about `wakeup_delay` microseconds. */
int dspqueue_write_early_wakeup_noblock(dspqueue_t queue, uint32_t wakeup_delay, uint32_t flags);

/* Describes the next request, also an early wakeup, and leaves it queued. */
int dspqueue_peek_noblock(dspqueue_t queue, uint32_t* flags, uint32_t* num_buffers, uint32_t* message_length);
int dspqueue_peek(dspqueue_t queue, uint32_t* flags, uint32_t* num_buffers, uint32_t* message_length,
                  uint32_t timeout_us);

/* A request that does not fit stays queued: OBU_EBADARG. One with a bad buffer is consumed. NULL `buffers` or
 * `message` drops that part. After an early wakeup the read polls for up to 2.5 ms. */
int dspqueue_read_noblock(dspqueue_t queue, uint32_t* flags, uint32_t max_buffers, uint32_t* num_buffers,
                          dspqueue_buffer* buffers, uint32_t max_message_length, uint32_t* message_length,
                          uint8_t* message);
int dspqueue_read(dspqueue_t queue, uint32_t* flags, uint32_t max_buffers, uint32_t* num_buffers,
                  dspqueue_buffer* buffers, uint32_t max_message_length, uint32_t* message_length,
                  uint8_t* message, uint32_t timeout_us);

int dspqueue_get_stat(dspqueue_t queue, uint32_t statistic, uint64_t* value);

#ifdef __cplusplus
}
#endif
