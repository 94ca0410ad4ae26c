#include "tests/modules/queues.h"

#include <cstring>
#include <future>
#include <numeric>
#include <random>

#include "host/apps/queue.h"
#include "port/apps/olmimsgd.h"
#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

using namespace std::chrono_literals;
using apps::Packet;
using apps::Queue;
using apps::Result;
using Buffers = std::vector<dspqueue_buffer>;
using Message = std::vector<uint8_t>;

constexpr uint32_t kForever = 0xFFFFFFFF;

class Queues : public SystemTest {
 protected:
  Queue& create(uint32_t header_flags = 3, uint32_t ring_bytes = 256) {
    return queue.emplace(shell(), apps::QueueOptions{ring_bytes, ring_bytes, (header_flags & 2) != 0,
                                                     (header_flags & 1) != 0});
  }

  Result import(QueuesCallback callback = kNoCallback) {
    return library.call(kQueuesImport, queue->id(), callback);
  }
  Result close() { return library.call(kQueuesClose); }

  Result dsp_write(const Message& message, const Buffers& buffers = {}, uint32_t timeout = kQueuesNoBlock) {
    return library.call(kQueuesWrite, timeout, in(buffers), in(message));
  }

  Result dsp_read(uint32_t timeout = kQueuesNoBlock, size_t max_buffers = 4, size_t room = 64) {
    uint32_t length = 0;
    got.buffers.resize(max_buffers);
    got.message.resize(room);
    const Result result = library.call(kQueuesRead, timeout, out(got.buffers), out(got.message), out(length));
    got.message.resize(length);
    return result;
  }

  uint64_t statistic(uint32_t which) {
    uint64_t value = 0;
    library.call(kQueuesStat, which, out(value)).check();
    return value;
  }

  int mapped_fd(const apps::SharedBuffer& buffer) {
    const int fd = shell().memory().open_fd(buffer);
    shell().memory().map(fd).result.check();
    return fd;
  }

  // The application library maps only whole pages.
  int mapped_in_part(const apps::SharedBuffer& buffer, int fd, uint64_t bytes) {
    const std::array<uint64_t, 2> page{buffer.pages().addr, bytes};
    uint64_t address = 0;
    shell()
        .at(1)
        .call(10, getpid(), fd, 0, 2, uint64_t{0}, in(std::as_bytes(std::span(page))), out(address),
              in(Message()))
        .check();
    return fd;
  }

  // The module answers each request that has buffers with the code of its read, as a call of its own that
  // holds `handle` meanwhile. A request without buffers ends the call.
  std::future<Result> serve_holding(int handle) {
    return std::async(std::launch::async, [this, handle] {
      return library.invoke(kQueuesServeHolding, {shell().memory().in_handle(handle)});
    });
  }

  Message code_of_read(const Buffers& buffers) {
    if (!queue->write({{}, buffers}).ok() || !queue->read(got, 30s).ok()) return {};
    return got.message;
  }

  // Starts a call, and returns once the shell has begun a wait for it.
  std::future<Result> blocked(const std::function<Result()>& call) {
    shell().set_logging(1 << 17, {"queue.h"}).check();
    const auto log = shell().log();
    const auto before = std::count_if(log.begin(), log.end(), [](const LogLine& line) {
      return line.text.find("error 0x204") != std::string::npos;
    });
    auto answer = std::async(std::launch::async, call);
    EXPECT_TRUE(wait_for_log("error 0x204", before + 1));
    return answer;
  }

  // Forwards the shell's lines about mappings as records, one slot at a time, and runs `act` on the
  // listener's thread for the first of them that comes once `armed` is set: the mapping that logged it waits
  // for the slot until `act` returns.
  void on_first_mapping_line(const std::atomic<bool>& armed, std::function<void()> act) {
    shell().offer("olmimsgd_apps",
                  {{0, [this, &armed, act = std::move(act)](std::span<const char> bytes) {
                      msgd_log_record record{};
                      std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
                      const std::string_view text = record.message;
                      if (armed && text.find("olmi_process_group_mem_map") != std::string::npos)
                        std::call_once(first_mapping_line_, act);
                    }}});
    forwarding_.emplace(shell().open("olmimsgd_olmi"));
    uint32_t address = 0;
    ASSERT_EQ(forwarding_->call(0, 0, 1, 0, 258, out(address)), 0);
    ASSERT_EQ(shell().set_logging(1 << 2, {"process_group.cpp", "fd_records.cpp"}), 0);
  }

  dspqueue_header& header() { return queue->memory().as<dspqueue_header>().front(); }
  SharedRing requests() { return SharedRing::at(queue->memory().data(), header().request); }
  SharedRing responses() { return SharedRing::at(queue->memory().data(), header().response); }
  Message snapshot() { return {queue->memory().begin(), queue->memory().end()}; }

  apps::Module library = open_module("queues");
  std::optional<Queue> queue;
  Packet got;

 private:
  std::optional<apps::Module> forwarding_;
  std::once_flag first_mapping_line_;
};

// The parameter is the header's flag word.
class EachMode : public Queues, public ::testing::WithParamInterface<uint32_t> {};
INSTANTIATE_TEST_SUITE_P(Queues, EachMode, ::testing::Values(0, 1, 2, 3));

Packet random_packet(std::minstd_rand& random, int fd) {
  Packet packet{.message = Message(random() % 120),
                .buffers = Buffers(random() % 8 == 0 ? 1 + random() % 3 : 0)};
  std::iota(packet.message.begin(), packet.message.end(), static_cast<uint8_t>(random()));
  for (dspqueue_buffer& buffer : packet.buffers)
    buffer = {fd, 16, static_cast<uint32_t>(random() % 4000), 0x44};
  return packet;
}

// Two modes echo from the callback, and two with blocking calls. Those that signal every packet are slow.
TEST_P(EachMode, StreamsBothWaysAtOnceThroughSmallRings) {
  const uint32_t count = GetParam() % 2 == 1 ? 200'000 : 10'000;
  const bool by_callback = GetParam() == 0 || GetParam() == 3;
  const apps::SharedBuffer data = shell().allocate(4096);
  std::iota(data.begin(), data.end(), 0);
  const int fd = mapped_fd(data);
  create(GetParam(), 2008);
  ASSERT_EQ(import(by_callback ? kCallbackEchoes : kNoCallback), 0);

  const std::jthread echo([&] { EXPECT_EQ(library.call(kQueuesEcho, by_callback ? 0 : count), 0); });
  const std::jthread writer([&] {
    std::minstd_rand random;
    for (uint32_t index = 0; index < count; ++index) {
      const Packet packet = random_packet(random, fd);
      ASSERT_EQ(queue->write({packet.message, packet.buffers}, 30s), 0) << index;
    }
  });
  std::minstd_rand random;
  for (uint32_t index = 0; index < count; ++index) {
    const Packet sent = random_packet(random, fd);
    ASSERT_EQ(queue->read(got, 30s), 0) << index;
    ASSERT_EQ(got.message, sent.message) << index;
    ASSERT_EQ(got.buffers.size(), sent.buffers.size()) << index;
    for (size_t each = 0; each < sent.buffers.size(); ++each) {
      const uint8_t* start = &data[sent.buffers[each].offset];
      ASSERT_EQ(got.buffers[each].ptr, reinterpret_cast<uintptr_t>(start));
      ASSERT_EQ(got.buffers[each].flags >> 24, *start);
    }
  }
  EXPECT_EQ(queue->try_read(got), 0x204);
  EXPECT_EQ(shell().memory().close_fd(fd), 0) << "a reference is left";
}

