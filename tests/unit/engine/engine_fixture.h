// Drives the engine as a dispatcher thread does, with messages that are built by hand.
#pragma once

#include <kandrel/remote.h>

#include <functional>

#include "host/drivers/driver.h"
#include "platform/kandrel_heap/core_walk.h"
#include "platform/kandrel_heap/heap_instance.h"
#include "platform/kandrel_invoke/fd_maps.h"
#include "platform/kandrel_invoke/invoke.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/mod_table/mod_table.h"
#include "platform/pls/pls.h"
#include "tests/support/log_capture.h"
#include "tests/unit/engine/cache_calls.h"

namespace kandrel::test {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// The stream id sits in the top byte of a physical address.
inline constexpr uint64_t kStream3 = uint64_t{3} << 56;

// Only CRCs read a buffer, so most addresses need not exist.
struct Buffer {
  uintptr_t address = 0;
  uint32_t length = 0;
  uint64_t standing_map = 0;  // its address in the application
};

struct Handle {
  uint32_t fd = 0;
  uint32_t offset = 0;
  uint64_t physical = kStream3 | 0x900000;
};

// Describes a call by its arguments. Their order is fixed: inputs, outputs, input handles, output
// handles, and an index into ranges or pages counts through them in that order.
struct Shape {
  uint32_t handle = 11;
  std::vector<Buffer> in, out;
  std::vector<Handle> in_handles, out_handles;
  uint16_t static_slots = 0;
};

// A call as the driver would deliver it. Its header starts out filled with 0xee.
class Message {
 public:
  // The header takes 40 bytes for each argument: 16 for the argument, 8 for its entry in the page
  // list and 16 for its page. What the engine returns goes into the 484 bytes behind them. The
  // fill of 0xee lets a test tell what was written from what was left alone.
  explicit Message(const Shape& shape)
      : msg{.form = HeaderForm::kWide,
            .pid = 5,
            .tid = 0x04000007,
            .handle = shape.handle,
            .sc = REMOTE_SC(2, shape.in.size(), shape.out.size(), shape.in_handles.size(),
                            shape.out_handles.size()),
            .page = {kStream3 | 0x1000, 0x1000}},
        count_(ArgumentCounts(msg.sc).total()),
        local_(2048),
        header_(40 * count_ + 484, 0xee),
        layout_(address_of(local_.data()), ArgumentCounts(msg.sc), shape.static_slots) {
    hdr = {address_of(header_.data()), msg.page.addr, static_cast<uint32_t>(header_.size())};
    // The used part ends behind the page entries of 16 bytes, with room for one even when there
    // are no arguments. The full size of 16384 is the 2048 words of local_.
    lbuf = {local_.data(),
            static_cast<uint32_t>(layout_.pages + 16 * std::max(count_, 1U) - address_of(local_.data())),
            16384, shape.static_slots, 0};
    for (const auto* buffers : {&shape.in, &shape.out}) {
      for (const Buffer& buffer : *buffers) add(buffer);
    }
    for (const auto* handles : {&shape.in_handles, &shape.out_handles}) {
      for (const Handle& handle : *handles) {
        // The fd takes the low 32 bits and the offset the high ones, so fd 8 with offset 64
        // becomes 0x4000000008. Handles get no range, since ranges describe buffers only.
        add({handle.fd | uint64_t{handle.offset} << 32, 0x4000}, {handle.physical, 0x4000});
      }
    }
  }

  // The ranges and pages lie in the local buffer and can be changed after construction, which is
  // how tests build calls that the constructor would not.
  buf_range& range(uint32_t index) { return pointer_to<buf_range>(layout_.ranges)[index]; }
  smq_phy_page& page(uint32_t index) { return pointer_to<smq_phy_page>(layout_.pages)[index]; }
  smq_invoke_buf& page_list(uint32_t index) {
    return reinterpret_cast<smq_invoke_buf*>(&header_[16 * count_])[index];
  }
  const std::vector<uint64_t>& local() const { return local_; }
  std::string header_invalidation() const { return "inv " + hex(hdr.va) + "+" + hex(hdr.size); }

