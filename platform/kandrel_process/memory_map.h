// The process's mappings as the heaps and the packet queues use them; hosted code has <kandrel/mmap.h>. All
// are thin fronts of the invocation state's maps, and answer OBU_ENULL while there is no process.
#pragma once

#include <kandrel/mem_request.h>
#include <kandrel/mmap.h>  // IWYU pragma: export

#include <cstdint>

#include "platform/base/status.h"

namespace kandrel {

// Serves the requests that map or unmap; OBU_EREFUSED for any other type.
Status kandrel_process_memory_request(ZEB_mem_request_record* request);

// Serves ZEB_MEM_FD_INFO. It takes no reference.
Status kandrel_get_fd_info(ZEB_mem_request_record* request);

// A packet queue's own reference on a mapped buffer: `ref` is +1, -1 or 0. The outputs may be null.
Status kandrel_buffer_ref(int32_t fd, int32_t ref, uint32_t* va, uint32_t* size, uint32_t* sid);

// The same for a reference that a packet names. A packet's drop must match a packet's earlier addition: it is
// refused with OBU_EEXITING when it would leave the fd only its record's own reference, and otherwise with
// OBU_EMAPREFS.
Status kandrel_packet_buffer_ref(int32_t fd, int32_t ref, uint32_t* va, uint32_t* size, uint32_t* sid);

// Undoes a change of a packet that has failed. When that ends the last hold on a mapping, the mapping ends,
// and a pending fd gives its pages back, which is a reverse call.
Status kandrel_packet_buffer_undo(int32_t fd, int32_t ref);

// Once a packet that dropped a reference on the fd has gone through, the drop is final. What it ends comes
// with `kandrel_packet_buffer_let_go`, which the caller calls once it holds no lock that the application may
// need to answer a reverse call.
void kandrel_packet_buffer_keep(int32_t fd);
void kandrel_packet_buffer_let_go(int32_t fd);

// Both at once, for a caller that holds no such lock.
void kandrel_packet_buffer_dropped(int32_t fd);

// Drops a packet queue's own reference for a caller that holds a lock which the application may need to
// answer a reverse call. What the drop ends, which may give a pending fd's pages back by one, comes with
// `kandrel_buffer_let_go`, which the caller calls once it has let go of that lock.
Status kandrel_buffer_unref_locked(int32_t fd);
void kandrel_buffer_let_go(int32_t fd);

// Whether the application processor can be told that memory is wanted for thread stacks.
bool kandrel_is_tstack_flag_supported();

}  // namespace kandrel