// The application closes the fd of a request's REF as soon as it has read the response whose DEREF lets go
// of it: the shell has let go by then, however soon that is.
TEST_P(EachMode, AnFdClosesAsSoonAsTheResponseThatDropsItIsRead) {
  const apps::SharedBuffer data = shell().allocate(4096);
  create(GetParam());
  ASSERT_EQ(import(kCallbackEchoes), 0);
  for (int round = 0; round < 500; ++round) {
    const int fd = mapped_fd(data);
    ASSERT_EQ(queue->write({{}, Buffers{{fd, 0, 0, 0x04}}}, 30s), 0) << round;
    ASSERT_EQ(queue->read(got, 30s), 0) << round;
    ASSERT_EQ(shell().memory().close_fd(fd), 0) << "round " << round;
  }
}

TEST_P(EachMode, ACloseReleasesTheWaitersAndANewImportStartsAfresh) {
  ASSERT_EQ(create(GetParam(), 64).write({Message{1}}), 0);
  ASSERT_EQ(import(kCallbackCloses), 0);
  EXPECT_EQ(library.call(kQueuesAwaitCallback), 0x80000433);
  EXPECT_EQ(import(), 0x80000420);
  EXPECT_EQ(queue->close(), 0x8000040e);
  ASSERT_EQ(close(), 0);
  EXPECT_EQ(close(), 0x8000040e);

  ASSERT_EQ(import(), 0);
  EXPECT_EQ(dsp_read(), 0);
  EXPECT_EQ(dsp_read(0), 0x8000040c);
  EXPECT_EQ(dsp_read(2000), 0x8000040c);
  EXPECT_EQ(queue->read(got, 1ms), 0x8000040c);
  ASSERT_EQ(dsp_write(Message(48)), 0);
  auto reader = blocked([&] { return dsp_read(kForever); });
  auto writer = blocked([&] { return dsp_write({1}, {}, kForever); });
  ASSERT_EQ(close(), 0);
  EXPECT_EQ(reader.get(), 46);
  EXPECT_EQ(writer.get(), 46);

  ASSERT_EQ(import(), 0);
  reader = blocked([&] { return dsp_read(kForever); });
  ASSERT_EQ(queue->write({Message{7}}), 0);
  EXPECT_EQ(reader.get(), 0);
  EXPECT_EQ(got.message, Message{7});
  ASSERT_EQ(close(), 0);

  ASSERT_EQ(queue->read(got), 0);
  reader = std::async(std::launch::async, [&] { return queue->read(got); });
  EXPECT_EQ(queue->close(), 0);
  EXPECT_EQ(reader.get(), 46);
}

TEST_F(Queues, CallbacksThatCloseEachOthersQueuesDoNotHang) {
  Queue other(shell());
  ASSERT_EQ(other.write({}), 0);
  ASSERT_EQ(create().write({}), 0);
  ASSERT_EQ(library.call(kQueuesImport, other.id(), kCallbackClosesOther), 0);
  ASSERT_EQ(import(kCallbackClosesOther), 0);
  EXPECT_EQ(library.call(kQueuesAwaitCallback), 0x80000433);
}

// After the close the record is still there, but its signals are gone. The packet is out before the signal
// fails, and the application may have read it: its REF and its DEREF stand.
TEST_F(Queues, AWriteWhoseSignalFailsStaysPublishedAndUsesUpItsSequenceNumber) {
  const int held = mapped_fd(shell().allocate(4096));
  const int dropped = mapped_fd(shell().allocate(4096));
  create(2);
  ASSERT_EQ(import(), 0);
  ASSERT_EQ(queue->write({{}, Buffers{{dropped, 0, 0, 0x04}}}), 0);
  ASSERT_EQ(dsp_read(), 0);
  ASSERT_EQ(close(), 0);
  EXPECT_EQ(dsp_write({}, {{held, 0, 0, 0x04}, {dropped, 0, 0, 0x08}}), 39);
  ASSERT_EQ(import(), 0);
  ASSERT_EQ(dsp_write({}), 0);
  EXPECT_EQ(statistic(3), 2);
  EXPECT_EQ(responses().data[7], 0);
  EXPECT_EQ(responses().data[56 + 7], 1);
  EXPECT_EQ(shell().memory().close_fd(dropped), 0) << "the DEREF stands";
  EXPECT_EQ(shell().memory().unmap(held), 0x80000485) << "the REF stands";
  ASSERT_EQ(dsp_write({}, {{held, 0, 0, 0x08}}), 0);
  EXPECT_EQ(shell().memory().unmap(held), 0);
}

TEST_P(EachMode, TheApplicationsWaitsEndWithTheShell) {
  create(GetParam());
  auto reader = std::async(std::launch::async, [&] { return queue->read(got); });
  while (responses().reader->waiting == 0) std::this_thread::yield();
  EXPECT_TRUE(shell().stop().clean());
  EXPECT_EQ(reader.get(), 0x8000040d);
  EXPECT_EQ(queue->write({}), 0x8000040d);
}

TEST_F(Queues, TheWaitForNewsEndsWhenTheApplicationDies) {
  shell().set_logging(1 << 17, {"rpc.cpp"}).check();
  create(0);
  ASSERT_TRUE(wait_for_log("Wait signal"));
  shell().process().hang_up();
  EXPECT_NE(ending().kind, apps::Ending::Kind::kOverran);
  EXPECT_TRUE(logged("Return signal 2"));
}

TEST_F(Queues, TheInterfaceChecksWhatItIsGiven) {
  apps::Module rpc = shell().open(dspqueue_rpc_skel_handle_invoke_uri);
  const apps::SharedBuffer memory = shell().allocate(4096);
  const dspqueue_header good{2, 0, 0, {256, 64, 64, 80}, {4032, 64, 96, 112}, 7};
  auto& header = memory.as<dspqueue_header>().front() = good;
  const int fd = mapped_fd(memory);
  uint64_t id = 0;
  const auto create_queue = [&](uint32_t index) { return rpc.call(3, index, fd, 7, out(id)); };
  EXPECT_EQ(create_queue(5), 0x8000040e);
  EXPECT_EQ(rpc.call(8), 0x8000040e);
  EXPECT_EQ(rpc.call(2, 99), 0x80000448);
  const apps::SharedBuffer small = shell().allocate(4096);
  EXPECT_EQ(rpc.call(2, mapped_in_part(small, 77, 1023)), 0x8000044d);
  const int state_fd = mapped_fd(shell().allocate(4096));
  ASSERT_EQ(rpc.call(2, state_fd), 0);
  EXPECT_EQ(rpc.call(2, fd), 0x8000040e);
  const apps::SharedBuffer cut = shell().allocate(4096);
  cut.as<dspqueue_header>().front() = {.version = 3, .queue_count = 7};
  EXPECT_EQ(rpc.call(3, 5, mapped_in_part(cut, 78, 47), 7, out(id)), 0x80000410)
      << "before the version check";

  const std::tuple<uint32_t*, uint32_t, uint32_t> spoilt[] = {
      {&header.queue_count, 8, 0x80000410},
      {&header.version, 3, 0x80000414},
      {&header.flags, 4, 0x80000414},
      {&header.request.size, 0, 0x80000410},
      {&header.request.size, 60, 0x80000410},
      {&header.response.size, 72, 0x80000410},
      {&header.request.data_offset, 0xfffffff8, 0x80000410},
      {&header.response.writer_offset, 4088, 0x80000410},
      {&header.request.reader_offset, 65, 0x80000410},
  };
  for (const auto& [word, value, code] : spoilt) {
    *word = value;
    EXPECT_EQ(create_queue(5), code) << value;
    header = good;
  }
  EXPECT_EQ(create_queue(64), 0x8000040e);
  const auto create_queue2 = [&](uint32_t kind, uint64_t value) {
    return rpc.call(10, 5, fd, 7, out(id), 1, in(std::array{kind}), in(std::array{value}));
  };
  EXPECT_EQ(create_queue2(0, 0), 0x8000040e);
  EXPECT_EQ(create_queue2(2, 1), 0x8000040e);
  ASSERT_EQ(create_queue2(1, 0), 0);
  EXPECT_EQ(id, uint64_t{7} << 32 | 5);
  EXPECT_EQ(create_queue(5), 0x8000040e);
  EXPECT_EQ(library.call(kQueuesImport, id ^ uint64_t{1} << 40, kNoCallback), 0x8000040d);
  EXPECT_EQ(library.call(kQueuesImport, id + 1, kNoCallback), 0x8000040d);

  uint32_t news = 0;
  EXPECT_EQ(rpc.call(7), 0);
  EXPECT_EQ(rpc.call(6, out(news)), 0);
  EXPECT_EQ(news, 0xFFFFFFFF);
  EXPECT_EQ(rpc.call(9, id, out(news)), 0x80000414);
  EXPECT_EQ(shell().memory().unmap(fd), 0x80000485);
  EXPECT_EQ(rpc.call(4, id), 0);
  EXPECT_EQ(shell().memory().unmap(fd), 0);

  EXPECT_EQ(shell().memory().unmap(state_fd), 0x80000485);
  EXPECT_EQ(rpc.close(), 0);
  EXPECT_EQ(shell().memory().unmap(state_fd), 0) << "the module's close lets go of the state";
}

