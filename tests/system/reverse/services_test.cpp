// Reverse calls from end to end: the stubs, the listener thread, and the modules that an application offers.

#include <future>
#include <numeric>

#include "tests/modules/reverse.h"
#include "tests/support/reverse_calls.h"
#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

using apps::Result;
using ::testing::ElementsAre;

class Reverse : public SystemTest {
 protected:
  const apps::Module& caller() {
    if (!caller_) caller_.emplace(open_module("reverse"));
    return *caller_;
  }

  uint32_t open(const char* name) {
    uint32_t handle = 0;
    caller().call(kReverseOpen, name, out(handle)).check();
    return handle;
  }

  Result call(uint32_t handle, uint32_t method, std::vector<apps::Argument> buffers = {}) {
    const uint32_t target[] = {handle, method};
    buffers.insert(buffers.begin(), in(target));
    return caller().invoke(kReverseForward, buffers);
  }

 private:
  std::optional<apps::Module> caller_;
};

void complement(const apps::ReverseCall& call) {
  std::transform(call.inputs[0].begin(), call.inputs[0].end(), call.outputs[0].begin(), std::bit_not());
}

// Answers the code of the Error that `action` throws, or 0.
template <typename Action>
int32_t refusal_of(Action action) {
  try {
    action();
  } catch (const apps::Error& error) {
    return error.result().code();
  }
  return 0;
}

TEST(ReverseStreams, EachBufferThatIsNotEmptyStartsAtAMultipleOf8) {
  // The inputs "abc" and "", and then the capacities 2 and 0.
  const std::vector<uint8_t> request = {3, 0, 0, 0, 9, 9, 9, 9, 'a', 'b', 'c', 0,
                                        0, 0, 0, 2, 0, 0, 0, 0, 0,   0,   0};
  apps::ReverseCall call{.sc = 0x00020200};
  EXPECT_THAT(apps::read_request(request, call), ElementsAre(2, 0));
  ASSERT_EQ(call.inputs.size(), 2U);
  EXPECT_EQ(call.inputs[0].data(), &request[8]);
  EXPECT_EQ(std::string(call.inputs[0].begin(), call.inputs[0].end()), "abc");
  EXPECT_TRUE(call.inputs[1].empty());
  EXPECT_EQ(refusal_of([&] { apps::read_request(std::span(request).first(22), call); }), 0x8000040e);

  const uint32_t capacities[] = {2, 0};
  ASSERT_EQ(apps::answer_length(capacities), 14U);
  std::vector<uint8_t> answer(14, 0xff);
  EXPECT_EQ(refusal_of([&] { apps::lay_out_answer(capacities, std::span(answer).first(13), call); }),
            0x8000040e);
  EXPECT_EQ(answer, std::vector<uint8_t>(14, 0xff));
  apps::lay_out_answer(capacities, answer, call);
  ASSERT_EQ(call.outputs.size(), 2U);
  EXPECT_EQ(call.outputs[0].data(), &answer[8]);
  EXPECT_EQ(call.outputs[0].size(), 2U);
  EXPECT_TRUE(call.outputs[1].empty());
  call.outputs[0][0] = 'x';
  call.outputs[0][1] = 'y';
  EXPECT_THAT(answer, ElementsAre(2, 0, 0, 0, 0, 0, 0, 0, 'x', 'y', 0, 0, 0, 0));
}

TEST_F(Reverse, AModuleIsOpenFromItsFirstOpenToItsLastClose) {
  caller();
  const ReverseCalls calls(shell());
  EXPECT_EQ(caller().call(kReverseWaitForListener), 0);
  EXPECT_EQ(open("apps_remotectl"), 0U);
  EXPECT_EQ(caller().call(kReverseClose, 0), 0);
  EXPECT_TRUE(calls.to("apps_remotectl").empty());

  EXPECT_EQ(caller().call(kReverseRepeat, "idle", 1), 0x80000406);
  shell().offer("idle", {{0, [] {}}});
  const uint32_t handle = open("idle");
  EXPECT_EQ(caller().call(kReverseRepeat, "idle", 1), 0);
  EXPECT_EQ(call(handle, 0), 0);
  EXPECT_EQ(caller().call(kReverseClose, handle), 0);
  EXPECT_EQ(call(handle, 0), 0x8000043e);
  EXPECT_EQ(caller().call(kReverseClose, handle), 0x80000600);
}

