// A process object whose maps are made through handle 1, as the application makes them.
#pragma once

#include <kandrel/mmap.h>

#include "host/drivers/dispatch.h"
#include "platform/kandrel_heap/core_walk.h"
#include "platform/kandrel_heap/heap_instance.h"
#include "platform/kandrel_invoke/fd_maps.h"
#include "platform/kandrel_process/memory_map.h"
#include "platform/kandrel_process/process.h"
#include "platform/kandrel_process/process_group.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/kandrel_process/src/uprocess.h"
#include "port/drivers/platform.h"
#include "tests/support/log_capture.h"
#include "tests/unit/engine/cache_calls.h"
#include "tests/unit/modules/local_call.h"

namespace kandrel::test {

using testing::ElementsAre;
using testing::IsEmpty;

// Result codes compare with their literals.
inline uint32_t code(Status status) { return status; }

// No byte of a mapping is touched here, so the platform driver need not have the pages: the fixture answers
// its two mapping methods, and grants addresses from 0x40000000 in steps of 16 MB.
class MapsTest : public testing::Test {
 protected:
  static constexpr uint64_t kPhysical = 0x0300000000800000;

  void SetUp() override {
    ASSERT_EQ(pl_lib_init(_pl_kandrel_uprocess), 0);
    answer_mappings(0, 0);
    host::set_journal([this](const JournalEntry& entry) { watch(entry); });
    cache.take();
    heap_at_start_ = mem_heap_used(&rpcHeap);
  }

  void TearDown() override { host::set_journal(nullptr); }

  static void answer_mappings(int32_t validation, int32_t release) {
    host::clear_faults();
    host::inject_fault({"PLATFORM_ZOX_DRIVER", 288, validation});
    host::inject_fault({"PLATFORM_ZOX_DRIVER", 293, release});
  }

  uint32_t mem_map(int32_t fd, uint32_t flags, uint64_t vaddr = 0, uint32_t offset = 0,
                   const std::string& pages = packed(kPhysical, uint64_t{0x10000})) {
    LocalCall call(0x0a030100,
                   {packed(1, fd, offset, flags, vaddr, pages.size(), 0), pages, "", packed(0ULL)});
    const uint32_t result = olmi_process_group_skel_invoke(call.sc, call.pra());
    std::memcpy(&mapped, call.buffer(3).data(), sizeof(mapped));
    return result;
  }

  static uint32_t mem_unmap(int32_t fd, uint64_t address = 0, uint64_t length = 0x10000) {
    LocalCall call(0x0b010000, {packed(1, fd, address, length)});
    return olmi_process_group_skel_invoke(call.sc, call.pra());
  }

  static kandrel_invoke_process& state() { return *gproc->invoke_state; }
  bool nothing_is_left() const { return mem_heap_used(&rpcHeap) == heap_at_start_; }

  uint64_t mapped = 0;  // by the latest mem_map
  std::vector<port::mapping_record> validated, released;
  std::vector<std::array<uint32_t, 3>> packets;  // code, fd, flags
  host::CacheJournal cache;

 private:
  void watch(const JournalEntry& entry) {
    if (entry.device != "PLATFORM_ZOX_DRIVER") return;
    if (entry.method == 288 && entry.result == 0) {
      auto& record = *pointer_to<port::mapping_record>(entry.words[0]);
      record.granted = record.dsp_va != 0 ? record.dsp_va : 0x40000000 + 0x1000000 * validated.size();
      validated.push_back(record);
    } else if (entry.method == 293) {
      released.push_back(*pointer_to<port::mapping_record>(entry.words[0]));
    } else if (entry.method == 285) {
      const auto* words = pointer_to<uint32_t>(entry.words[1]);
      packets.push_back({entry.words[0], words[8], words[11]});
    }
  }

  size_t heap_at_start_ = 0;
};

}  // namespace kandrel::test