TEST_F(Queues, APacketWrapsWholeAndNeverOverwritesAnUnreadOne) {
  create(3, 64);
  ASSERT_EQ(import(), 0);
  EXPECT_EQ(dsp_write(Message(49)), 0x8000040e);
  ASSERT_EQ(dsp_write(Message(48)), 0);
  ASSERT_EQ(queue->read(got), 0);
  ASSERT_EQ(dsp_write(Message(16, 9)), 0);
  for (const int offset : {56, 0})
    EXPECT_EQ(Message(responses().data + offset, responses().data + offset + 8),
              (Message{24, 0, 0, 0, 0x11, 0, 0, 1}));
  EXPECT_EQ(responses().writer->position, 24);
  const Message before = snapshot();
  EXPECT_EQ(dsp_write(Message(24)), 0x204);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(statistic(3), 1);
  EXPECT_EQ(statistic(4), 32);
  EXPECT_EQ(statistic(7), 1000);
  ASSERT_EQ(queue->read(got), 0);
  EXPECT_EQ(got.message, Message(16, 9));

  ASSERT_EQ(dsp_write({}), 0);
  ASSERT_EQ(queue->read(got), 0);
  EXPECT_EQ(dsp_write(Message(32)), 0x204) << "an empty ring has room on neither side of position 32";

  ASSERT_EQ(dsp_write(Message(16)), 0);
  ASSERT_EQ(queue->read(got), 0);
  ASSERT_EQ(dsp_write({}), 0);
  EXPECT_EQ(responses().writer->position, 0) << "a bare header fills the last slot without wrapping";
  ASSERT_EQ(queue->read(got), 0);
  EXPECT_TRUE(got.message.empty());
}

TEST_F(Queues, SignalsGoToTheQueuesOwnIdsAndOnlyToWaitersIfAsked) {
  const Queue first(shell());
  const Queue second(shell());
  const auto& bells = shell().queue_service()->signals().to_application();
  const auto signals_of_a_write_and_a_read = [&] {
    const std::pair before(bells[10].rings(), bells[9].rings());
    queue->write({}).check();
    dsp_write({}).check();
    dsp_read().check();
    return std::pair<int, int>(bells[10].rings() - before.first, bells[9].rings() - before.second);
  };
  create(2);
  ASSERT_EQ(import(), 0);
  EXPECT_EQ(signals_of_a_write_and_a_read(), std::pair(1, 1));
  ASSERT_EQ(close(), 0);
  create(3);
  ASSERT_EQ(import(), 0);
  EXPECT_EQ(signals_of_a_write_and_a_read(), std::pair(0, 0));
  responses().reader->waiting = 1;
  EXPECT_EQ(signals_of_a_write_and_a_read(), std::pair(1, 0));
  requests().writer->waiting = 1;
  EXPECT_EQ(signals_of_a_write_and_a_read(), std::pair(1, 1));
}

TEST_F(Queues, AFailedImportLeavesNothingBehind) {
  create();
  inject_fault({"/dev/kandrel-dspsignal", 2, -1});
  EXPECT_EQ(import(), 0x80000414);
  clear_faults();
  refuse_next_thread();
  EXPECT_EQ(import(), 0x8000054b) << "the reader of the signals";
  refuse_next_thread(1);
  EXPECT_EQ(import(kCallbackReports), 0x8000054b) << "the callback thread";
  EXPECT_FALSE(queue->is_imported());
  ASSERT_EQ(import(kCallbackReports), 0);
  EXPECT_TRUE(queue->is_imported());
  ASSERT_EQ(queue->write({}), 0);
  EXPECT_EQ(library.call(kQueuesAwaitCallback), 0);
}

TEST_F(Queues, ABadBufferFailsThePacketAndGivesItsReferencesBack) {
  const int fd = mapped_fd(shell().allocate(4096));
  const dspqueue_buffer held{fd, 0, 0, 0x04};
  create();
  ASSERT_EQ(import(), 0);
  const std::tuple<dspqueue_buffer, uint32_t, uint32_t> cases[] = {
      {{fd, 0, 8, 0x04}, 0x8000040e, 0x80000410},
      {{fd, 16, 0xfffffff8, 0x04}, 0x8000040e, 0x80000410},
      {{fd, 0, 0, 0x0c}, 0x8000040e, 0x8000040e},
      {{99}, 0x80000448, 0x80000448},
  };
  for (const auto& [bad, on_write, on_read] : cases) {
    EXPECT_EQ(dsp_write({}, {held, bad}), on_write);
    ASSERT_EQ(queue->write({{}, Buffers{held, bad}}), 0);
    EXPECT_EQ(dsp_read(), on_read);
    EXPECT_EQ(statistic(1) + statistic(3), 0);
  }
  ASSERT_EQ(queue->write({Message(8), Buffers{held, held}}), 0);
  EXPECT_EQ(dsp_read(kQueuesNoBlock, 1), 0x8000040e);
  EXPECT_EQ(dsp_read(kQueuesNoBlock, 2, 7), 0x8000040e);
  EXPECT_EQ(dsp_read(kQueuesNoBlock, 0), 0) << "takes no reference";

  ASSERT_EQ(queue->write({{}, Buffers{held}}), 0);
  ASSERT_EQ(dsp_read(), 0);
  EXPECT_EQ(got.buffers[0].size, 4096);
  EXPECT_EQ(shell().memory().unmap(fd), 0x80000485);
  ASSERT_EQ(dsp_write({}, {{fd, 0, 0, 0x08}}), 0);
  EXPECT_EQ(dsp_write({}, {{fd, 0, 0, 0x08}}), 0x8000040d) << "the mapping's own references stay";
  EXPECT_EQ(shell().memory().unmap(fd), 0);
}

// Packets come from the application, so they may drop only what packets have added. A hold of the shell's own
// outlasts any DEREF, and keeps the buffer from being unmapped.
enum class Holder { kQueueMemory, kProcessState, kCallHandle };
enum class Attack { kCloseFd, kRawUnmap };

class AHoldOfTheShell : public Queues, public ::testing::WithParamInterface<std::tuple<Holder, Attack>> {
 protected:
  // The application numbers its fds in order: the process state's, the queue's, then `fresh`.
  static int held_fd(Holder holder, int fresh) {
    if (holder == Holder::kQueueMemory) return fresh - 1;
    return holder == Holder::kProcessState ? fresh - 2 : fresh;
  }

  // A raw unmap leaves the application's pages where they are.
  Result attack(Attack kind, int fd) {
    if (kind == Attack::kCloseFd) return shell().memory().close_fd(fd);
    return shell().at(1).call(11, getpid(), fd, uint64_t{0}, uint64_t{0});
  }
};

