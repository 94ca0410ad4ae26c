// Vuro message queues: named, two-way channels of short messages between the creator of a queue and those
// who open it. What one side sends only the other side receives, whole and in order.
#pragma once

#include <vuro/types.h>

// One side's handle of a queue; never 0.
typedef uint32_t vuro_mq_t;

enum { VURO_MQ_NAME_SIZE = 16 };  // with the NUL

// The flag word of an open is VURO_MQ_OPEN_FLAGS(scope). The scope says where the creator is looked for.
enum { VURO_MQ_SCOPE_DRIVER = 0x02, VURO_MQ_SCOPE_REMOTE = 0x10 };
#define VURO_MQ_OPEN_FLAGS(scope) ((uint64_t)(scope) << 8 | 0xF)

typedef struct vuro_mq_attr {
  uint32_t depth;           // how many messages may wait in each direction
  uint32_t client_process;  // the only one that may open the queue; 0 for any
  uint32_t send_size;       // of the creator's longest message
  uint32_t recv_size;       // of the longest message to the creator
  uint32_t scope;
} vuro_mq_attr_t;

// 16 messages of up to 64 bytes each way, for any process.
VURO_API void vuro_mq_attr_init(vuro_mq_attr_t* attr);

// Both leave `*queue` untouched on failure. A create answers VURO_EBUSY for a name that is taken, and
// VURO_EINVALID for a bad name or a depth of 0; an open VURO_EINVALID for an unknown name, or VURO_EDENIED.
VURO_API int vuro_mq_create(vuro_mq_t* queue, const char* name, const vuro_mq_attr_t* attr);
VURO_API int vuro_mq_open(vuro_mq_t* queue, const char* name, uint64_t flags);

// Ends the handle: its calls, waiting ones included, answer VURO_ECLOSED. The queue lasts until its creator
// closes or destroys it.
VURO_API int vuro_mq_close(vuro_mq_t queue);

// Ends the queue and frees its name. The other side can still receive what was sent, and then gets
// VURO_ECLOSED. Answers VURO_EDENIED for a handle that is not the creator's.
VURO_API int vuro_mq_destroy(vuro_mq_t queue);

// Waits while the queue is full. Answers VURO_EINVALID for a message that is too long.
VURO_API int vuro_mq_send(vuro_mq_t queue, const void* message, size_t length);

// Waits for a message, and stores its length unless `length` is NULL. A `capacity` below the size of the
// longest message that the queue admits this way is refused at once, whatever waits: VURO_EINVALID. The timed
// form may answer VURO_ETIMEDOUT.
VURO_API int vuro_mq_recv(vuro_mq_t queue, void* buffer, size_t capacity, size_t* length);
VURO_API int vuro_mq_recv_timed(vuro_mq_t queue, void* buffer, size_t capacity, size_t* length,
                                uint64_t timeout_us);
