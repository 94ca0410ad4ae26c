// Fd maps: one record for each dma-buffer fd that the process knows, from a call's handles or from the
// process-group service, with at most one DSP mapping of the whole buffer.
//
// A record that came without a physical address is pending. Its first user asks the application processor for
// the address, which arrives on another thread before the answer does, and its last user gives it back. Both
// are reverse calls, so those operations block. Any thread may call; invoke_process.h has the order of locks.
#pragma once

#include <cstdint>

#include "platform/kandrel_invoke/static_maps.h"

namespace kandrel {

// A DSP mapping with the object that keeps it coherent. It exists while `mem` does.
struct DspMapping {
  AddressRange vaddr;
  MemoryObject mem;
};

struct fd_map : NorveNode {
  int32_t fd = -1;
  uint32_t offset = 0;  // of the shared buffer in the fd's memory
  uint64_t len = 0;
  bool addr_pending = false;

  // The state's mutex guards these.
  uint32_t flags = 0;
  uint32_t refs = 1;         // its creator's, and one for each other call, user mapping and queued buffer
  uint32_t buffer_refs = 0;  // of `refs`, those of the queues and their packets, which read through `mapping`
  uint32_t packet_refs = 0;  // of `buffer_refs`, those that packets added
  uint32_t map_count = 0;    // user mappings
  uint32_t busy = 0;         // threads that use the record while the state's mutex is released
  // Packets' drops that their packets may still undo. Each holds the record and its mapping as the reference
  // that it dropped did, against a free, an unmap and the sweep alike, until its packet has gone through or
  // failed.
  uint32_t drops_in_flight = 0;
  // Of `drops_in_flight`, those whose reference has already gone with the undoing of the REF that added it:
  // undoing one of them gives nothing back.
  uint32_t hollow_drops = 0;
  AddressRange paddr;
  DspMapping mapping;

  Mutex mutex;          // held across a reverse call
  Mutex mapping_mutex;  // held while the mapping is made or removed, which such a call can itself cause
};

// Makes the fd's record, or gives a pending one its address. With `take_ref` a known fd gets a reference
// instead, or OBU_EMAPREFS when its count is at its top; without, it answers OBU_EDUPLICATE. A page address
// of 0 makes a pending record.
Status kandrel_invoke_static_map_fd_alloc(kandrel_invoke_process& state, int32_t fd, uint32_t offset,
                                          uint64_t len, const smq_phy_page& page, uint32_t flags,
                                          bool take_ref);

// Frees the record, if there is one; a pending record only loses its mapping. OBU_EMAPREFS, with nothing
// changed, for one that is in use or belongs to calls.
Status kandrel_invoke_static_map_fd_free(kandrel_invoke_process& state, int32_t fd);

// The same for a record that its creator has also mapped: ends that user mapping too, or changes nothing.
Status kandrel_invoke_static_map_fd_unmap(kandrel_invoke_process& state, int32_t fd);

// What a user wants of a buffer. The first mapping of a record fixes the address and the attributes.
struct FdMapRequest {
  int32_t fd = -1;
  uint64_t vaddr = 0;  // 0 for any
  uint64_t len = 0;
  uint32_t flags = 0;  // only logged
  int32_t offset = 0;
  uint8_t prot = kPermReadWrite;
  uint8_t cache_attr = kDefaultCacheAttr;
};

// Makes a user mapping and stores its DSP address, or 0. OBU_EMAPREFS when the record's counts are at their
// top.
Status kandrel_invoke_fd_mmap_create(kandrel_invoke_process& state, const FdMapRequest& request,
                                     uint64_t* out);

// Ends a user mapping of the fd or, for fd -1, of the record whose mapping holds the range.
Status kandrel_invoke_fd_mmap_destroy(kandrel_invoke_process& state, int32_t fd, uint64_t addr, uint64_t len);

// Reports a record; any output may be null. It never maps: the DSP address is 0 without a mapping. Asking for
// `paddr` fetches a pending address. With `take_ref` it counts as a user mapping until the put, and is
// refused with OBU_EMAPREFS, as a mapping is, when the record's counts are at their top.
Status kandrel_invoke_fd_mmap_get(kandrel_invoke_process& state, int32_t fd, uint64_t* dsp_addr,
                                  uint64_t* paddr, uint32_t* flags, uint64_t* len, bool take_ref);
Status kandrel_invoke_fd_mmap_put(kandrel_invoke_process& state, int32_t fd);

// The low word of the recorded length.
Status kandrel_invoke_fd_getinfo(kandrel_invoke_process& state, int32_t fd, uint32_t* len);

// Whose reference a change of a buffer reference is. A queue's packets come from the application, so they may
// drop only what packets have added, never a hold that the shell keeps for itself.
// A packet that fails has its changes undone, last first, and the counts return to what they were, however
// the changes, undos and keeps of other packets came between. When a REF that is undone had its reference
// taken by another packet's drop meanwhile, that drop gives nothing back if it is undone too, and leaves the
// reference gone if it is kept.
// The shell's hold may also be dropped by a caller that holds a lock which the application may need while it
// answers a reverse call: what that drop ends waits for `kandrel_invoke_fd_end_deferred_use`.
enum class BufferHolder : uint8_t { kShell, kShellLocked, kPacket, kPacketUndo };

// The packet queues' reference on a mapped buffer: `ref` is +1, -1 or 0. The outputs may be null, and are
// written even when the reference is refused. A packet's drop is refused with OBU_EEXITING when it would
// leave only the record's own reference, and with OBU_EMAPREFS when no packet reference is outstanding. The
// shell's drop of a hold of its own is never refused. A reference that would raise a count past its top is
// refused with OBU_EMAPREFS, whoever asks.
Status kandrel_invoke_static_map_fd_find(kandrel_invoke_process& state, int32_t fd, int32_t ref, uint32_t* va,
                                         uint32_t* size, uint32_t* sid, BufferHolder holder);

// Once a packet that dropped a reference on the fd has gone through, its drop can no longer be undone.
Status kandrel_invoke_fd_keep_drop(kandrel_invoke_process& state, int32_t fd);

// After a packet's drop on the fd has been kept, or the shell's drop with a lock held: when that was the last
// hold on a mapping whose last user mapping has ended meanwhile, the mapping ends now, and a pending record
// gives its address back, which is a reverse call. The shell's own drop otherwise, and the undoing of a
// packet's change, do that at once.
Status kandrel_invoke_fd_end_deferred_use(kandrel_invoke_process& state, int32_t fd);

}  // namespace kandrel