std::string name_of(const ::testing::TestParamInfo<AHoldOfTheShell::ParamType>& row) {
  constexpr std::array holders{"QueueMemory", "ProcessState", "CallHandle"};
  constexpr std::array attacks{"CloseFd", "RawUnmap"};
  const auto [holder, attack] = row.param;
  return std::string(holders.at(static_cast<size_t>(holder))) + attacks.at(static_cast<size_t>(attack));
}

INSTANTIATE_TEST_SUITE_P(Queues, AHoldOfTheShell,
                         ::testing::Combine(::testing::Values(Holder::kQueueMemory, Holder::kProcessState,
                                                              Holder::kCallHandle),
                                            ::testing::Values(Attack::kCloseFd, Attack::kRawUnmap)),
                         name_of);

TEST_P(AHoldOfTheShell, OutlastsAPacketsDerefAndAnUnmap) {
  const auto [holder, kind] = GetParam();
  create();
  ASSERT_EQ(import(), 0);
  const int fresh = mapped_fd(shell().allocate(4096));
  const int fd = held_fd(holder, fresh);
  auto call = serve_holding(fresh);

  EXPECT_EQ(code_of_read({{fd, 0, 0, 0x08}}), (Message{0x85, 0x04, 0x00, 0x80})) << "the DEREF";
  EXPECT_TRUE(wait_for_log("kandrel_buffer_ref: Packet drops a reference to buffer " + std::to_string(fd) +
                           " that no packet added"));
  EXPECT_EQ(attack(kind, fd), 0x80000485);

  ASSERT_EQ(queue->write({Message{1}}), 0);
  EXPECT_EQ(call.get(), 0);
  ASSERT_EQ(dsp_write(Message{2}), 0);
  ASSERT_EQ(queue->read(got, 30s), 0);
  EXPECT_EQ(got.message, Message{2});
  ASSERT_EQ(close(), 0);
  EXPECT_EQ(queue->close(), 0) << "destroy_queue";
  EXPECT_EQ(shell().memory().close_fd(fresh), 0) << "the call has let go of its handle";
}

// The call's hold keeps the last-reference rule out of the way, so that only the packets' own count decides.
TEST_F(Queues, APacketDropsOnlyWhatPacketsAddedEvenWhenItFailsHalfway) {
  const int fd = mapped_fd(shell().allocate(4096));
  const dspqueue_buffer ref{fd, 0, 0, 0x04};
  const dspqueue_buffer deref{fd, 0, 0, 0x08};
  const dspqueue_buffer unknown{99};
  create();
  ASSERT_EQ(import(), 0);
  auto call = serve_holding(fd);
  const std::pair<Buffers, Message> requests[] = {
      {{ref, unknown}, {0x48, 0x04, 0x00, 0x80}},
      {{deref}, {0x85, 0x04, 0x00, 0x80}},
      {{ref}, {0, 0, 0, 0}},
      {{deref, unknown}, {0x48, 0x04, 0x00, 0x80}},
      {{deref}, {0, 0, 0, 0}},
      {{deref}, {0x85, 0x04, 0x00, 0x80}},
      {{ref, deref, deref}, {0x85, 0x04, 0x00, 0x80}},
      {{deref}, {0x85, 0x04, 0x00, 0x80}},
  };
  for (size_t index = 0; index < std::size(requests); ++index)
    EXPECT_EQ(code_of_read(requests[index].first), requests[index].second) << index;
  ASSERT_EQ(queue->write({Message{1}}), 0);
  EXPECT_EQ(call.get(), 0);

  ASSERT_EQ(dsp_write({}, {ref}), 0);
  ASSERT_EQ(queue->read(got), 0);
  EXPECT_EQ(shell().memory().unmap(fd), 0x80000485);
  ASSERT_EQ(queue->write({{}, Buffers{deref}}), 0);
  EXPECT_EQ(dsp_read(), 0) << "a REF on the write, and its DEREF on the read";
  ASSERT_EQ(close(), 0);
  EXPECT_EQ(queue->close(), 0);
  EXPECT_EQ(shell().memory().close_fd(fd), 0) << "no reference is left";
}

// The pages of an fd that comes without them arrive while the shell waits for its reverse call. An
// application that sends them as a kind which its creator maps at once, and then refuses the call, leaves the
// fd pending with the one mapping that its answer made.
TEST_F(Queues, AQueuesHoldKeepsTheMappingOfAnFdWhosePagesCameLate) {
  apps::Module rpc = shell().open(dspqueue_rpc_skel_handle_invoke_uri);
  ASSERT_EQ(rpc.call(2, mapped_fd(shell().allocate(4096))), 0);
  const apps::SharedBuffer memory = shell().allocate(4096);
  memory.as<dspqueue_header>().front() = {2, 0, 0, {256, 64, 64, 80}, {4032, 64, 96, 112}, 7};
  const int fd = shell().memory().open_fd(memory);
  shell().services().intercept(
      [this, fd](const std::string& module, const apps::ReverseCall& call) -> std::optional<apps::Result> {
        if (module != "apps_mem" || call.method() != 6) return std::nullopt;
        shell().memory().map(fd).result.check();
        return apps::Result(7);
      });
  const std::array<uint64_t, 2> no_pages{0, 4096};
  uint64_t address = 0;
  ASSERT_EQ(shell().at(1).call(10, getpid(), fd, 0, 2, uint64_t{0}, in(std::as_bytes(std::span(no_pages))),
                               out(address), in(Message())),
            0x80000465);
  uint64_t id = 0;
  ASSERT_EQ(rpc.call(3, 5, fd, 7, out(id)), 0);

  const auto raw_unmap = [&] { return shell().at(1).call(11, getpid(), fd, uint64_t{0}, uint64_t{0}); };
  EXPECT_EQ(raw_unmap(), 0x80000485);
  ASSERT_EQ(library.call(kQueuesImport, id, kNoCallback), 0);
  EXPECT_EQ(dsp_write(Message{1}), 0);
  ASSERT_EQ(close(), 0);
  EXPECT_EQ(rpc.call(4, id), 0) << "destroy_queue";
  EXPECT_EQ(raw_unmap(), 0);
  EXPECT_EQ(rpc.close(), 0);
}

// A queue reads its memory through the shell's mapping. Hosted code that maps an fd which only a call has
// brought, and unmaps it again, ends the last user mapping, but the mapping stays for the queue in the fd.
TEST_F(Queues, AQueuesHoldKeepsTheMappingOfAnFdThatHostedCodeUnmaps) {
  apps::Module rpc = shell().open(dspqueue_rpc_skel_handle_invoke_uri);
  ASSERT_EQ(rpc.call(2, mapped_fd(shell().allocate(4096))), 0);
  const struct {
    const char* pages;
    bool late;
    uint32_t id;
    uint32_t raw_unmap;  // while the queue holds the fd
  } rows[] = {{"with the call", false, 5, 0x80000414}, {"late", true, 6, 0x80000485}};
  for (const auto& row : rows) {
    const apps::SharedBuffer memory = shell().allocate(4096);
    memory.as<dspqueue_header>().front() = {2, 0, 0, {256, 64, 64, 80}, {4032, 64, 96, 112}, 7};
    const int fd = shell().memory().open_fd(memory);
    const apps::Argument handle =
        row.late ? apps::in_handle(fd, 0, memory.size()) : shell().memory().in_handle(fd);
    uint32_t address = 0;
    ASSERT_EQ(library.call(kQueuesMapHandle, handle, fd, uint32_t{4096}, out(address)), 0) << row.pages;
    uint64_t id = 0;
    ASSERT_EQ(rpc.call(3, row.id, fd, 7, out(id)), 0);
    ASSERT_EQ(library.call(kQueuesUnmap, address, uint32_t{4096}), 0);
    const auto raw_unmap = [&] { return shell().at(1).call(11, getpid(), fd, uint64_t{0}, uint64_t{0}); };
    EXPECT_EQ(raw_unmap(), row.raw_unmap) << row.pages;

    ASSERT_EQ(library.call(kQueuesImport, id, kNoCallback), 0) << row.pages;
    EXPECT_EQ(dsp_write(Message{1}), 0);
    ASSERT_EQ(close(), 0);
    EXPECT_EQ(rpc.call(4, id), 0) << "destroy_queue";
    EXPECT_EQ(raw_unmap(), 0x80000448) << "the record ended with the queue's hold";
  }
  EXPECT_EQ(rpc.close(), 0);
}

