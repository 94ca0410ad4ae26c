// The buffers that one packet names: the references on their mappings, and their cache lines.
#pragma once

#include "platform/kandrel_dspqueue/src/queue.h"
#include "platform/kandrel_invoke/memory_object.h"

namespace kandrel {

// Where a write and a read differ.
struct BufferRules {
  uint32_t clean_flag;
  uint32_t invalidate_flag;
  Status bad_extent;
};

inline constexpr BufferRules kOnSend{DSPQUEUE_BUFFER_FLAG_CLEAN_ON_SEND,
                                     DSPQUEUE_BUFFER_FLAG_INVALIDATE_ON_SEND, OBU_EBADARG};
inline constexpr BufferRules kOnReceive{DSPQUEUE_BUFFER_FLAG_CLEAN_ON_RECEIVE,
                                        DSPQUEUE_BUFFER_FLAG_INVALIDATE_ON_RECEIVE, DSPQUEUE_ECORRUPT};

// Made before the queue lock is taken, and used under it. Once the lock is let go, it reverses its changes of
// references unless they were kept, or else ends what its kept drops have ended. Either may give a pending
// fd's pages back by a reverse call, and the application may call the queue before it answers.
class PacketBuffers {
 public:
  PacketBuffers(dspqueue_record& queue, std::span<const dspqueue_buffer> buffers)
      : buffers_(buffers), extents_(std::span(queue.extents).first(buffers.size())) {}
  ~PacketBuffers();
  PacketBuffers(const PacketBuffers&) = delete;
  PacketBuffers& operator=(const PacketBuffers&) = delete;

  // Does what the flags of every buffer ask for, and fills the queue's `extents`.
  Status apply(const BufferRules& rules);

  // Makes the changes final; a drop that was some mapping's last hold ends it once the lock is let go.
  void keep();

 private:
  Status resolve(const dspqueue_buffer& buffer, const BufferRules& rules, Extent& extent,
                 StreamTable& streams);
  Status maintain_lines() const;

  std::span<const dspqueue_buffer> buffers_;
  std::span<Extent> extents_;
  size_t referenced_ = 0;
  bool kept_ = false;
};

}  // namespace kandrel