TEST_F(Reverse, AFunctionsParametersUnpackItsCall) {
  const auto describe = [](uint8_t small, uint64_t large, const std::string& label,
                           std::span<const uint16_t> values, std::span<char> text, uint16_t& sum,
                           uint64_t& twice) {
    apps::copy_text(text, label + std::to_string(small));
    sum = std::accumulate(values.begin(), values.end(), 0);
    twice = 2 * large;
  };
  shell().offer("typed", {{0, describe},
                          {1, [] { throw apps::Error(55, "no"); }},
                          {2, [] { throw std::logic_error("no"); }},
                          {40, [](int32_t result) -> Result { return result; }}});
  const uint32_t handle = open("typed");

  using Scalars = std::vector<uint32_t>;
  const uint16_t values[] = {1, 2, 4};
  uint64_t results[2] = {};
  char text[8] = {};
  const auto send = [&](const Scalars& scalars) {
    return call(handle, 0, {in(scalars), in("tag"), in(values), out(results), out(text)});
  };
  EXPECT_EQ(send({9, 0, 1, 1, 4, 2, 8}), 0);
  EXPECT_THAT(results, ElementsAre(3, 0x200000002));
  EXPECT_STREQ(text, "tag9");

  EXPECT_EQ(send({9, 0, 1, 1, 4, 2}), 0x8000040e) << "scalars cut short";
  EXPECT_EQ(send({9, 0, 1, 1, 3, 2, 8}), 0x8000040e) << "text without its NUL";
  EXPECT_EQ(send({9, 0, 1, 1, 4, 4, 8}), 0x8000040e) << "more values than their buffer";
  EXPECT_EQ(send({9, 0, 1, 1, 4, 2, 9}), 0x8000040e) << "capacity beyond its buffer";
  EXPECT_EQ(call(handle, 1, {in(values)}), 0x8000040e) << "a buffer too many";
  EXPECT_EQ(call(handle, 1), 55);
  EXPECT_EQ(call(handle, 2), 0x80000414);
  EXPECT_EQ(call(handle, 3), 0x80000414);
  EXPECT_EQ(call(handle, 31, {in(Scalars{40, 66})}), 66);
  EXPECT_EQ(call(handle, 31), 0x8000040e);
}

TEST_F(Reverse, ALargeCallGetsThroughOrFailsAloneAndLeavesNoMemoryBehind) {
  settings.physical_memory_size = 16 << 20;
  shell().offer("complement", {{0, complement}});
  const uint32_t handle = open("complement");
  const apps::SharedBuffer memory = shell().allocate(10 << 20);
  const auto input = memory.as().first(5 << 20), output = memory.as().last(5 << 20);
  std::iota(input.begin(), input.end(), 0);
  const auto send = [&](size_t size) {
    return call(handle, 0, {in(input.first(size)), out(output.first(size))});
  };
  ASSERT_EQ(send(1), 0);
  const size_t in_use = shell().shared_bytes_in_use();

  EXPECT_EQ(send(5 << 20), 0x80000402);
  for (const size_t size : {8179, 8180, 8181, 8185, 2 << 20, 1}) {
    ASSERT_EQ(send(size), 0);
    const auto opposite = [](uint8_t a, uint8_t b) { return (a ^ b) == 0xff; };
    EXPECT_TRUE(std::equal(&input[0], &input[size], output.begin(), opposite)) << size;
  }
  EXPECT_EQ(shell().shared_bytes_in_use(), in_use);
}