// However an fd reached the shell and whatever of the shell's holds it, the application cannot take its pages
// while the shell maps them: a close is refused, and a drop leaves them mapped. Once the shell has let go,
// the close succeeds and nothing of the pages is mapped any more.
enum class Came { kMappedByApplication, kInHandle, kLatePages };
enum class Hold { kQueue, kPacketRef, kOwnMapping };
enum class LetGo { kCloseFd, kDropMappings, kRawDrop };

class PagesOfTheShell : public Queues, public ::testing::WithParamInterface<std::tuple<Came, Hold, LetGo>> {
 protected:
  // Hosted code maps the fd itself unless the application has; its address, or 0.
  uint32_t bring(Came came, Hold hold, int fd, const apps::SharedBuffer& buffer) {
    if (came == Came::kMappedByApplication) shell().memory().map(fd).result.check();
    if (came == Came::kMappedByApplication && hold != Hold::kOwnMapping) return 0;
    const apps::Argument handle =
        came == Came::kLatePages ? apps::in_handle(fd, 0, buffer.size()) : shell().memory().in_handle(fd);
    uint32_t address = 0;
    library.call(kQueuesMapHandle, handle, fd, uint32_t{4096}, out(address)).check();
    return address;
  }

  // A queue in the fd, which only hosted code uses, or one of the application's own.
  void make_queue(Hold hold, int fd) {
    if (hold != Hold::kQueue) {
      create();
      import().check();
      return;
    }
    rpc.emplace(shell().open(dspqueue_rpc_skel_handle_invoke_uri));
    rpc->call(2, mapped_fd(shell().allocate(4096))).check();
    rpc->call(3, 5, fd, 7, out(queue_id)).check();
    library.call(kQueuesImport, queue_id, kNoCallback).check();
  }

  Result destroy_queue() {
    if (!rpc) return queue->close();
    const Result destroyed = rpc->call(4, queue_id);
    rpc->close().check();
    return destroyed;
  }

  Result let_go(LetGo how, int fd, const apps::SharedBuffer& buffer) {
    if (how == LetGo::kCloseFd) return shell().memory().close_fd(fd);
    if (how == LetGo::kDropMappings) return shell().memory().drop_mappings(fd, buffer);
    return shell().process().request(link::DropMappings{fd, buffer.pages().addr, buffer.pages().size});
  }

  uint8_t byte_at(uint32_t address) {
    Message bytes(1);
    library.call(kQueuesReadMemory, address, out(bytes)).check();
    return bytes[0];
  }

  std::optional<apps::Module> rpc;
  uint64_t queue_id = 0;
};

std::string name_of_row(const ::testing::TestParamInfo<PagesOfTheShell::ParamType>& row) {
  constexpr std::array came{"MappedByApplication", "InHandle", "LatePages"};
  constexpr std::array hold{"Queue", "PacketRef", "OwnMapping"};
  constexpr std::array how{"CloseFd", "DropMappings", "RawDrop"};
  const auto [c, h, l] = row.param;
  return std::string(came.at(static_cast<size_t>(c))) + hold.at(static_cast<size_t>(h)) +
         how.at(static_cast<size_t>(l));
}

INSTANTIATE_TEST_SUITE_P(
    Queues, PagesOfTheShell,
    ::testing::Combine(::testing::Values(Came::kMappedByApplication, Came::kInHandle, Came::kLatePages),
                       ::testing::Values(Hold::kQueue, Hold::kPacketRef, Hold::kOwnMapping),
                       ::testing::Values(LetGo::kCloseFd, LetGo::kDropMappings, LetGo::kRawDrop)),
    name_of_row);

TEST_P(PagesOfTheShell, StayMappedUntilTheShellLetsGo) {
  const auto [came, hold, how] = GetParam();
  const apps::SharedBuffer buffer = shell().allocate(4096);
  if (hold == Hold::kQueue) {
    buffer.as<dspqueue_header>().front() = {2, 0, 0, {256, 64, 64, 80}, {4032, 64, 96, 112}, 7};
  } else {
    buffer.data()[100] = 0x5a;
  }
  const int fd = shell().memory().open_fd(buffer);
  const uint32_t own = bring(came, hold, fd, buffer);
  make_queue(hold, fd);
  uint32_t address = own;
  if (hold == Hold::kPacketRef) {
    ASSERT_EQ(queue->write({{}, Buffers{{fd, 0, 0, 0x04}}}), 0);
    ASSERT_EQ(dsp_read(), 0);
    address = static_cast<uint32_t>(got.buffers[0].ptr);
  }
  if (own != 0 && hold != Hold::kOwnMapping) {
    ASSERT_EQ(library.call(kQueuesUnmap, own, uint32_t{4096}), 0);
  }

  EXPECT_EQ(let_go(how, fd, buffer), 0x80000485);
  EXPECT_EQ(shell().memory().buffer_of(fd).size(), 4096) << "the fd stays open";
  ASSERT_EQ(dsp_write(Message{1}), 0);
  if (hold == Hold::kQueue) {
    EXPECT_EQ(dsp_read(), 0x204) << "the queue's memory is still there";
  } else {
    ASSERT_EQ(queue->read(got, 30s), 0);
    EXPECT_EQ(got.message, Message{1});
    EXPECT_EQ(byte_at(address + 100), 0x5a) << "and so is the buffer";
  }

  if (hold == Hold::kPacketRef) {
    ASSERT_EQ(dsp_write({}, {{fd, 0, 0, 0x08}}), 0);
  }
  if (hold == Hold::kOwnMapping) {
    ASSERT_EQ(library.call(kQueuesUnmap, own, uint32_t{4096}), 0);
  }
  ASSERT_EQ(close(), 0);
  EXPECT_EQ(destroy_queue(), 0) << "destroy_queue";
  EXPECT_EQ(shell().memory().close_fd(fd), 0) << "the shell has let go";
  EXPECT_EQ(shell().memory().drop_mappings(fd, buffer), 0) << "nothing of the pages is mapped";
}

// A call brings an fd with its pages, which hosted code may map at any time until the call ends.
TEST_F(Queues, ACallInFlightKeepsThePagesOfItsHandle) {
  create();
  ASSERT_EQ(import(), 0);
  const apps::SharedBuffer buffer = shell().allocate(4096);
  const int fd = shell().memory().open_fd(buffer);
  auto call = serve_holding(fd);
  EXPECT_EQ(code_of_read({{99}}), (Message{0x48, 0x04, 0x00, 0x80})) << "the call has begun";
  const std::pair<const char*, std::function<Result()>> attempts[] = {
      {"close_fd", [&] { return shell().memory().close_fd(fd); }},
      {"drop_mappings", [&] { return shell().memory().drop_mappings(fd, buffer); }},
      {"raw",
       [&] {
         return Result(shell().process().request(link::DropMappings{fd, buffer.pages().addr, 4096}));
       }},
      {"as pages of no fd", [&] { return shell().memory().drop_mappings(apps::Memory::kNoFd, buffer); }},
  };
  for (const auto& [what, attempt] : attempts) EXPECT_EQ(attempt(), 0x80000485) << what;

  ASSERT_EQ(queue->write({Message{1}}), 0);
  EXPECT_EQ(call.get(), 0);
  EXPECT_EQ(shell().memory().close_fd(fd), 0) << "the call has ended";
  ASSERT_EQ(close(), 0);
  EXPECT_EQ(queue->close(), 0);
}

