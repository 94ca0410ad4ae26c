// The pipe, and the portal's forwarding against a small server on the RTOS message queues.

#include <gmock/gmock.h>

#include <deque>
#include <future>
#include <latch>
#include <numeric>
#include <thread>

#include "host/vuro/mq_control.h"
#include "host/vuro/thread_control.h"
#include "platform/zox_portal/driver_call.h"
#include "platform/zox_portal/src/mbpipe.h"

namespace kandrel {
namespace {

using testing::ElementsAre;
using Blob = std::vector<uint8_t>;
using Words = std::vector<uint32_t>;

constexpr char kLocalDevice[] = "/dev/kandrel_tracer";

Blob counting(size_t size, uint8_t first = 1) {
  Blob bytes(size);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

StackPoolPtr<mbpipe> connect(const char* name, bool create) {
  StackPoolPtr<mbpipe> pipe;
  EXPECT_EQ(mbpipe_connect({.name = name, .peer_process = 7, .create = create, .depth = 200}, pipe), 0);
  return pipe;
}

// Empty once the pipe has ended.
Blob read_message(mbpipe& pipe, size_t piece_size = 1000) {
  Blob message;
  Blob piece(piece_size);
  PipeRead read;
  do {
    if (mbpipe_read(pipe, piece, read) != 0) return {};
    message.insert(message.end(), piece.begin(), piece.begin() + read.length);
  } while (read.pending != 0);
  return message;
}

TEST(Pipe, MessagesCrossWholeAlsoWhenReadInPieces) {
  const auto near = connect("pipe", true);
  const auto far = connect("pipe", false);
  for (const size_t piece_size : {1, 7, 59, 280, 9000}) {
    ASSERT_EQ(mbpipe_writev(*near, {{}, {}}), 0);
    for (const size_t size : {1, 58, 59, 60, 118, 5000}) {
      const Blob message = counting(size);
      ASSERT_EQ(mbpipe_writev(*near, {Bytes(message).first(size / 3), {}, Bytes(message).subspan(size / 3)}),
                0);
    }
    for (const size_t size : {1, 58, 59, 60, 118, 5000})
      EXPECT_EQ(read_message(*far, piece_size), counting(size));
  }
  EXPECT_EQ(mbpipe_stats(*near).bytes_written, 5 * 5296u);
  EXPECT_EQ(mbpipe_stats(*far).bytes_read, 5 * 5296u);
}

TEST(Pipe, EachPacketSaysHowMuchIsLeft) {
  const auto pipe = connect("pipe", true);
  vuro_mq_t queue = 0;
  ASSERT_EQ(vuro_mq_open(&queue, "pipe", 0), 0);
  for (const size_t size : {300, 0, 118}) ASSERT_EQ(mbpipe_writev(*pipe, {counting(size)}), 0);
  Blob counts;
  for (uint8_t packet[60]; vuro_mq_recv_timed(queue, packet, 60, nullptr, 0) == 0;)
    counts.push_back(packet[0]);
  EXPECT_THAT(counts, ElementsAre(255, 241, 182, 123, 64, 5, 118, 59));

  StackPoolPtr<mbpipe> second;
  EXPECT_EQ(mbpipe_connect({.name = "pipe", .create = true}, second), int32_t(0x80000564));
  mbpipe_close(*pipe, true);
  EXPECT_EQ(mbpipe_writev(*pipe, {counting(1)}), int32_t(0x80000565));
  EXPECT_EQ(mbpipe_connect({.name = "pipe"}, second), 22);
}

TEST(Pipe, RefusesAQueueThatComesWithoutAHandle) {
  for (const bool create : {false, true}) {
    host::answer_next_queue_without_handle();
    StackPoolPtr<mbpipe> pipe;
    EXPECT_EQ(mbpipe_connect({.name = "pipe", .create = create}, pipe), int32_t(0x80000564)) << create;
    EXPECT_FALSE(pipe) << create;
  }
}

TEST(Pipe, CountsThePacketsThatTheQueueRefuses) {
  const auto near = connect("pipe", true);
  const auto far = connect("pipe", false);
  mbpipe_close(*near, true);
  EXPECT_EQ(mbpipe_writev(*far, {counting(100)}), 9) << "the write stops at its first packet";
  EXPECT_EQ(mbpipe_writev(*far, {counting(1)}), 9);
  EXPECT_EQ(far->send_failures, 2u);
  mbpipe_close(*far);
  EXPECT_EQ(mbpipe_writev(*far, {counting(1)}), int32_t(0x80000565));
  EXPECT_EQ(far->send_failures, 2u) << "a closed pipe sends nothing";
}

// The test's own thread plays the server, and its messages are literal words.
class Forwarding : public testing::Test {
 protected:
  struct Request {
    uint32_t cookie, handle, method;
    Words arguments;
  };

  Forwarding() {
    pl_lib_init(_pl_u2g_client);
    u2g_client_atexit([](void* latch) { static_cast<std::latch*>(latch)->count_down(); }, &ended);
  }
  ~Forwarding() override { pl_lib_deinit(_pl_u2g_client); }

  void send(const Words& words, const Blob& tail = {}) const {
    EXPECT_EQ(
        mbpipe_writev(*server, {{reinterpret_cast<const uint8_t*>(words.data()), 4 * words.size()}, tail}),
        0);
  }

  void reply(const Request& request, uint32_t result) const { send({1, request.cookie, result}, Blob(256)); }

  // Requests that arrive meanwhile are kept for later.
  Blob receive(uint8_t type) {
    for (;;) {
      if (type == 0 && !early_.empty()) {
        Blob request = early_.front();
        early_.pop_front();
        return request;
      }
      Blob message = read_message(*server);
      if (message.at(0) == type) return message;
      early_.push_back(message);
    }
  }

  Request next_request() {
    const Blob message = receive(0);
    Words words(message.size() / 4);
    std::memcpy(words.data(), message.data(), message.size());
    return {words.at(1), words.at(2), words.at(3), {words.begin() + 4, words.end()}};
  }

  Blob read_memory(uint32_t address, uint32_t length) {
    send({4, length, address, 0xc00c1e});
    const Blob answer = receive(5);
    EXPECT_EQ(read_at<uint32_t>(answer, 4), 0xc00c1eu);
    return {answer.begin() + 8, answer.end()};
  }

  template <typename Call>
  static auto meanwhile(Call call) {
    return std::async(std::launch::async, call);
  }

  // Migrates, and opens the handle 77 through the server.
  void migrate_and_open() {
    ASSERT_EQ(u2g_client_migrate(), 0);
    auto opened = meanwhile([] { return u2g_client_open("/far"); });
    const Request open = next_request();
    EXPECT_THAT((Words{open.handle, open.method}), ElementsAre(4, 2));
    EXPECT_STREQ(reinterpret_cast<const char*>(read_memory(open.arguments.at(0), 129).data()), "/far");
    reply(open, 77);
    ASSERT_EQ(opened.get(), 77);
  }

  std::latch ended{1};
  StackPoolPtr<mbpipe> server = connect("mq_7", true);

 private:
  std::deque<Blob> early_;
};

TEST_F(Forwarding, FourThreadsGetTheirOwnAnswersAndBuffers) {
  constexpr int kRounds = 50;
  migrate_and_open();
  std::vector<std::jthread> callers;
  for (uint32_t caller = 0; caller < 4; ++caller) {
    callers.emplace_back([caller] {
      for (uint32_t round = 0; round < kRounds; ++round) {
        Blob buffer = counting(round * 17, caller);
        EXPECT_EQ(zox_invoke(77, 0x100 + caller, buffer.data(), buffer.size()), 1000 * caller + round * 17);
        EXPECT_EQ(buffer, counting(round * 17, caller + 1));
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    const Request requests[] = {next_request(), next_request(), next_request(), next_request()};
    for (const int index : {2, 0, 3, 1}) {
      const Request& request = requests[index];
      const uint32_t address = request.arguments.at(0), length = request.arguments.at(1);
      Blob bytes = read_memory(address, length);
      for (uint8_t& byte : bytes) ++byte;
      send({3, length, address}, bytes);
      reply(request, 1000 * (request.method - 0x100) + length);
    }
  }
}

TEST_F(Forwarding, OnlyRecordedHandlesAreForwardedAndOnlyWhileThePortalRuns) {
  const int32_t recorded = u2g_client_open(kLocalDevice);
  const int32_t unrecorded = zox_open_unrecorded(kLocalDevice);
  uint64_t read = 9, written = 9, time = 9;
  u2g_client_stats(&read, &written, &time);
  EXPECT_EQ(written, 9u);

  auto migrated = meanwhile(u2g_client_migrate);
  const Request announcement = next_request();
  EXPECT_THAT((Words{announcement.handle, announcement.method, announcement.arguments.at(0)}),
              ElementsAre(recorded, 3037, 0));
  reply(announcement, 5);
  EXPECT_EQ(migrated.get(), 0);
  EXPECT_TRUE(host::find_thread("7_client"));
  EXPECT_EQ(zox_invoke(unrecorded, 5, "x", 1), 0);
  u2g_client_stats(&read, &written, &time);
  EXPECT_THAT((std::array{read, written}), ElementsAre(268, 20));

  auto waiting = meanwhile([=] { return zox_invoke(recorded, 5, "x", 1); });
  next_request();
  auto stopped = meanwhile(u2g_client_stop);
  EXPECT_EQ(receive(6).size(), 1u);
  EXPECT_EQ(zox_invoke(recorded, 5, "x", 1), int32_t(0x8000040d));
  send({6});
  EXPECT_EQ(waiting.get(), 46);
  EXPECT_EQ(stopped.get(), 0);
  EXPECT_EQ(zox_invoke(recorded, 5, "x", 1), 0);

  ASSERT_EQ(u2g_client_start(7), 0);
  auto closed = meanwhile([=] { u2g_client_close(recorded); });
  const Request close = next_request();
  EXPECT_EQ(close.method, 3u);
  reply(close, 0);
  closed.get();
  EXPECT_EQ(zox_invoke(recorded, 5, "x", 1), 0) << "no longer recorded";
  EXPECT_FALSE(ended.try_wait());
}

TEST_F(Forwarding, TheServerCanWakeAThread) {
  ASSERT_EQ(u2g_client_migrate(), 0);
  std::atomic<uint32_t> word = 0;
  send({2, address_of(&word)});
  vuro_futex_wait(&word, 0);
  EXPECT_EQ(word, 1u);
}

TEST_F(Forwarding, CallersThatStillWaitOutliveTheEndOfThePortal) {
  migrate_and_open();
  std::vector<std::future<int32_t>> waiting;
  for (int caller = 0; caller < 16; ++caller) {
    waiting.push_back(meanwhile([] { return zox_invoke(77, 0x100); }));
    next_request();
  }
  pl_lib_deinit(_pl_u2g_client);
  for (auto& result : waiting) EXPECT_EQ(result.get(), int32_t(0x80000440));
  pl_lib_init(_pl_u2g_client);
}

TEST_F(Forwarding, WithoutAServerNothingOpensAfterAMigration) {
  server.reset();
  EXPECT_EQ(u2g_client_migrate(), 22);
  EXPECT_EQ(u2g_client_open(kLocalDevice), -1);
}

// No words stand for a server that just ends.
class EndOfForwarding : public Forwarding, public testing::WithParamInterface<std::pair<Words, size_t>> {};

uint8_t scratch[600];

INSTANTIATE_TEST_SUITE_P(
    ByServerOrProtocol, EndOfForwarding,
    testing::Values(std::pair(Words{}, 0), std::pair(Words{5}, 0), std::pair(Words{9}, 0),
                    std::pair(Words{1, 0xbad, 0}, 256),                  // nobody's cookie
                    std::pair(Words{2, 0, 0}, 0),                        // too long for a wake
                    std::pair(Words{3, 500, address_of(scratch)}, 499),  // fewer bytes than it says
                    std::pair(Words{3, 10, address_of(scratch)}, 300)),  // and more
    [](const auto& test) { return std::to_string(test.index); });

TEST_P(EndOfForwarding, FailsTheWaitersAndRunsTheExitHook) {
  migrate_and_open();
  auto waiting = meanwhile([] { return zox_invoke(77, 0x100); });
  next_request();
  const auto& [words, tail] = GetParam();
  if (words.empty()) {
    server.reset();
  } else {
    send(words, Blob(tail));
  }
  EXPECT_EQ(waiting.get(), int32_t(0x80000440));
  ended.wait();
  EXPECT_EQ(zox_invoke(77, 0x100), int32_t(0x80000565));
}

}  // namespace
}  // namespace kandrel