TEST_F(Reverse, StubsOpenTheirModuleOnceAndPadTheirScalars) {
  const ReverseCalls calls(shell());
  ASSERT_EQ(shell().set_logging(1 << 3), 0);
  calls.answer("apps_remotectl", 0, 5);
  EXPECT_THROW(caller(), apps::Error) << "loading needs both services";
  calls.answer("apps_remotectl", 0, std::nullopt);
  caller();

  const auto opens = calls.to("apps_remotectl");
  const auto first_use =
      std::find_if(opens.begin(), opens.end(), [](const auto& open) { return open.text(1) == "apps_mem"; });
  ASSERT_NE(first_use, opens.end());
  EXPECT_EQ(first_use->sc, 0x00020200U);
  EXPECT_THAT(first_use->words(), ElementsAre(9, 255));

  calls.answer("apps_mem", 2, 0x1234);
  uint64_t vapps = 0, volmi = 0;
  ASSERT_EQ(caller().call(kReverseAskForMemory, out(vapps), out(volmi)), 0);
  EXPECT_EQ(vapps + volmi, 14U);
  EXPECT_TRUE(logged("scalar=0x2010100, method ID=2: _stub_method_2 failed"));
  EXPECT_EQ(calls.to("apps_remotectl").size(), opens.size());

  std::map<uint32_t, std::vector<uint32_t>> latest;
  for (const auto& sent : calls.to("apps_mem")) latest[sent.sc] = sent.words();
  EXPECT_THAT(latest[0x02010100], ElementsAre(1, 2, 3, 0, 5, 4, 6, 0));
  EXPECT_THAT(latest[0x05010000], ElementsAre(2, 1, 3, 0));
}

TEST_F(Reverse, EveryAnswerReachesItsOwnCallerWhileHeapsGrowAndFdsAreMapped) {
  shell().offer("complement", {{0, complement}});
  const uint32_t handle = open("complement");
  const auto ask = [&](uint32_t thread) {
    for (uint32_t round = 0; round < 300; ++round) {
      const uint32_t question = thread << 16 | round;
      uint32_t answer = 0;
      ASSERT_EQ(call(handle, 0, {in(question), out(answer)}), 0);
      ASSERT_EQ(answer, ~question);
    }
  };
  const auto grow = [&](const std::stop_token& stop) {
    do {
      ASSERT_EQ(caller().call(kReverseGrowHeap, 16 << 20), 0);
    } while (!stop.stop_requested());
  };
  const auto map = [&](const std::stop_token& stop) {
    do {
      const int fd = shell().memory().open_fd(shell().allocate(4096));
      ASSERT_EQ(shell().memory().map(fd).result, 0);
      ASSERT_EQ(shell().memory().close_fd(fd), 0);
    } while (!stop.stop_requested());
  };
  const std::jthread others[] = {std::jthread(grow), std::jthread(grow), std::jthread(map),
                                 std::jthread(map)};
  std::vector<std::jthread> askers(8);
  for (uint32_t thread = 0; thread < askers.size(); ++thread) askers[thread] = std::jthread(ask, thread);
}

TEST_F(Reverse, TheDeathOfTheApplicationFailsEveryWaitingCall) {
  std::promise<void> released;
  shell().offer("stuck", {{0, [wait = released.get_future().share()] { wait.wait(); }}});
  const uint32_t handle = open("stuck");
  ASSERT_EQ(shell().set_logging(1 << 17), 0);
  std::vector<std::future<Result>> calls(3);
  for (auto& each : calls) each = std::async(std::launch::async, [&] { return call(handle, 0); });
  EXPECT_TRUE(wait_for_log("start remote_handle_invoke", 3));
  shell().process().hang_up();
  for (auto& each : calls) EXPECT_EQ(each.get(), 0x8000040d);
  EXPECT_TRUE(ending().clean());
  released.set_value();
}

// The shell's exit fails the reverse call that is being served, so it can end before its service returns.
TEST_F(Reverse, StopWaitsForTheServiceThatRunsWhenTheShellEnds) {
  std::promise<void> entered;
  std::atomic<bool> returned = false;
  shell().offer("lingering", {{0, [&] {
                                 entered.set_value();
                                 shell().wait();
                                 returned = true;
                               }}});
  const uint32_t handle = open("lingering");
  auto calling = std::async(std::launch::async, [&] { return call(handle, 0); });
  entered.get_future().wait();
  EXPECT_TRUE(shell().stop().clean());
  EXPECT_TRUE(returned);
  EXPECT_EQ(calling.get(), 0x8000040d);
}

TEST_F(Reverse, AServiceMayStopTheShell) {
  std::optional<apps::Ending> seen;
  shell().offer("stopper", {{0, [&] { seen = shell().stop(); }}});
  EXPECT_EQ(call(open("stopper"), 0), 0x8000040d);
  EXPECT_TRUE(shell().stop().clean());
  ASSERT_TRUE(seen.has_value()) << "stop failed in the service";
  EXPECT_TRUE(seen->clean()) << *seen;
}

}  // namespace
}  // namespace kandrel::test