// A drop that does not come from our library may name any range: one that covers any byte of the held pages
// is refused, however it lies, and only one that covers none is answered 0.
TEST_F(Queues, ADropOfAnyRangeOverHeldPagesIsRefused) {
  const apps::SharedBuffer buffer = shell().allocate(4096);
  const int fd = shell().memory().open_fd(buffer);
  uint32_t own = 0;
  ASSERT_EQ(library.call(kQueuesMapHandle, shell().memory().in_handle(fd), fd, uint32_t{4096}, out(own)), 0);
  const uint64_t at = buffer.pages().addr;
  const struct {
    const char* what;
    uint64_t address, size;
    uint32_t answer;
  } cases[] = {
      {"the whole page", at, 4096, 0x80000485},
      {"its last byte", at + 4095, 1, 0x80000485},
      {"from the page before, unaligned", at - 100, 117, 0x80000485},
      {"past the end of memory", at, uint64_t{1} << 40, 0x80000485},
      {"wrapping round onto it", UINT64_MAX - 10, at + 20, 0x80000485},
      {"everything", 0, UINT64_MAX, 0x80000485},
      {"without the stream id", at & 0x00ff'ffff'ffff'ffff, 4096, 0x80000485},
      {"no bytes", at + 8, 0, 0},
      {"the page after", at + 4096, 4096, 0},
      {"the page before", at - 4096, 4096, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Result(shell().process().request(link::DropMappings{fd, c.address, c.size})), c.answer)
        << c.what;
  }
  ASSERT_EQ(library.call(kQueuesUnmap, own, uint32_t{4096}), 0);
  EXPECT_EQ(shell().process().request(link::DropMappings{fd, 0, UINT64_MAX}), 0) << "the shell has let go";
  EXPECT_EQ(shell().memory().close_fd(fd), 0);
}

// A packet that fails has its changes undone whatever they left, even the last reference or none, and a drop
// that was the last hold on a buffer ends its mapping only once its packet has gone through.
TEST_F(Queues, AFailedPacketLeavesTheBufferAsItWas) {
  create();
  ASSERT_EQ(import(), 0);
  const apps::SharedBuffer buffer = shell().allocate(4096);
  buffer.data()[100] = 0x5a;
  const int fd = shell().memory().open_fd(buffer);
  uint32_t own = 0;
  ASSERT_EQ(library.call(kQueuesMapHandle, apps::in_handle(fd, 0, 4096), fd, uint32_t{4096}, out(own)), 0);
  ASSERT_EQ(queue->write({{}, Buffers{{fd, 0, 0, 0x04}}}), 0);
  ASSERT_EQ(dsp_read(), 0);
  const auto address = static_cast<uint32_t>(got.buffers[0].ptr);
  ASSERT_EQ(library.call(kQueuesUnmap, own, uint32_t{4096}), 0);

  for (const uint32_t flags : {0x04, 0x08}) {
    EXPECT_EQ(dsp_write({}, {{fd, 0, 0, flags}, {99}}), 0x80000448) << flags;
    Message bytes(1);
    ASSERT_EQ(library.call(kQueuesReadMemory, address + 100, out(bytes)), 0) << flags;
    EXPECT_EQ(bytes, Message{0x5a});
    EXPECT_EQ(shell().memory().close_fd(fd), 0x80000485);
  }

  ASSERT_EQ(dsp_write({}, {{fd, 0, 0, 0x08}}), 0);
  EXPECT_EQ(shell().memory().close_fd(fd), 0) << "the packet's hold was the last";
  ASSERT_EQ(close(), 0);
  EXPECT_EQ(queue->close(), 0);
}

// A failing packet's DEREF holds the buffer as the REF that it drops did, until the packet's failure has
// undone it: the application's closes that race such packets are all refused, and the buffer stays readable.
TEST_F(Queues, ACloseRacingAFailingPacketsDerefIsRefused) {
  create(3, 2048);
  ASSERT_EQ(import(), 0);
  const apps::SharedBuffer buffer = shell().allocate(4096);
  buffer.data()[100] = 0x5a;
  const int fd = mapped_fd(buffer);
  ASSERT_EQ(queue->write({{}, Buffers{{fd, 0, 0, 0x04}}}), 0);
  ASSERT_EQ(dsp_read(), 0);
  const auto address = static_cast<uint32_t>(got.buffers[0].ptr);

  // Ends the writes, before their call is waited for, however the closes went.
  struct StopWrites {
    Queue& queue;
    ~StopWrites() { EXPECT_EQ(queue.write({Message{2}}), 0); }
  };
  for (int run = 0; run < 10; ++run) {
    auto writes = std::async(std::launch::async, [&] { return library.call(kQueuesWriteFailing, fd); });
    {
      const StopWrites stop{*queue};
      ASSERT_EQ(queue->read(got, 30s), 0) << "the writes have begun";
      for (int close = 0; close < 100; ++close) {
        ASSERT_EQ(shell().memory().close_fd(fd), 0x80000485) << "run " << run << ", close " << close;
      }
    }
    EXPECT_EQ(writes.get(), 0) << run;
    Message bytes(1);
    ASSERT_EQ(library.call(kQueuesReadMemory, address + 100, out(bytes)), 0) << run;
    EXPECT_EQ(bytes, Message{0x5a}) << run;
  }

  ASSERT_EQ(dsp_write({}, {{fd, 0, 0, 0x08}}), 0);
  EXPECT_EQ(shell().memory().close_fd(fd), 0) << "the REF was the last hold";
  ASSERT_EQ(close(), 0);
  EXPECT_EQ(queue->close(), 0);
}

// A packet's DEREF that was the last hold on an fd whose pages came late gives them back, through a reverse
// call. The application may call the queue's library while it answers: the shell has let go of the queue.
TEST_F(Queues, ThePagesThatAPacketsDerefGivesBackWaitForNoLockOfTheQueue) {
  create();
  ASSERT_EQ(import(), 0);
  std::mutex mutex;
  std::vector<std::pair<bool, std::future<Result>>> statistics;  // answered in time, and the answer
  shell().services().intercept([&](const std::string& module, const apps::ReverseCall& call) {
    if (module == "apps_mem" && call.method() == 7) {
      auto read = std::async(std::launch::async, [this] {
        uint64_t value = 0;
        return library.call(kQueuesStat, 3, out(value));
      });
      const bool answered = read.wait_for(kPatience) == std::future_status::ready;
      const std::lock_guard guard(mutex);
      statistics.emplace_back(answered, std::move(read));
    }
    return std::optional<Result>();
  });
  for (const bool in_request : {true, false}) {
    const int fd = shell().memory().open_fd(shell().allocate(4096));
    uint32_t own = 0;
    ASSERT_EQ(library.call(kQueuesMapHandle, apps::in_handle(fd, 0, 4096), fd, uint32_t{4096}, out(own)), 0);
    ASSERT_EQ(queue->write({{}, Buffers{{fd, 0, 0, 0x04}}}), 0);
    ASSERT_EQ(dsp_read(), 0);
    ASSERT_EQ(library.call(kQueuesUnmap, own, uint32_t{4096}), 0);

    const dspqueue_buffer deref{fd, 0, 0, 0x08};
    if (in_request) {
      ASSERT_EQ(queue->write({{}, Buffers{deref}}), 0);
      EXPECT_EQ(dsp_read(), 0);
    } else {
      EXPECT_EQ(dsp_write({}, {deref}), 0);
      ASSERT_EQ(queue->read(got), 0);
    }
    const std::lock_guard guard(mutex);
    ASSERT_EQ(statistics.size(), in_request ? 1 : 2) << "the pages have gone back";
    EXPECT_TRUE(statistics.back().first) << in_request;
    EXPECT_EQ(statistics.back().second.get(), 0) << in_request;
    EXPECT_EQ(shell().memory().close_fd(fd), 0) << in_request;
  }
}

// The shell's own hold on an fd whose pages came late, that of a queue in its memory or that of the queues'
// state in it, may be the last. Destroying the queue, or closing the interface, then gives the pages back
// through a reverse call, and the application may import or make a queue while it answers: the shell has let
// go of its table of queues.
TEST_F(Queues, ThePagesThatTheShellsOwnHoldGivesBackWaitForNoLockOfTheTable) {
  apps::Module rpc = shell().open(dspqueue_rpc_skel_handle_invoke_uri);
  std::mutex mutex;
  std::function<Result()> meanwhile;                          // what the application does while it answers
  std::vector<std::pair<bool, std::future<Result>>> answers;  // answered in time, and the answer
  shell().services().intercept([&](const std::string& module, const apps::ReverseCall& call) {
    const std::lock_guard guard(mutex);
    if (module == "apps_mem" && call.method() == 7 && meanwhile) {
      auto answer = std::async(std::launch::async, meanwhile);
      const bool answered = answer.wait_for(kPatience) == std::future_status::ready;
      answers.emplace_back(answered, std::move(answer));
    }
    return std::optional<Result>();
  });
  const auto queue_memory = [this] {
    apps::SharedBuffer memory = shell().allocate(4096);
    memory.as<dspqueue_header>().front() = {2, 0, 0, {256, 64, 64, 80}, {4032, 64, 96, 112}, 7};
    return memory;
  };
  // Hosted code maps the fd, and unmaps it once `hold` has given the shell its own hold.
  const auto held_by_the_shell = [&](const std::function<void(int)>& hold) {
    const int fd = shell().memory().open_fd(queue_memory());
    uint32_t address = 0;
    library.call(kQueuesMapHandle, apps::in_handle(fd, 0, 4096), fd, uint32_t{4096}, out(address)).check();
    hold(fd);
    library.call(kQueuesUnmap, address, uint32_t{4096}).check();
    return fd;
  };
  const auto let_go = [&](const std::function<Result()>& drop, std::function<Result()> call) {
    std::unique_lock guard(mutex);
    answers.clear();
    meanwhile = std::move(call);
    guard.unlock();
    return drop();
  };
  const int state_fd = held_by_the_shell([&](int fd) { rpc.call(2, fd).check(); });
  uint64_t id = 0;
  const int queue_fd = held_by_the_shell([&](int fd) { rpc.call(3, 5, fd, 7, out(id)).check(); });
  uint64_t other = 0;
  const int other_fd = mapped_fd(queue_memory());
  ASSERT_EQ(rpc.call(3, 6, other_fd, 7, out(other)), 0);

  EXPECT_EQ(let_go([&] { return rpc.call(4, id); },
                   [&] { return library.call(kQueuesImport, other, kNoCallback); }),
            0)
      << "destroy_queue";
  {
    const std::lock_guard guard(mutex);
    ASSERT_EQ(answers.size(), 1) << "the queue's pages have gone back";
    EXPECT_TRUE(answers.back().first) << "the import answered meanwhile";
    EXPECT_EQ(answers.back().second.get(), 0);
  }
  ASSERT_EQ(close(), 0);
  ASSERT_EQ(rpc.call(4, other), 0);

  EXPECT_EQ(let_go([&] { return rpc.close(); }, [&] { return create().write({Message{1}}); }), 0) << "close";
  {
    const std::lock_guard guard(mutex);
    ASSERT_EQ(answers.size(), 1) << "the state's pages have gone back";
    EXPECT_TRUE(answers.back().first) << "the new queue was made meanwhile";
    EXPECT_EQ(answers.back().second.get(), 0);
    meanwhile = nullptr;
  }
  for (const int fd : {state_fd, queue_fd, other_fd}) EXPECT_EQ(shell().memory().close_fd(fd), 0) << fd;
}

// Library threads write failing packets on two queues, one with a REF of the fd and the other with a DEREF
// of it, which only those REFs allow: a DEREF takes a REF's reference before either packet is undone. Once
// they have finished, no packet holds the fd.
TEST_F(Queues, FailingPacketsOnTwoQueuesLeaveNoReference) {
  const int fd = mapped_fd(shell().allocate(4096));
  Queue& with_refs = create(3, 2048);
  Queue with_derefs(shell(), {2048, 2048});
  const auto writes = [&](const Queue& on, uint32_t flags) {
    return std::async(std::launch::async, [this, id = on.id(), fd, flags] {
      return library.call(kQueuesFailingOn, id, fd, flags, uint32_t{2000});
    });
  };
  auto refs = writes(with_refs, 0x04);
  auto derefs = writes(with_derefs, 0x08);
  EXPECT_EQ(refs.get(), 0);
  EXPECT_EQ(derefs.get(), 0);
  EXPECT_EQ(with_refs.close(), 0);
  EXPECT_EQ(with_derefs.close(), 0);
  EXPECT_EQ(shell().memory().close_fd(fd), 0) << "a reference is left";
}

// The mapping of an fd whose pages came late ends with its last user, and the pages go back then, even when
// a queue in it was that user.
TEST_F(Queues, ALatePagedFdGivesItsPagesBackWhenTheQueueInItEnds) {
  apps::Module rpc = shell().open(dspqueue_rpc_skel_handle_invoke_uri);
  ASSERT_EQ(rpc.call(2, mapped_fd(shell().allocate(4096))), 0);
  std::atomic<int> maps = 0, unmaps = 0;
  shell().services().intercept([&](const std::string& module, const apps::ReverseCall& call) {
    if (module == "apps_mem" && call.method() == 6) ++maps;
    if (module == "apps_mem" && call.method() == 7) ++unmaps;
    return std::optional<apps::Result>();
  });
  for (const bool with_queue : {false, true}) {
    maps = unmaps = 0;
    const apps::SharedBuffer memory = shell().allocate(4096);
    memory.as<dspqueue_header>().front() = {2, 0, 0, {256, 64, 64, 80}, {4032, 64, 96, 112}, 7};
    const int fd = shell().memory().open_fd(memory);
    uint32_t address = 0;
    ASSERT_EQ(library.call(kQueuesMapHandle, apps::in_handle(fd, 0, 4096), fd, uint32_t{4096}, out(address)),
              0);
    uint64_t id = 0;
    if (with_queue) {
      ASSERT_EQ(rpc.call(3, 5, fd, 7, out(id)), 0);
    }
    ASSERT_EQ(library.call(kQueuesUnmap, address, uint32_t{4096}), 0);
    if (with_queue) {
      ASSERT_EQ(rpc.call(4, id), 0) << "destroy_queue";
    }

    EXPECT_EQ(maps, 1) << with_queue;
    EXPECT_EQ(unmaps, 1) << with_queue;
    EXPECT_EQ(shell().memory().close_fd(fd), 0) << with_queue;
  }
  EXPECT_EQ(rpc.close(), 0);
}

TEST_F(Queues, AnEarlyWakeupMakesTheReadPoll) {
  create();
  ASSERT_EQ(import(), 0);
  ASSERT_EQ(queue->write({Message{0x88, 0x13, 0, 0}, {}, 4}), 0);
  uint32_t flags = 0;
  uint32_t length = 0;
  EXPECT_EQ(library.call(kQueuesPeek, kForever, out(flags), out(length)), 0);
  EXPECT_EQ(std::pair(flags, length), std::pair(0x15U, 4U));
  EXPECT_EQ(dsp_read(), 0x204);
  EXPECT_GE(statistic(5), 2500);
  EXPECT_EQ(statistic(6), 1);

  ASSERT_EQ(queue->write({.flags = 4}), 0);
  ASSERT_EQ(queue->write({Message{5}}), 0);
  EXPECT_EQ(dsp_read(), 0);
  EXPECT_EQ(got.message, Message{5});
  EXPECT_EQ(statistic(5) + statistic(6), 0);
  uint64_t value = 0;
  EXPECT_EQ(library.call(kQueuesStat, 8, out(value)), 0x8000040e);
}

TEST_F(Queues, ScribblingFailsTheCallsAndChangesNothing) {
  ASSERT_EQ(create().write({Message(16, 3)}), 0);
  ASSERT_EQ(import(), 0);
  const SharedRing ring = requests();
  const std::pair<void*, uint32_t> scribbles[] = {
      {&header().queue_count, 99}, {ring.writer, 256},    {ring.writer, 20},
      {ring.reader, 0xfffffff8},   {ring.data, 4},        {ring.data, 25},
      {ring.data, 0xffffffff},     {ring.data + 4, 0x01}, {ring.data + 4, 0x010013},
      {ring.data + 4, 0x15},
  };
  for (const auto& [place, value] : scribbles) {
    const uint32_t good = std::exchange(*static_cast<uint32_t*>(place), value);
    const Message before = snapshot();
    EXPECT_EQ(dsp_read(kForever), 0x80000410) << value;
    EXPECT_EQ(snapshot(), before);
    *static_cast<uint32_t*>(place) = good;
  }
  responses().reader->position = 4096;
  EXPECT_EQ(dsp_write({1}), 0x80000410);

  std::memset(&header(), 0xff, offsetof(dspqueue_header, queue_count));
  ring.data[6] = 1;
  EXPECT_EQ(dsp_read(), 0) << "the shell has its own copy of the layout, and a buffer count without its "
                              "flag counts for nothing";
  EXPECT_EQ(got.message, Message(16, 3));
}

TEST_F(Queues, TheApplicationReadsByTheSameRules) {
  const int fd = mapped_fd(shell().allocate(100));
  create();
  ASSERT_EQ(import(), 0);
  ASSERT_EQ(dsp_write(Message(16, 3)), 0);
  responses().data[6] = 1;
  ASSERT_EQ(queue->read(got), 0);
  EXPECT_TRUE(got.buffers.empty()) << "a buffer count without its flag";
  EXPECT_EQ(got.message, Message(16, 3));

  const dspqueue_buffer whole{fd};
  ASSERT_EQ(dsp_write({}, {whole, whole}), 0);
  const uint32_t second_offset = 24 + 8 + sizeof(dspqueue_buffer) + offsetof(dspqueue_buffer, offset);
  *reinterpret_cast<uint32_t*>(responses().data + second_offset) = 8;
  EXPECT_EQ(queue->read(got), 0x80000410) << "an offset into a reference to the whole mapping";
}

// The shell's lines about the new queue's mapping each wait for the one slot of forwarded records, which the
// application holds while it reads the first queue.
TEST_F(Queues, AReadDoesNotWaitForAQueueThatAnotherThreadMakes) {
  const apps::SharedBuffer data = shell().allocate(4096);
  const int fd = mapped_fd(data);
  create();
  ASSERT_EQ(import(), 0);
  ASSERT_EQ(dsp_write({7}, {{fd, 16, 32, 0}}), 0);

  std::atomic<bool> making = false;
  std::future<Result> reading;
  bool read_in_time = false;
  std::promise<void> tried;
  ASSERT_NO_FATAL_FAILURE(on_first_mapping_line(making, [&] {
    reading = std::async(std::launch::async, [&] { return queue->try_read(got); });
    read_in_time = reading.wait_for(5s) == std::future_status::ready;
    tried.set_value();
  }));

  std::optional<Queue> second;
  making = true;
  std::jthread maker([&] { second.emplace(shell()); });
  tried.get_future().wait();
  maker.join();
  const Result read = reading.get();
  EXPECT_TRUE(shell().stop().clean()) << "the application takes no record once this returns";

  EXPECT_TRUE(read_in_time);
  ASSERT_EQ(read, 0);
  EXPECT_EQ(got.message, Message{7});
  ASSERT_EQ(got.buffers.size(), 1U);
  EXPECT_EQ(got.buffers[0].ptr, reinterpret_cast<uintptr_t>(data.data() + 32));
}

// A service stops the shell while another thread makes a queue: the first, whose making also announces the
// queues' state, or one beside another queue. The shell's lines about a mapping each wait for the one slot of
// forwarded records, so the queue is still being made when the service takes the first of them. Beside a
// queue that is signalled by calls, a thread waits for the shell's news, and its call may not yet have been
// taken by the shell's thread for new callers, which the mapping keeps busy.
enum class Beside { kNothing, kQueue, kQueueSignalledByCalls };

class AStopFromAService : public Queues, public ::testing::WithParamInterface<Beside> {};

std::string name_of_neighbour(const ::testing::TestParamInfo<Beside>& row) {
  constexpr std::array names{"BesideNothing", "BesideAQueue", "BesideAQueueSignalledByCalls"};
  return names.at(static_cast<size_t>(row.param));
}

INSTANTIATE_TEST_SUITE_P(Queues, AStopFromAService,
                         ::testing::Values(Beside::kNothing, Beside::kQueue, Beside::kQueueSignalledByCalls),
                         name_of_neighbour);

TEST_P(AStopFromAService, DoesNotWaitForAQueueThatAnotherThreadMakes) {
  if (GetParam() != Beside::kNothing) create(GetParam() == Beside::kQueue ? 3 : 1);
  std::atomic<bool> making = false;
  apps::Ending ended;
  std::chrono::steady_clock::duration took{};
  std::promise<void> stopped;
  ASSERT_NO_FATAL_FAILURE(on_first_mapping_line(making, [&] {
    const auto start = std::chrono::steady_clock::now();
    ended = shell().stop();
    took = std::chrono::steady_clock::now() - start;
    stopped.set_value();
  }));

  std::optional<Queue> second;
  Result made;
  making = true;
  std::jthread maker([&] {
    try {
      second.emplace(shell());
    } catch (const apps::Error& error) {
      made = error.result();
    }
  });
  stopped.get_future().wait();
  maker.join();

  EXPECT_TRUE(ended.clean()) << ended;
  EXPECT_LT(took, 10s) << "a shell held up is ended after twice its grace of 10 s";
  EXPECT_TRUE(made == 0 || made == 0x8000040d) << made;
}

// A queue may outlive its shell, as a module may.
TEST(QueueAfterItsShell, AnswersAsAModuleDoesAndEndsHarmlessly) {
  const struct {
    const char* what;
    bool imported;
    bool signal_driver;
  } cases[] = {
      {"never imported", false, true},
      {"imported, with a packet for the application", true, true},
      {"signalled by calls", true, false},
  };
  for (const auto& c : cases) {
    std::optional<apps::Shell> shell(std::in_place, LaunchSettings{.file_root = KANDREL_TEST_LIBRARIES});
    const apps::Module library = shell->open(module_uri("queues"));
    std::optional<Queue> queue(std::in_place, *shell, apps::QueueOptions{.signal_driver = c.signal_driver});
    ASSERT_EQ(queue->write({Message{1}}), 0) << c.what;
    if (c.imported) {
      ASSERT_EQ(library.call(kQueuesImport, queue->id(), kNoCallback), 0) << c.what;
      ASSERT_EQ(library.call(kQueuesWrite, kQueuesNoBlock, in(Buffers{}), in(Message{2})), 0) << c.what;
    }
    shell.reset();

    Packet got;
    EXPECT_EQ(queue->write({Message{3}}), 0x8000040d) << c.what;
    EXPECT_EQ(queue->read(got, 1ms), 0x8000040d) << c.what;
    queue.reset();
  }
}

}  // namespace
}  // namespace kandrel::test