  smq_invoke_msg msg;
  // hdr and lbuf point into header_ and local_, so those vectors must not grow, and a copy of a
  // Message would still refer to the memory of the first one.
  hdr_buf hdr{};
  local_buffer lbuf;

 private:
  void add(const Buffer& buffer) {
    // The application's address differs from the shell's but keeps the offset in the page. A
    // buffer at 0x10fff of length 2 gives the pages from 0x7f0000010000 to 0x7f0000012000, two in
    // all.
    const uint64_t remote = 0x7f0000000000 + buffer.address;
    const uint64_t start = align_down<uint64_t>(remote, 4096);
    const uint64_t end = align_up<uint64_t>(remote + buffer.length, 4096);
    const bool standing = buffer.standing_map != 0;
    // Only the page's start is stored. The offset has to come from the remote address, which is
    // why a flush of 0x10044 shows that the engine has added it.
    pointer_to<remote_arg>(address_of(local_.data()))[next_].buf.pv = pointer_to(buffer.address & ~0xfff);
    range(next_) = {.type = standing ? RangeType::kStatic : RangeType::kOwnPages,
                    .start_vaddr = start,
                    .end_vaddr = end,
                    .extent_end = end,
                    .remote_va = buffer.standing_map,
                    .buf_index = next_,
                    .pgidx = next_,
                    .num = buffer.length != 0,
                    .smap = standing};
    add({remote, buffer.length}, {kStream3 | (buffer.address & ~0xfff), end - start});
  }

  // Writes one argument to three parallel places at the same index: the argument, its page and the
  // page list entry, which says one page at that index.
  void add(remote_arg64 argument, smq_phy_page entry) {
    pointer_to<remote_arg64>(layout_.rpra)[next_] = argument;
    page(next_) = entry;
    page_list(next_) = {1, next_};
    ++next_;
  }

  // Members are initialised in the order of their declaration. count_ reads msg.sc, header_ needs
  // count_, and layout_ needs the address of local_, so this order must stay.
  uint32_t count_;
  int32_t next_ = 0;
  std::vector<uint64_t> local_;
  std::vector<uint8_t> header_;
  LocalBufferLayout layout_;
};

// Handles 3, 10 and 11 reach `module`.
class EngineTest : public testing::Test {
 protected:
  // Static because the registered entry captures nothing and can reach only statics. Whatever a
  // test's replacement captures by reference must live until the last call.
  static inline std::function<int32_t(remote_arg*)> module = [](remote_arg*) { return 0; };

  // The order matters: libraries come before the handles and the process state, the state before
  // the thread context that uses it, and the heap is measured last, so that what lasts beyond a
  // call does not count as a leak.
  void SetUp() override {
    mark_process_created();
    ASSERT_EQ(pl_lib_init(_pl_gpls), 0);
    ASSERT_EQ(pl_lib_init(_pl_kandrel_invoke), 0);
    for (const uint32_t handle : {3, 10, 11}) {
      // Counts the call and returns the module's result, so a test can tell that a call never got
      // this far.
      const auto entry = [](uint32_t, remote_arg* pra) { return ++module_calls, module(pra); };
      ASSERT_EQ(mod_table_register_const_handle(handle, "probe", entry), 0);
    }
    ASSERT_EQ(kandrel_invoke_process_create(&state), 0);
    kandrel_invoke_thread_init(state, ctx, {response, early_response, nullptr, update_poll_mem}, this);
    mod_table_invoke(2, 0, nullptr);  // the module table's first call allocates
    heap_at_start_ = mem_heap_used(&rpcHeap);
  }

  void TearDown() override {
    kandrel_invoke_thread_deinit(ctx);
    // The second call must find nothing left to release. Both come before the process state that
    // the context refers to is destroyed.
    kandrel_invoke_thread_deinit(ctx);
    kandrel_invoke_process_destroy(state);
    // Every test thus checks for leaks: maps, fds and buffers that a call kept would show up here.
    EXPECT_EQ(mem_heap_used(&rpcHeap), heap_at_start_);
  }

  // The result of the call's one final answer.
  uint32_t run(Message& message) {
    answers.clear();
    final_answers_ = 0;
    kandrel_invoke_dispatch(ctx, message.msg, message.hdr, message.lbuf);
    // An early answer is not counted, so each run must end in exactly one response or poll answer.
    EXPECT_EQ(final_answers_, 1);
    arguments_ = ArgumentCounts(message.msg.sc).total();
    return result_;
  }

  uint32_t run(const Shape& shape) {
    Message message(shape);
    return run(message);
  }

  // What a call asks of the cache, apart from the invalidation of its header.
  std::vector<std::string> cache_work(Message& message) {
    // Drops what earlier calls or the setup left in the journal.
    cache.take();
    EXPECT_EQ(run(message), 0U);
    auto calls = take_cache_calls(cache);
    // The header must be invalidated exactly once, so this helper suits only successful calls that
    // have a header.
    EXPECT_EQ(std::erase(calls, message.header_invalidation()), 1U);
    return calls;
  }

  std::vector<std::string> cache_work(const Shape& shape) {
    Message message(shape);
    return cache_work(message);
  }

  template <typename T>
  std::vector<T> returned(uint32_t offset, uint32_t count) const {
    std::vector<T> values(count);
    std::memcpy(values.data(), static_cast<const uint8_t*>(answered_header) + 40 * arguments_ + offset,
                count * sizeof(T));
    return values;
  }

  // Makes what a mapping through the platform driver leaves behind.
  static DspMapping mapping_at(uint32_t address, uint32_t size, uint32_t sid = 3) {
    // The mapping is made at the fixed `address`, on a physical page that consists of the stream
    // id alone. Cache calls on it therefore show predictable numbers.
    DspMapping mapping{AddressRange::of(address, size), nullptr};
    uint64_t mapped = 0;
    EXPECT_EQ(kandrel_mem_create(sid, mapping.mem), 0);
    EXPECT_EQ(kandrel_mem_map_page(*mapping.mem, &mapped, 3, 7, {uint64_t{sid} << 56, size}, address), 0);
    kandrel_mem_dirty(*mapping.mem);
    return mapping;
  }

  // Static like `module`, and never reset between tests.
  static inline int module_calls = 0;
  kandrel_invoke_process* state = nullptr;
  invoke_thread_ctx ctx;
  host::CacheJournal cache;
  std::vector<std::string> answers;
  const void* answered_header = nullptr;
  // What the early callback returns. A negative value refuses the early answer, and the engine
  // then has to send a normal response.
  Status early_result = 0;

 private:
  // The common end of both final callbacks. The cookie is the fixture that SetUp passed to the
  // thread context.
  static void answered(void* cookie, const std::string& how, Status result, void* header, int32_t flag) {
    auto& self = *static_cast<EngineTest*>(cookie);
    self.answers.push_back(how + " flag " + std::to_string(flag));
    self.result_ = result;
    self.answered_header = header;
    ++self.final_answers_;
  }

  static void response(void* cookie, Status result, void* header, int32_t flag) {
    answered(cookie, "response", result, header, flag);
  }

  static Status early_response(void* cookie, Status /*result*/) {
    auto& self = *static_cast<EngineTest*>(cookie);
    self.answers.emplace_back("early");
    return self.early_result;
  }

  // A time other than 0 marks the final answer that follows an early one, and the text keeps it
  // apart from a plain polled answer.
  static Status update_poll_mem(void* cookie, Status result, void* header, uint64_t time, int32_t flag) {
    answered(cookie, time != 0 ? "poll with time" : "poll", result, header, flag);
    return 0;
  }

  uint32_t result_ = 0;
  int final_answers_ = 0;
  uint32_t arguments_ = 0;
  size_t heap_at_start_ = 0;
};

}  // namespace kandrel::test
